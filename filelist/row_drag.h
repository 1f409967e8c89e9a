#pragma once

#include <QPersistentModelIndex>

class QPoint;
class QTreeWidget;

namespace filelist {

// The row the user pressed becomes the dragged row, and the list shows the drag pointer.
void startRowDrag(QTreeWidget *list, QPersistentModelIndex &draggedRow);
// One move of a drag: the dragged entry trades places with the row under position (in
// the list's viewport), and the selection follows it. A dragged row that has been
// removed since makes moves do nothing.
void moveDraggedRow(QTreeWidget *list, QPersistentModelIndex &draggedRow, const QPoint &position);
void endRowDrag(QTreeWidget *list);

// Removes the selected row, if there is one.
void removeSelectedRow(QTreeWidget *list);

} // namespace filelist
