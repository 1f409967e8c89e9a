/*
 * Drives the main window's file list with real mouse events to check three things: how dragging a
 * row reorders the list, which pointer a drag shows, and how the list scrolls at its edges.
 * DragList builds and shows a window holding the given rows. Its helpers turn row numbers into
 * viewport points, because QTest mouse events are sent to the viewport. Each test checks that the
 * window is exposed before sending events. The last test calls the filelist functions directly on
 * a bare tree widget, where entry indices start at 1.
 */
#include "tst_row_drag.h"

#include "common/app_paths.h"
#include "common/failure.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "support/scripted_prompts.h"
#include "tree_fixture.h"

#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

namespace {

// Owns a shown main window whose file list holds one top-level item per given text, in the given
// order.
struct DragList
{
    explicit DragList(const QStringList &rows)
        : form(nullptr)
    {
        list()->setHeaderLabels({QStringLiteral("OpenOffice Writer File(s)")});
        for (const QString &row : rows)
            list()->addTopLevelItem(new QTreeWidgetItem(QStringList{row}));
        form.show();
        // Mouse events reach the rows only once the window is on screen, so every test verifies
        // ready before sending any.
        ready = QTest::qWaitForWindowExposed(&form);
    }

    QTreeWidget *list() const { return form.fileList(); }
    QWidget *rows() const { return form.fileList()->viewport(); }
    // Returns a point in viewport coordinates, the same widget that rows() hands to QTest.
    QPoint centerOf(int row) const { return list()->visualItemRect(list()->topLevelItem(row)).center(); }
    QStringList texts() const { return rowTexts(list()); }
    QString selectedText() const
    {
        const QList<QTreeWidgetItem *> selected = list()->selectedItems();
        // Empty unless exactly one row is selected, so a lost or doubled selection fails the
        // comparison.
        return selected.size() == 1 ? selected.first()->text(0) : QString();
    }

    // A click on the row records it; the second press starts the drag.
    void pressOn(int row)
    {
        QTest::mouseClick(rows(), Qt::LeftButton, {}, centerOf(row));
        QTest::mousePress(rows(), Qt::LeftButton, {}, centerOf(row));
    }
    void moveTo(const QPoint &position) { QTest::mouseMove(rows(), position); }

    mainwindow::MainWindow form;
    bool ready = false;
};

} // namespace

void TestRowDrag::cleanup()
{
    // dragPointer points the application folder at a temporary fixture. Resetting it after every
    // test keeps later tests from reading that folder's drag.ico.
    common::apppaths::setApplicationFolder(QString());
}

void TestRowDrag::slowDragShiftsRows()
{
    DragList drag({"X", "Y", "Z"});
    QVERIFY(drag.ready);
    drag.pressOn(0);
    // Moving over the pressed row itself leaves the order as it was.
    drag.moveTo(drag.centerOf(0));
    QCOMPARE(drag.texts(), QStringList({"X", "Y", "Z"}));
    // Each one-row step carries the dragged X along and shifts the row it passes back by one,
    // while X stays selected.
    drag.moveTo(drag.centerOf(1));
    QCOMPARE(drag.texts(), QStringList({"Y", "X", "Z"}));
    QCOMPARE(drag.selectedText(), QStringLiteral("X"));
    drag.moveTo(drag.centerOf(2));
    QCOMPARE(drag.texts(), QStringList({"Y", "Z", "X"}));
    QCOMPARE(drag.selectedText(), QStringLiteral("X"));

    // After the release the pointer is the arrow again, and moves without a pressed button reorder
    // nothing.
    QTest::mouseRelease(drag.rows(), Qt::LeftButton, {}, drag.centerOf(2));
    QCOMPARE(drag.rows()->cursor().shape(), Qt::ArrowCursor);
    drag.moveTo(drag.centerOf(0));
    drag.moveTo(drag.centerOf(1));
    QCOMPARE(drag.texts(), QStringList({"Y", "Z", "X"}));
}

void TestRowDrag::jumpExchangesTwoRows()
{
    DragList drag({"X", "Y", "Z"});
    QVERIFY(drag.ready);
    drag.pressOn(0);
    // Going straight from row 0 to row 2 swaps X and Z and leaves Y in place, unlike the slow
    // drag.
    drag.moveTo(drag.centerOf(2));
    QCOMPARE(drag.texts(), QStringList({"Z", "Y", "X"}));
    QCOMPARE(drag.selectedText(), QStringLiteral("X"));
}

