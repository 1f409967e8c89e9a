/*
 * Declares the Qt Test slots for the file list's handlers. They cover adding files by dialog or by
 * folder, removing the selected row, clearing the list, and refusing edits while busy. Each _data
 * slot supplies rows to the slot of the same name.
 */
#pragma once

#include <QObject>

class TestListHandlers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void addFilesByDialog_data();
    void addFilesByDialog();
    void tooManyFilesForTheDialog_data();
    void tooManyFilesForTheDialog();
    void browseForFolder_data();
    void browseForFolder();
    void addAllCancelledAtTheExtension();
    void addAllCancelledAtTheFolder();
    void addAllWalksTheFolder();
    void addAllWithOddExtensions_data();
    void addAllWithOddExtensions();
    void addAllRefusedWhileBusy();
    void removeSelectedRow_data();
    void removeSelectedRow();
    void editingWithoutSelectionOrRows();
    void editingRefusedWhileBusy();
    void clearList();
};
