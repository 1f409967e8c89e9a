/*
 * Declares the folder-walk test slots; QtTest runs the private slots in declaration order, and
 * each slot ending in _data supplies the rows for the slot of the same name without that suffix.
 */
#pragma once

#include <QObject>

class TestFolderWalk : public QObject
{
    Q_OBJECT

private slots:
    void breadthFirstOnRealTree();
    void breadthFirstInListingOrder();
    void collectedFiles_data();
    void collectedFiles();
    void folderNames_data();
    void folderNames();
    void undecodableFolderNameSkipped();
    void symbolicLinkLoopWalkedOnce();
    void longFolderPathKeptButNotDescended_data();
    void longFolderPathKeptButNotDescended();
    void refusedFoldersLeaveTheList_data();
    void refusedFoldersLeaveTheList();
    void systemFolders_data();
    void systemFolders();
    void windowsFileAttributes();
    void unexpectedFailureReportedAndWalkGoesOn();
    void rootFolderGivesSingleSeparators();
    void folderWhoseFilesFail_data();
    void folderWhoseFilesFail();
    void listFiles();
    void wildcard_data();
    void wildcard();
    void unusualCharacter_data();
    void unusualCharacter();
};
