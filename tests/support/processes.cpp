#include "processes.h"

#include <QDir>
#include <QFile>

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended while the list was read
        // "pid (name) state parent group ...": the name may hold blanks and parentheses.
        const QString line = QString::fromLocal8Bit(stat.readAll());
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        const QStringList fields = line.mid(close + 2).split(QLatin1Char(' '));
        if (fields.size() < 3)
            continue;
        processes.append({pid.toLongLong(), fields[1].toLongLong(), fields[2].toLongLong(),
                          line.mid(open + 1, close - open - 1), fields[0].front()});
    }
    return processes;
}

QList<ProcessInfo> officeProcesses()
{
    QList<ProcessInfo> offices;
    for (const ProcessInfo &process : runningProcesses())
        if (process.name == QLatin1String("soffice.bin"))
            offices.append(process);
    return offices;
}

QProcessEnvironment environmentWithOwnHome(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}
