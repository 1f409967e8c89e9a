#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace folderwalk {

class WildcardPattern;

// Attribute bits with the values of the Windows file system, which the walk's rules
// (skip 22 and 1046, skip a file of exactly 34) are written in. On POSIX a folder is
// Directory, a name starting with '.' Hidden, a regular file Archive, a symbolic link
// Alias; System is never set.
enum Attribute : int {
    Hidden = 2,
    System = 4,
    Directory = 16,
    Archive = 32,
    Alias = 1024,
};

// The error numbers a refused or vanished folder listing carries.
constexpr int kPermissionDenied = 70;
constexpr int kPathNotFound = 76;

struct PathInfo
{
    int attributes = 0;
    bool isRoot = false;
    // Identity of what the path leads to, so a folder reached twice is walked once.
    quint64 device = 0;
    quint64 inode = 0;
};

struct FileEntry
{
    QString name;
    int attributes = 0;
};

// What a folder walk needs from the file system. The POSIX implementation is the real
// one; tests stand in another to produce refusals and attribute values that POSIX
// never has.
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    // Follows links. No value when the path's attributes cannot be read at all.
    virtual std::optional<PathInfo> pathInfo(const QString &path) const = 0;
    // Calls visit with each direct sub-folder's name, in listing order. Throws Failure
    // numbered kPermissionDenied or kPathNotFound when the folder refuses listing or is
    // gone (also part-way); the names visited before that stand.
    virtual void forEachSubFolder(const QString &folder,
                                  const std::function<void(const QString &)> &visit) const = 0;
    // The regular files (or links to them) directly inside folder whose names match, in
    // listing order. A missing folder has none; one that refuses listing throws Failure.
    virtual QList<FileEntry> filesMatching(const QString &folder, const WildcardPattern &pattern) const = 0;
    // True for a non-folder that can be opened for reading; never throws.
    virtual bool isOpenableFile(const QString &path) const = 0;
};

const FileSystem &realFileSystem();

} // namespace folderwalk
