/*
 * Turns a drag's data into local paths and puts them on the list. isFileDrag decides whether a
 * drag is taken at all, droppedPaths converts its URLs to native-separator paths, and
 * addDroppedPaths adds each file directly and hands each folder to the folder walk.
 */
#include "filelist/list_drop.h"

#include "common/path_helpers.h"
#include "filelist/file_list.h"
#include "folderwalk/folder_walk.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace filelist {

namespace {
const QString kEveryFile = QStringLiteral("*.*");
} // namespace

bool isFileDrag(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // The isEmpty test is needed because all_of is true for an empty range, so an empty URL list
    // would otherwise count as a file drag.
    return !urls.isEmpty()
        && std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

QStringList droppedPaths(const QMimeData *data)
{
    QStringList paths;
    if (!isFileDrag(data))
        return paths;
    for (const QUrl &url : data->urls())
        paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    return paths;
}

void addDroppedPaths(QTreeWidget *list, const QStringList &dropped, bool walkFolders)
{
    for (const QString &path : dropped) {
        // Read once: a path that vanished since the drag began has nothing to add.
        const std::optional<bool> folder = common::paths::isFolder(path);
        if (!folder)
            continue;
        if (!*folder) {
            addEntry(list, path);
            continue;
        }
        // The trailing separator is stripped first because collectTreeFiles appends one to the
        // root itself.
        if (walkFolders)
            folderwalk::collectTreeFiles(common::paths::withoutTrailingSeparator(path), kEveryFile,
                                         [list](const QString &file) { addEntry(list, file); });
    }
}

} // namespace filelist
