#include "list_drop.h"

#include "add_folder.h"
#include "file_list.h"
#include "path_helpers.h"

#include <QDir>
#include <algorithm>
#include <QMimeData>
#include <QUrl>

namespace filelist {

namespace {
const QString kEveryFile = QStringLiteral("*.*");

QString withoutTrailingSeparator(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(paths::nativeSeparator()))
        folder.chop(1);
    return folder;
}
} // namespace

bool isFileDrag(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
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
        const std::optional<bool> folder = paths::isFolder(path);
        if (!folder)
            continue;
        if (!*folder) {
            addEntry(list, path);
            continue;
        }
        if (walkFolders)
            addfolder::collectTreeFiles(list, withoutTrailingSeparator(path), kEveryFile);
    }
}

} // namespace filelist
