#pragma once

#include <QString>

class QTreeWidget;

// The File list: the rows of the list control, each holding one document's path and
// nothing else. Rows are numbered from 1 in display order and never sorted.
namespace filelist {

inline const QString kColumnHeader = QStringLiteral("OpenOffice Writer File(s)");
inline const QString kListToolTip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");

// Appends one row holding the path unchanged; no checks of any kind.
void addEntry(QTreeWidget *list, const QString &path);
int count(const QTreeWidget *list);
// True when some row's text equals the path exactly (letter case counts).
bool contains(const QTreeWidget *list, const QString &path);
// The text of row `row`, counted from 1; throws Failure for a row that does not exist.
QString itemText(const QTreeWidget *list, int row);
void removeRow(QTreeWidget *list, int row);
void removeAll(QTreeWidget *list);
// Exchanges the texts of two rows; the rows themselves stay where they are.
void exchangeTexts(QTreeWidget *list, int firstRow, int secondRow);

} // namespace filelist
