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
// The office processes (soffice.bin) among them.
QList<ProcessInfo> officeProcesses();

// For a program started by a test: this environment, with a home of its own (its settings
// and office profile below it) and no display.
QProcessEnvironment environmentWithOwnHome(const QString &home);
