/*
 * Collects the column-0 text of each top-level row of a tree widget, top to bottom.
 */
#include "list_rows.h"

#include <QTreeWidget>

QStringList rowTexts(const QTreeWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0);
    return texts;
}
