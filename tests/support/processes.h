#pragma once

#include <QList>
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
