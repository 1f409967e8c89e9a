#include "convert/profile_template.h"

#include "common/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Copies a profile folder, leaving out links, special files and the office's lock. Made of
// plain system calls: it runs before every office starts, and a profile's hundred small
// files cost several times as much through QFile::copy.
bool copyTree(const QByteArray &from, const QByteArray &to)
{
    if (::mkdir(to.constData(), 0777) != 0 && errno != EEXIST)
        return false;
    DIR *const listing = ::opendir(from.constData());
    if (!listing)
        return false;
    const QByteArray lockName = QFile::encodeName(kLockName);
    bool copied = true;
    while (copied) {
        errno = 0;
        const dirent *const entry = ::readdir(listing);
        if (!entry) {
            copied = errno == 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || name == lockName)
            continue;
        const QByteArray source = from + '/' + name;
        const QByteArray target = to + '/' + name;
        struct stat info {};
        if (::lstat(source.constData(), &info) != 0)
            copied = false;
        else if (S_ISDIR(info.st_mode))
            copied = copyTree(source, target);
        else if (S_ISREG(info.st_mode))
            copied = common::copyFile(source.constData(), target.constData(), O_TRUNC, info.st_mode & 07777) == 0;
    }
    ::closedir(listing);
    return copied;
}

bool copyTree(const QString &from, const QString &to)
{
    return copyTree(QFile::encodeName(from), QFile::encodeName(to));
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
