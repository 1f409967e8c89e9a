#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The modal folder picker: opens at startFolder (when it exists) and returns the chosen
// folder without a trailing separator (a root keeps its own), or the empty text on Cancel.
QString BrowseForFolder(QWidget *owner, const QString &prompt, const QString &startFolder);

// Names (no folder part) of the openable files directly inside folder that match the
// wildcard pattern, case-insensitively, in the order the file system lists them; hidden
// files included, folders never. An empty or missing folder gives no names.
QStringList ListFiles(const QString &folder, const QString &pattern);
