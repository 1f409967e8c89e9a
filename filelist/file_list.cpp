/*
 * Maps the list's rows, numbered from 1, onto the widget's top-level items, numbered from 0. Each
 * function that takes a row goes through rowItem, so a missing row throws Failure instead of
 * reaching a null item.
 */
#include "filelist/file_list.h"

#include "common/failure.h"

#include <QTreeWidget>

namespace filelist {

namespace {
QTreeWidgetItem *rowItem(const QTreeWidget *list, int row)
{
    // Row 1 is item 0. Row 0, or row 4 of a three-row list, gives null and so throws.
    QTreeWidgetItem *item = row >= 1 ? list->topLevelItem(row - 1) : nullptr;
    if (!item)
        throw common::Failure(QStringLiteral("Index out of bounds: the list has no row %1.").arg(row));
    return item;
}
} // namespace

void addEntry(QTreeWidget *list, const QString &path)
{
    auto *item = new QTreeWidgetItem(QStringList{path});
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    list->addTopLevelItem(item);
}

int count(const QTreeWidget *list)
{
    return list->topLevelItemCount();
}

bool contains(const QTreeWidget *list, const QString &path)
{
    const int rows = count(list);
    for (int row = 1; row <= rows; ++row) {
        if (itemText(list, row) == path)
            return true;
    }
    return false;
}

QString itemText(const QTreeWidget *list, int row)
{
    return rowItem(list, row)->text(0);
}

void removeRow(QTreeWidget *list, int row)
{
    // Deleting the item also takes it out of the widget, so every row below it moves up by one.
    delete rowItem(list, row);
}

void removeAll(QTreeWidget *list)
{
    list->clear();
}

void exchangeTexts(QTreeWidget *list, int firstRow, int secondRow)
{
    QTreeWidgetItem *first = rowItem(list, firstRow);
    QTreeWidgetItem *second = rowItem(list, secondRow);
    const QString kept = first->text(0);
    first->setText(0, second->text(0));
    second->setText(0, kept);
}

} // namespace filelist
