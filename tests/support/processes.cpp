/*
 * Lists the machine's processes by reading /proc, for tests that check what a program left
 * running. runningProcesses parses each process's stat file into a ProcessInfo; officeProcesses
 * and groupIsGone filter a fresh snapshot of that list, and environmentWithOwnHome builds the
 * environment for a started program.
 */
#include "processes.h"

#include "common/process_stat.h"

#include <QDir>
#include <QFile>

#include <algorithm>

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only numeric entries are process ids; others, such as self, are skipped.
        if (!pid.front().isDigit())
            continue;
        common::ProcessStat stat;
        // A stat file that cannot be read, or that lacks the group field or a state, is skipped
        // rather than failing the whole scan.
        if (!common::readProcessStat(QFile::encodeName(QStringLiteral("/proc/%1/stat").arg(pid)).constData(), stat)
            || stat.fields.size() <= common::ProcessStat::kGroup || stat.fields[common::ProcessStat::kState].empty())
            continue; // ended while the list was read
        processes.append({pid.toLongLong(), std::stoll(stat.fields[common::ProcessStat::kParent]),
                          std::stoll(stat.fields[common::ProcessStat::kGroup]), QString::fromStdString(stat.name),
                          QLatin1Char(stat.fields[common::ProcessStat::kState].front())});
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

bool groupIsGone(qint64 group)
{
    // A group id of zero or less is reported gone without scanning.
    if (group <= 0)
        return true;
    const QList<ProcessInfo> processes = runningProcesses();
    return std::none_of(processes.begin(), processes.end(), [&](const ProcessInfo &process) {
        // Zombie (Z) and dead (X) members do not count as running.
        return process.group == group && process.state != QLatin1Char('Z') && process.state != QLatin1Char('X');
    });
}
