#include "convert/profile_template.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace convert {

namespace {

// Present in every profile that an office has finished making.
const QString kMadeMarker = QStringLiteral("user/registrymodifications.xcu");
// The office's lock on a profile in use belongs to that office only.
const QString kLockName = QStringLiteral(".lock");

bool isMadeProfile(const QString &folder)
{
    return QFileInfo(QDir(folder).filePath(kMadeMarker)).isFile();
}

bool copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString target = QDir(to).filePath(source.relativeFilePath(entry.filePath()));
        if (entry.isSymLink() || entry.fileName() == kLockName)
            continue;
        if (entry.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

ProfileTemplate::ProfileTemplate(QString folder)
    : m_folder(std::move(folder))
{
}

ProfileTemplate ProfileTemplate::inUserCache()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return ProfileTemplate(cache.isEmpty() ? QString() : QDir(cache).filePath(QStringLiteral("office-profile")));
}

bool ProfileTemplate::isReady() const
{
    return !m_folder.isEmpty() && isMadeProfile(m_folder);
}

bool ProfileTemplate::seed(const QString &profileFolder) const
{
    if (!isReady())
        return false;
    if (copyTree(m_folder, profileFolder))
        return true;
    // Half a profile is worse than none: the office makes its own.
    QDir(profileFolder).removeRecursively();
    QDir().mkpath(profileFolder);
    return false;
}

void ProfileTemplate::keep(const QString &profileFolder) const
{
    if (m_folder.isEmpty() || isMadeProfile(m_folder) || !isMadeProfile(profileFolder))
        return;
    const QString parent = QFileInfo(m_folder).path();
    if (!QDir().mkpath(parent))
        return;
    // Copied aside and renamed into place, so that a run starting meanwhile, or another run
    // keeping its own, never sees half a template.
    QTemporaryDir copy(m_folder + QStringLiteral("-XXXXXX"));
    if (!copy.isValid() || !copyTree(profileFolder, copy.path()))
        return;
    if (std::rename(QFile::encodeName(copy.path()).constData(), QFile::encodeName(m_folder).constData()) == 0)
        copy.setAutoRemove(false);
}

} // namespace convert
