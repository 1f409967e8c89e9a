#include "convert/profile_template.h"

#include "common/file_io.h"
#include "office/office_confinement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace convert {

namespace {

// Present in every profile that an office has finished making.
const QString kMadeMarker = QStringLiteral("user/registrymodifications.xcu");

bool isMadeProfile(const QString &folder)
{
    return QFileInfo(QDir(folder).filePath(kMadeMarker)).isFile();
}

// Copies a profile folder, leaving out links, special files and the office's lock.
bool copyTree(const QString &from, const QString &to)
{
    return common::copyTree(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(),
                            office::kProfileLock);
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
    if (wantsProfile())
        put(profileFolder, false);
}

void ProfileTemplate::renew(const QString &profileFolder) const
{
    if (!m_folder.isEmpty())
        put(profileFolder, true);
}

void ProfileTemplate::put(const QString &profileFolder, bool replace) const
{
    if (!isMadeProfile(profileFolder))
        return;
    const QString parent = QFileInfo(m_folder).path();
    if (!QDir().mkpath(parent))
        return;
    // Copied aside and renamed into place, so that a run starting meanwhile, or another run
    // keeping its own, never sees half a template.
    QTemporaryDir copy(m_folder + QStringLiteral("-XXXXXX"));
    if (!copy.isValid() || !copyTree(profileFolder, copy.path()))
        return;
    const QByteArray copied = QFile::encodeName(copy.path());
    const QByteArray kept = QFile::encodeName(m_folder);
    if (std::rename(copied.constData(), kept.constData()) == 0) {
        copy.setAutoRemove(false);
        return;
    }
    // A template there is exchanged for the copy in one step; the old one goes with the copy's
    // folder.
    if (replace && (errno == ENOTEMPTY || errno == EEXIST))
        ::renameat2(AT_FDCWD, copied.constData(), AT_FDCWD, kept.constData(), RENAME_EXCHANGE);
}

} // namespace convert
