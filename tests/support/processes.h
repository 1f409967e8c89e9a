#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>

// The processes running on this machine, as /proc describes them.
struct ProcessInfo
{
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QString name;  // the executable's name, at most 15 characters
    QChar state;   // 'R', 'S', ... and 'Z' for one that has ended but was not yet waited for
};

QList<ProcessInfo> runningProcesses();
// Whether no process of the group runs any more. Processes that have ended but wait to be
// collected (zombies, which an init may keep for a second or more) count as gone, as they do
// for the office's own shutdown.
bool groupIsGone(qint64 group);
// The office processes (soffice.bin) among them.
QList<ProcessInfo> officeProcesses();

// For a program started by a test: this environment, with a home of its own (its settings
// and office profile below it) and no display.
QProcessEnvironment environmentWithOwnHome(const QString &home);
