#pragma once

#include <QStringList>

class QTreeWidget;

// The texts of the list's rows, top to bottom.
QStringList rowTexts(const QTreeWidget *list);
