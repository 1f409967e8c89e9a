/*
 * Declares the drop test slots; QtTest pairs each _data slot with the slot of the same name
 * without that suffix.
 */
#pragma once

#include <QObject>

class TestListDrop : public QObject
{
    Q_OBJECT

private slots:
    void onlyLocalFilesAccepted_data();
    void onlyLocalFilesAccepted();
    void filesAddedAsDropped();
    void dropsAreTakenAsCopies_data();
    void dropsAreTakenAsCopies();
    void foldersWalked_data();
    void foldersWalked();
    void vanishedPathSkipped();
    void folderNotWalkedWhileBusy();
};
