#pragma once

#include <QStringList>

class QMimeData;
class QTreeWidget;

namespace filelist {

// True for a drag that carries local files (and folders) only, as the shell offers them.
bool isFileDrag(const QMimeData *data);
// The local paths of the drag, in the order the drag source lists them.
QStringList droppedPaths(const QMimeData *data);
// Adds a dropped file unchanged and every usable file of a dropped folder's tree, path
// by path. A path that cannot be read any more is skipped, and so are folders when
// walkFolders is false (a walk is already running).
void addDroppedPaths(QTreeWidget *list, const QStringList &dropped, bool walkFolders);

} // namespace filelist