void TestRowDrag::equalTextsStay()
{
    DragList drag({"same", "same", "other"});
    QVERIFY(drag.ready);
    drag.pressOn(0);
    // Dragging onto a row with the same text changes neither the texts nor the current row, which
    // stays at index 0.
    drag.moveTo(drag.centerOf(1));
    QCOMPARE(drag.texts(), QStringList({"same", "same", "other"}));
    QCOMPARE(drag.list()->indexOfTopLevelItem(drag.list()->currentItem()), 0);
}

void TestRowDrag::removedDraggedRowMovesNothing()
{
    ScriptedPrompts prompts;
    DragList drag({"X", "Y", "Z"});
    QVERIFY(drag.ready);
    // The click selects X and Delete removes it, so the row the click recorded no longer exists.
    QTest::mouseClick(drag.rows(), Qt::LeftButton, {}, drag.centerOf(0));
    QTest::keyClick(drag.list(), Qt::Key_Delete);
    QCOMPARE(drag.texts(), QStringList({"Y", "Z"}));

    // A press below the rows is no row click, so nothing is dragged.
    const QPoint belowRows(drag.centerOf(1).x(), drag.rows()->height() - 3);
    QVERIFY(!drag.list()->itemAt(belowRows));
    QTest::mousePress(drag.rows(), Qt::LeftButton, {}, belowRows);
    drag.moveTo(drag.centerOf(1));
    drag.moveTo(drag.centerOf(0));
    QTest::mouseRelease(drag.rows(), Qt::LeftButton, {}, drag.centerOf(0));
    QCOMPARE(drag.texts(), QStringList({"Y", "Z"}));

    // The next row click starts over.
    drag.pressOn(0);
    drag.moveTo(drag.centerOf(1));
    // The press on Y, now row 0, drags it below Z.
    QCOMPARE(drag.texts(), QStringList({"Z", "Y"}));
}

void TestRowDrag::dragPointer_data()
{
    QTest::addColumn<QString>("pointerFile");
    QTest::addColumn<Qt::CursorShape>("shape");
    // A valid ICO gives a bitmap pointer; a missing file or one that does not decode leaves the
    // arrow.
    QTest::newRow("drag.ico present") << "ico" << Qt::BitmapCursor;
    QTest::newRow("drag.ico missing") << "" << Qt::ArrowCursor;
    QTest::newRow("drag.ico unreadable") << "garbage" << Qt::ArrowCursor;
}

void TestRowDrag::dragPointer()
{
    QFETCH(QString, pointerFile);
    QFETCH(Qt::CursorShape, shape);
    TreeFixture folder;
    // The file is written into the fixture's root, which becomes the application folder the window
    // reads drag.ico from.
    common::apppaths::setApplicationFolder(folder.root());
    const QString icon = folder.path("drag.ico");
    if (pointerFile == "ico") {
        // A 32 by 32 red picture saved as ICO is enough to load as a pointer.
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(icon, "ICO"));
    } else if (pointerFile == "garbage") {
        QFile file(icon);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Plain text under the .ico name, so decoding the picture fails.
        file.write("not a picture");
    }

    DragList drag({"X", "Y"});
    QVERIFY(drag.ready);
    drag.pressOn(0);
    // The pointer is already set by the press that starts the drag, before any move.
    QCOMPARE(drag.rows()->cursor().shape(), shape);
    drag.moveTo(drag.centerOf(1));
    QCOMPARE(drag.texts(), QStringList({"Y", "X"}));
    QTest::mouseRelease(drag.rows(), Qt::LeftButton, {}, drag.centerOf(1));
    QCOMPARE(drag.rows()->cursor().shape(), Qt::ArrowCursor);
}

void TestRowDrag::noDragOutOfTheList()
{
    DragList drag({"X", "Y"});
    QVERIFY(drag.ready);
    // Qt's own item dragging is off, so rows cannot be carried out of the list.
    QVERIFY(!drag.list()->dragEnabled());
    // Drops from outside still reach the list.
    QVERIFY(drag.rows()->acceptDrops());
}

void TestRowDrag::autoScrollAtTheEdges_data()
{
    QTest::addColumn<QString>("edge");
    QTest::addColumn<int>("direction");
    // direction is the expected sign of the scroll bar change: -1 up, 0 none, 1 down.
    QTest::newRow("top edge") << "top" << -1;
    QTest::newRow("middle") << "middle" << 0;
    QTest::newRow("bottom edge") << "bottom" << 1;
}

