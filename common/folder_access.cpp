#include "common/folder_access.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace common {

namespace folderaccess {

namespace {

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The space and file entries this user may still take; root may take the reserve too.
bool isFull(const struct statvfs &space, qint64 leastFreeBytes)
{
    const bool privileged = ::geteuid() == 0;
    const auto blocks = privileged ? space.f_bfree : space.f_bavail;
    const auto entries = privileged ? space.f_ffree : space.f_favail;
    if (space.f_files > 0 && entries == 0)
        return true;
    return leastFreeBytes > 0 && qint64(blocks) * qint64(space.f_frsize) < leastFreeBytes;
}

} // namespace

QString whyNoNewFile(const QString &folder, qint64 leastFreeBytes)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return systemWords(errno);
    if (!S_ISDIR(info.st_mode))
        return systemWords(ENOTDIR);
    struct statvfs space {};
    const bool spaceKnown = ::statvfs(name.constData(), &space) == 0;
    // Checked first: root passes every access test, also on a read-only mount.
    if (spaceKnown && (space.f_flag & ST_RDONLY))
        return systemWords(EROFS);
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return systemWords(errno);
    if (spaceKnown && isFull(space, leastFreeBytes))
        return systemWords(ENOSPC);
    return {};
}

QString whyNotWritable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            return systemWords(errno);
        // Missing folders on the way are made where the nearest existing one takes them.
        QString folder = QFileInfo(path).absolutePath();
        while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).path())
            folder = QFileInfo(folder).path();
        return whyNoNewFile(folder, 0);
    }
    if (S_ISDIR(info.st_mode))
        return systemWords(EISDIR);
    const int file = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return systemWords(errno);
    ::close(file);
    return {};
}

} // namespace folderaccess

} // namespace common
