#include "filelist/row_drag.h"

#include "common/app_paths.h"
#include "filelist/file_list.h"

#include <QCursor>
#include <QPixmap>
#include <QPoint>
#include <QTreeWidget>

namespace filelist {

namespace {
const QString kDragPointerFile = QStringLiteral("drag.ico");

// Read at each row click, so a replaced pointer file shows without a restart. Without a
// readable file the drag goes on with the ordinary pointer.
QCursor dragPointer()
{
    const QPixmap picture(common::apppaths::supportFilePath(kDragPointerFile));
    return picture.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(picture);
}

// After a swap near an edge of the list, bring the next row on that side into view, so
// the user can drag past the rows that are shown.
void scrollTowardsCursor(QTreeWidget *list, int targetRow, const QPoint &position)
{
    const QRect targetRect = list->visualItemRect(list->topLevelItem(targetRow));
    const int rowHeight = targetRect.height();
    if (rowHeight <= 0)
        return;
    if (position.y() < rowHeight) {
        if (targetRow >= 1)
            list->scrollToItem(list->topLevelItem(targetRow - 1));
    } else if (position.y() >= list->viewport()->height() - rowHeight) {
        if (targetRow + 1 < list->topLevelItemCount())
            list->scrollToItem(list->topLevelItem(targetRow + 1));
    }
}
} // namespace

void startRowDrag(QTreeWidget *list, QPersistentModelIndex &draggedRow)
{
    list->viewport()->setCursor(dragPointer());
    QTreeWidgetItem *selected = list->currentItem();
    if (selected && selected->isSelected())
        draggedRow = QPersistentModelIndex(list->indexFromItem(selected));
}

void moveDraggedRow(QTreeWidget *list, QPersistentModelIndex &draggedRow, const QPoint &position)
{
    QTreeWidgetItem *target = list->itemAt(position);
    if (!draggedRow.isValid() || !target)
        return;
    QTreeWidgetItem *dragged = list->topLevelItem(draggedRow.row());
    if (!dragged || dragged->text(0) == target->text(0))
        return;

    const int draggedRowNumber = draggedRow.row() + 1;
    const int targetRowNumber = list->indexOfTopLevelItem(target) + 1;
    exchangeTexts(list, draggedRowNumber, targetRowNumber);
    list->setCurrentItem(target);
    draggedRow = QPersistentModelIndex(list->indexFromItem(target));
    scrollTowardsCursor(list, targetRowNumber - 1, position);
}

void endRowDrag(QTreeWidget *list)
{
    list->viewport()->setCursor(Qt::ArrowCursor);
}

void removeSelectedRow(QTreeWidget *list)
{
    if (count(list) == 0)
        return;
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    removeRow(list, list->indexOfTopLevelItem(selected.first()) + 1);
}

} // namespace filelist
