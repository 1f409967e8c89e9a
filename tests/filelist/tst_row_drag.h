/*
 * Declares the Qt Test slots for reordering file-list rows by mouse. cleanup runs after every test
 * function, and each _data slot supplies rows to the slot of the same name.
 */
#pragma once

#include <QObject>

class TestRowDrag : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void slowDragShiftsRows();
    void jumpExchangesTwoRows();
    void equalTextsStay();
    void removedDraggedRowMovesNothing();
    void dragPointer_data();
    void dragPointer();
    void noDragOutOfTheList();
    void autoScrollAtTheEdges_data();
    void autoScrollAtTheEdges();
    void fileListKeepsOrderAndTexts();
};
