/*
 * Implements the folder walk's file-system access with POSIX calls: stat for a path's attributes
 * and identity, opendir/readdir for listings, and a non-blocking open to test a file. Listing
 * failures become common::Failure with errno mapped to the walk's error numbers. realFileSystem
 * hands out one shared instance.
 */
#include "folderwalk/file_system.h"

#include "common/failure.h"
#include "common/path_helpers.h"
#include "folderwalk/wildcard.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folderwalk {

namespace {

bool isDotOrDotDot(const char *name)
{
    // Only "." and ".." match; names such as ".x" or "..x" are ordinary entries.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// An empty path is not a root, while "/" or "//" is.
bool consistsOfSeparators(const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QChar c : path)
        if (c != common::paths::nativeSeparator())
            return false;
    return true;
}

// Any other errno maps to 0, so such failures throw with number 0.
int errorNumberFor(int posixError)
{
    switch (posixError) {
    case EACCES:
    case EPERM:
        return kPermissionDenied;
    case ENOENT:
    case ENOTDIR:
        return kPathNotFound;
    default:
        return 0;
    }
}

[[noreturn]] void throwListingFailure(const QString &folder, int posixError)
{
    // The message is the system's error text, then the folder, for example "Permission denied:
    // /x".
    throw common::Failure(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(posixError)), folder),
                          errorNumberFor(posixError));
}

struct DirCloser
{
    // Lets unique_ptr close the listing on every exit, including when a visit or a listing failure
    // throws.
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

QByteArray withSeparator(const QByteArray &folder)
{
    // For example "/a" becomes "/a/", and "/a/" stays unchanged.
    return folder.endsWith('/') ? folder : folder + '/';
}

// Hands every entry but "." and ".." to visit, in listing order; a listing that breaks
// off part-way throws once the entries read before stand.
template<class Visit>
void forEachEntry(const QString &folder, DIR *dir, Visit &&visit)
{
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared before each call
        // to tell the two apart afterwards.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (!isDotOrDotDot(entry->d_name))
            visit(entry);
    }
    if (errno != 0)
        throwListingFailure(folder, errno);
}

enum class EntryKind { Folder, RegularFile, Other };

// What the entry leads to, read from the listing where the file system gives it, so
// only links and unknown types cost a stat.
EntryKind kindOf(const QByteArray &folder, const dirent *entry)
{
    switch (entry->d_type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_REG:
        return EntryKind::RegularFile;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Other;
    }
    // stat follows links, so a link to a folder counts as Folder, and a broken link or one that
    // fails stat counts as Other.
    struct stat info {};
    if (::stat((withSeparator(folder) + entry->d_name).constData(), &info) != 0)
        return EntryKind::Other;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    return S_ISREG(info.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

class PosixFileSystem : public FileSystem
{
public:
    std::optional<PathInfo> pathInfo(const QString &path) const override
    {
        struct stat info {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        PathInfo result;
        // isRoot is set only for a path made wholly of separators.
        result.isRoot = consistsOfSeparators(path);
        result.device = static_cast<quint64>(info.st_dev);
        result.inode = static_cast<quint64>(info.st_ino);
        // Other types, such as pipes or devices, get neither Directory nor Archive.
        if (S_ISDIR(info.st_mode))
            result.attributes |= Directory;
        else if (S_ISREG(info.st_mode))
            result.attributes |= Archive;
        // The trailing separator is dropped before the name is taken, so "/a/.b/" counts as
        // Hidden.
        if (common::paths::fileNameOf(common::paths::withoutTrailingSeparator(path)).startsWith(QLatin1Char('.')))
            result.attributes |= Hidden;
        return result;
    }

    void forEachSubFolder(const QString &folder, const std::function<void(const QString &)> &visit) const override
    {
        const QByteArray encoded = QFile::encodeName(folder);
        DirHandle dir(::opendir(encoded.constData()));
        if (!dir)
            throwListingFailure(folder, errno);
        forEachEntry(folder, dir.get(), [&](const dirent *entry) {
            // Links to folders count too, because kindOf stats them.
            if (kindOf(encoded, entry) == EntryKind::Folder)
                visit(QFile::decodeName(entry->d_name));
        });
    }

    QList<FileEntry> filesMatching(const QString &folder, const WildcardPattern &pattern) const override
    {
        QList<FileEntry> files;
        const QByteArray encoded = QFile::encodeName(folder);
        DirHandle dir(::opendir(encoded.constData()));
        if (!dir) {
            // errno is copied at once so that later calls cannot change it before it is tested and
            // thrown.
            const int error = errno;
            // A vanished folder yields an empty list; other failures throw.
            if (errorNumberFor(error) == kPathNotFound)
                return files;
            throwListingFailure(folder, error);
        }
        forEachEntry(folder, dir.get(), [&](const dirent *entry) {
            // Plain folders are dropped before any decoding or matching. Links and unknown types
            // go through kindOf.
            if (entry->d_type == DT_DIR)
                return;
            QString name = QFile::decodeName(entry->d_name);
            // Pipes, sockets and devices are no documents, and opening one to test it
            // could block or disturb the device.
            if (!pattern.matches(name) || kindOf(encoded, entry) != EntryKind::RegularFile)
                return;
            int attributes = 0;
            // A link to a file gets Alias instead of Archive, so a hidden link has 1026 and a
            // plain file has 32.
            if (entry->d_type == DT_LNK)
                attributes |= Alias;
            else
                attributes |= Archive;
            if (entry->d_name[0] == '.')
                attributes |= Hidden;
            files.append({std::move(name), attributes});
        });
        return files;
    }

    bool isOpenableFile(const QString &path) const override
    {
        if (path.isEmpty())
            return false;
        // Non-blocking, so a named pipe cannot hang the walk; only regular files count,
        // as a device or pipe is no document.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info {};
        // fstat on the opened descriptor checks the very file that was opened, not whatever the
        // path names a moment later.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        return regular;
    }
};

} // namespace

const FileSystem &realFileSystem()
{
    // A function-local static is built once, on first call, and shared by every caller.
    static const PosixFileSystem posix;
    return posix;
}

} // namespace folderwalk
