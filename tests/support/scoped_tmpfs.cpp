/*
 * Mounts a tmpfs of the given size on a folder and detaches it on destruction; makeReadOnly and
 * fill then turn that mount into a read-only or a full disk.
 */
#include "scoped_tmpfs.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

ScopedTmpfs::ScopedTmpfs(const QString &folder, const QByteArray &size)
    : m_folder(folder)
{
    // The mount point must exist first; a failed mount leaves m_mounted false, so the destructor
    // unmounts nothing.
    QDir().mkpath(folder);
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                        QByteArray("mode=0777,size=" + size).constData())
        == 0;
}

ScopedTmpfs::~ScopedTmpfs()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool ScopedTmpfs::makeReadOnly()
{
    return ::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScopedTmpfs::fill()
{
    const int file = ::open(QFile::encodeName(m_folder + QStringLiteral("/filler")).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    const QByteArray block(4096, 'x');
    ssize_t written = 0;
    // Writes 4096-byte blocks until write stops; only ENOSPC counts as full, so any other error or
    // a zero-length write returns false.
    do
        written = ::write(file, block.constData(), size_t(block.size()));
    while (written > 0);
    const bool full = written < 0 && errno == ENOSPC;
    ::close(file);
    return full;
}
