#pragma once

#include "folderwalk/file_system.h"

#include <QHash>
#include <QSet>

// A file system held in memory, for what a real one cannot show when the tests run as
// root: refused folders, and the Windows attribute values of system folders and files.
class FakeFileSystem : public folderwalk::FileSystem
{
public:
    struct Folder
    {
        int attributes = folderwalk::Directory;
        QStringList subFolders;
        QList<folderwalk::FileEntry> files;
        int listingError = 0; // the Failure number with which listing the sub-folders is refused
        bool infoFails = false; // reading the attributes throws
        bool filesFail = false; // listing the files throws
    };

    // Folder paths end in '/'; the root "/" is the only root.
    Folder &folder(const QString &path) { return m_folders[path]; }
    // Adds path's sub-folder names and files to their parent folders.
    void addFolder(const QString &path, int attributes = folderwalk::Directory);
    void addFile(const QString &folder, const QString &name, int attributes = folderwalk::Archive);

    QStringList listedFolders; // every folder whose sub-folders were asked for, in order

    std::optional<folderwalk::PathInfo> pathInfo(const QString &path) const override;
    void forEachSubFolder(const QString &folder, const std::function<void(const QString &)> &visit) const override;
    QList<folderwalk::FileEntry> filesMatching(const QString &folder,
                                               const folderwalk::WildcardPattern &pattern) const override;
    bool isOpenableFile(const QString &path) const override;

private:
    QHash<QString, Folder> m_folders;
};
