/*
 * Holds a folderwalk::FileSystem in memory as a hash of folders. Keys are normalised by
 * asFolderKey to single slashes and a trailing '/'. addFolder and addFile build the tree, linking
 * each added folder into its immediate parent. The query overrides read that hash and throw
 * common::Failure when a Folder's flags ask for it. forEachSubFolder appends every key it is asked
 * for to listedFolders, so tests can check the order of a walk.
 */
#include "fake_file_system.h"

#include "common/failure.h"
#include "folderwalk/wildcard.h"

namespace {
QString asFolderKey(QString path)
{
    // Runs of slashes are collapsed: "/a//b" becomes "/a/b", and then "/a/b/".
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
} // namespace

void FakeFileSystem::addFolder(const QString &path, int attributes)
{
    const QString key = asFolderKey(path);
    m_folders[key].attributes = attributes;
    // The root has no parent, so nothing is linked for it.
    if (key == QLatin1String("/"))
        return;
    const QString withoutSlash = key.chopped(1);
    // Tracing "/x/y/": withoutSlash is "/x/y", parent is "/x/" and the name added is "y". The
    // parent is created with default values, but it is not linked to its own parent.
    const QString parent = withoutSlash.left(withoutSlash.lastIndexOf(QLatin1Char('/')) + 1);
    // Adding the same folder twice lists its name twice.
    m_folders[parent].subFolders << withoutSlash.mid(parent.size());
}

void FakeFileSystem::addFile(const QString &folder, const QString &name, int attributes)
{
    m_folders[asFolderKey(folder)].files.append({name, attributes});
}

std::optional<folderwalk::PathInfo> FakeFileSystem::pathInfo(const QString &path) const
{
    const QString key = asFolderKey(path);
    const auto found = m_folders.constFind(key);
    if (found == m_folders.constEnd())
        return std::nullopt;
    if (found->infoFails)
        throw common::Failure(QStringLiteral("Device unavailable"), 68);
    folderwalk::PathInfo info;
    info.attributes = found->attributes;
    info.isRoot = key == QLatin1String("/");
    // The inode is a hash of the normalised key, so different spellings of one folder share it.
    info.inode = qHash(key);
    return info;
}

void FakeFileSystem::forEachSubFolder(const QString &folder, const std::function<void(const QString &)> &visit) const
{
    const QString key = asFolderKey(folder);
    // const_cast lets this const query record the folder in listedFolders.
    const_cast<FakeFileSystem *>(this)->listedFolders << key;
    // An unknown key yields a default Folder, so it lists no sub-folders and does not fail.
    const Folder &entry = m_folders[key];
    if (entry.listingError)
        throw common::Failure(QStringLiteral("Listing failed"), entry.listingError);
    for (const QString &name : entry.subFolders)
        visit(name);
}

QList<folderwalk::FileEntry> FakeFileSystem::filesMatching(const QString &folder,
                                                           const folderwalk::WildcardPattern &pattern) const
{
    const Folder entry = m_folders.value(asFolderKey(folder));
    if (entry.filesFail)
        throw common::Failure(QStringLiteral("Input/output error"), 57);
    QList<folderwalk::FileEntry> files;
    for (const folderwalk::FileEntry &file : entry.files)
        if (pattern.matches(file.name))
            files << file;
    return files;
}

bool FakeFileSystem::isOpenableFile(const QString &) const
{
    // Every path is reported openable, whatever it names.
    return true;
}
