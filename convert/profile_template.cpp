#include "convert/profile_template.h"

#include "common/file_io.h"

#include <QDir>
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

// Copies a profile folder, leaving out links, special files and the office's lock.
bool copyTree(const QString &from, const QString &to)
{
    return common::copyTree(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(),
                            QFile::encodeName(kLockName).constData());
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

bool ProfileTemplate::wantsProfile() const
{
    return !m_folder.isEmpty() && !isMadeProfile(m_folder);
}

void ProfileTemplate::keep(const QString &profileFolder) const
{
    if (!wantsProfile() || !isMadeProfile(profileFolder))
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
