#include "common/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace common {

namespace {

// The access rights of a file this process makes with 0666: the umask, read where reading
// it does not change it. None (no file counts as made so) when it cannot be read.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0)
                return mode_t(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        return mode_t(-1);
    }();
    return mode;
}

// Whether the attributes of a file or folder hold one that the name says matters: unknown
// ones (too many to read, or none readable) count as holding it.
bool hasAttribute(const char *path, bool (*matters)(const char *name))
{
    char names[4096];
    const ssize_t size = ::llistxattr(path, names, sizeof names);
    if (size < 0)
        return errno != ENOTSUP;
    for (const char *name = names; name < names + size; name += std::strlen(name) + 1)
        if (matters(name))
            return true;
    return false;
}

// What a folder gives the files made in it beyond their mode: a default access list, a
// security label (a moved file keeps its own).
bool givenToNewFiles(const char *name)
{
    return std::strcmp(name, "system.posix_acl_default") == 0 || std::strncmp(name, "security.", 9) == 0;
}

bool anyAttribute(const char *)
{
    return true;
}

// The bytes of one descriptor's file after those of another; 0, or the errno of the step that
// failed.
int copyBytes(int in, int out)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        if (!writeAll(out, buffer, std::size_t(got)))
            return errno;
    }
}

// copyTree beneath two open folders; depth bounds how much of the stack a deep tree takes.
bool copyTreeAt(int from, int to, const char *leaveOut, int depth)
{
    if (depth > 64)
        return false;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t got = ::getdents64(from, entries, sizeof entries);
        if (got <= 0)
            return got == 0;
        for (ssize_t offset = 0; offset < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + offset);
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, leaveOut) == 0)
                continue;
            struct stat info
            { };
            if (::fstatat(from, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                continue;
            const int flags = S_ISDIR(info.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY;
            if (S_ISDIR(info.st_mode) && ::mkdirat(to, name, info.st_mode & 07777) != 0 && errno != EEXIST)
                return false;
            const int source = ::openat(from, name, flags | O_NOFOLLOW | O_CLOEXEC);
            const int target = S_ISDIR(info.st_mode)
                ? ::openat(to, name, flags | O_NOFOLLOW | O_CLOEXEC)
                : ::openat(to, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
            bool copied = source >= 0 && target >= 0;
            if (copied)
                copied = S_ISDIR(info.st_mode) ? copyTreeAt(source, target, leaveOut, depth + 1)
                                               : copyBytes(source, target) == 0;
            if (source >= 0)
                ::close(source);
            if (target >= 0 && ::close(target) != 0)
                copied = false;
            if (!copied)
                return false;
        }
    }
}

bool movesAsCopied(const char *from, const char *to)
{
    const char *const slash = std::strrchr(to, '/');
    const std::string folder = slash ? std::string(to, slash == to ? 1 : std::size_t(slash - to)) : std::string(".");
    struct stat file
    { };
    struct stat into
    { };
    // A file of other names too is copied: what is moved is that one file alone.
    if (::lstat(from, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1 || ::stat(folder.c_str(), &into) != 0
        || file.st_dev != into.st_dev)
        return false;
    const gid_t group = (into.st_mode & S_ISGID) ? into.st_gid : ::getegid();
    return file.st_uid == ::geteuid() && file.st_gid == group && (file.st_mode & 07777) == newFileMode()
        && !hasAttribute(from, anyAttribute) && !hasAttribute(folder.c_str(), givenToNewFiles);
}

} // namespace

bool writeAll(int descriptor, const char *data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(descriptor, data + written, size - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += std::size_t(put);
    }
    return true;
}

int copyFile(const char *from, const char *to, int createFlags, mode_t mode)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC | createFlags, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = copyBytes(in, out);
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    return error;
}

bool copyTree(const char *from, const char *to, const char *leaveOut)
{
    if (::mkdir(to, 0777) != 0 && errno != EEXIST)
        return false;
    const int source = ::open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int target = ::open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool copied = source >= 0 && target >= 0 && copyTreeAt(source, target, leaveOut, 0);
    if (source >= 0)
        ::close(source);
    if (target >= 0)
        ::close(target);
    return copied;
}

int placeFile(const char *from, const char *to)
{
    if (movesAsCopied(from, to)) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
    }
    return copyFile(from, to, O_EXCL, 0666);
}

} // namespace common