void TestRowDrag::autoScrollAtTheEdges()
{
    QFETCH(QString, edge);
    QFETCH(int, direction);
    QStringList rows;
    // Sixty rows with row 30 centred leave hidden rows both above and below, so either edge can
    // scroll.
    for (int i = 0; i < 60; ++i)
        rows << QStringLiteral("row %1").arg(i);
    DragList drag(rows);
    QVERIFY(drag.ready);
    QTreeWidget *list = drag.list();
    list->scrollToItem(list->topLevelItem(30), QAbstractItemView::PositionAtCenter);
    const int height = drag.rows()->height();
    const int rowHeight = list->visualItemRect(list->topLevelItem(30)).height();
    // The viewport must hold more than four rows so that the top, middle and bottom rows are
    // distinct and each has a neighbour on screen.
    QVERIFY(height > 4 * rowHeight);

    // The target is the row at the chosen height; the dragged row is its neighbour away
    // from the edge, so the move is a one-row step towards that edge.
    QPoint to;
    // Two pixels inside an edge lands on the row at that edge.
    if (edge == "top")
        to = QPoint(10, 2);
    else if (edge == "bottom")
        to = QPoint(10, height - 2);
    else
        to = QPoint(10, height / 2);
    QTreeWidgetItem *target = list->itemAt(to);
    QVERIFY(target);
    const int targetRow = list->indexOfTopLevelItem(target);
    // Example: if the top point hits row 20, the drag starts at row 21 and moves up one row.
    const int fromRow = edge == "top" ? targetRow + 1 : targetRow - 1;
    // Click then press on the same row, as pressOn does, to start the drag.
    QTest::mouseClick(drag.rows(), Qt::LeftButton, {}, drag.centerOf(fromRow));
    QTest::mousePress(drag.rows(), Qt::LeftButton, {}, drag.centerOf(fromRow));
    const int before = list->verticalScrollBar()->value();
    drag.moveTo(to);
    const int after = list->verticalScrollBar()->value();

    // The dragged row's text now sits at the target row.
    QCOMPARE(list->topLevelItem(targetRow)->text(0), rows.at(fromRow));
    // Reduces the scroll change to its sign; for example, a larger value after moving to the
    // bottom edge gives 1.
    QCOMPARE(after > before ? 1 : after < before ? -1 : 0, direction);
    if (direction != 0) {
        // The next row beyond the edge is now fully shown, so the drag can go on.
        const QRect next = list->visualItemRect(list->topLevelItem(targetRow + direction));
        // The row beyond the edge must lie wholly inside the viewport, so the drag can continue
        // onto it.
        QVERIFY(drag.rows()->rect().contains(next));
    }
}

void TestRowDrag::fileListKeepsOrderAndTexts()
{
    QTreeWidget list;
    // Duplicates are kept as separate entries, in the order they were added.
    filelist::addEntry(&list, QStringLiteral("/a/first.odt"));
    filelist::addEntry(&list, QStringLiteral("/a/second.odt"));
    filelist::addEntry(&list, QStringLiteral("/a/first.odt"));
    filelist::addEntry(&list, QStringLiteral("/b/notes.txt"));
    QCOMPARE(filelist::count(&list), 4);
    // Indices start at 1, so index 3 is the third entry added: the second /a/first.odt.
    QCOMPARE(filelist::itemText(&list, 3), QStringLiteral("/a/first.odt"));

    // Removing index 2 drops /a/second.odt and moves the later entries up by one.
    filelist::removeRow(&list, 2);
    QCOMPARE(filelist::count(&list), 3);
    QCOMPARE(filelist::itemText(&list, 1), QStringLiteral("/a/first.odt"));
    QCOMPARE(filelist::itemText(&list, 2), QStringLiteral("/a/first.odt"));
    QCOMPARE(filelist::itemText(&list, 3), QStringLiteral("/b/notes.txt"));

    // Only the two texts trade places; the entry between them is untouched.
    filelist::exchangeTexts(&list, 1, 3);
    QCOMPARE(filelist::itemText(&list, 1), QStringLiteral("/b/notes.txt"));
    QCOMPARE(filelist::itemText(&list, 3), QStringLiteral("/a/first.odt"));

    // With three entries, 4 is past the end and 0 is below the first index, so both throw
    // common::Failure.
    QVERIFY_THROWS_EXCEPTION(common::Failure, filelist::itemText(&list, 4));
    QVERIFY_THROWS_EXCEPTION(common::Failure, filelist::itemText(&list, 0));
    filelist::removeAll(&list);
    QCOMPARE(filelist::count(&list), 0);
}
