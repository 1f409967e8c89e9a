/*
 * Tests dropping onto the main window's file list by sending drag-enter, drag-move and drop events
 * straight to its viewport or header. DropTarget wraps a MainWindow, turns paths into local-file
 * URLs and reads the rows back. The tests check that only local files are taken, that every drop
 * is answered as a copy, and that dropped folders are walked for their files in drop order. They
 * also check that no prompt is shown.
 */
#include "tst_list_drop.h"

#include "mainwindow/main_window.h"
#include "support/scripted_prompts.h"
#include "tree_fixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Builds a parentless MainWindow and gives its file list a single labelled column.
struct DropTarget
{
    DropTarget()
        : form(nullptr)
    {
        form.fileList()->setHeaderLabels({QStringLiteral("OpenOffice Writer File(s)")});
    }

    // Drags the data over the list and drops it, as the window system would deliver it.
    // Returns whether the list offered to take it; it is dropped only then.
    bool drop(const QMimeData &data)
    {
        QWidget *rows = form.fileList()->viewport();
        const QPoint position(10, 10);
        QDragEnterEvent enter(position, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Each event starts out refused, so isAccepted afterwards shows only what the list itself
        // decided.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(rows, &enter);
        QDragMoveEvent move(position, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        QCoreApplication::sendEvent(rows, &move);
        // Enter and move must agree; a list that takes one event but not the other counts as
        // refusing, and nothing is dropped.
        if (enter.isAccepted() != move.isAccepted())
            return false;
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(position), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(rows, &dropped);
        return true;
    }

    // Each path becomes a file URL, kept in the given order, which is the order the list is
    // expected to add them in.
    bool dropPaths(const QStringList &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        return drop(data);
    }

    QStringList rows() const { return rowTexts(form.fileList()); }

    mainwindow::MainWindow form;
};

} // namespace

// offered is the action set the source proposes, stored as an int; only a set that includes copy
// is taken, over the rows or over the header.
void TestListDrop::dropsAreTakenAsCopies_data()
{
    QTest::addColumn<bool>("onHeader");
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("taken");
    const int copyOrMove = int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("rows, copy or move") << false << copyOrMove << true;
    QTest::newRow("column header, copy or move") << true << copyOrMove << true;
    QTest::newRow("rows, move only") << false << int(Qt::MoveAction) << false;
    QTest::newRow("column header, move only") << true << int(Qt::MoveAction) << false;
}

// The source proposes a move (Shift held, or its own default), and the list answers with
// a copy every time, over its rows and over its column header alike.
void TestListDrop::dropsAreTakenAsCopies()
{
    QFETCH(bool, onHeader);
    QFETCH(int, offered);
    QFETCH(bool, taken);
    TreeFixture tree({"a.odt"});
    DropTarget target;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(tree.path("a.odt"))});
    QWidget *receiver = onHeader ? static_cast<QWidget *>(target.form.fileList()->header())
                                 : target.form.fileList()->viewport();
    const Qt::DropActions actions(offered);
    const QPoint position(10, 5);

    QDragEnterEvent enter(position, actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(receiver, &enter);
    QDragMoveEvent move(position, actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    move.setAccepted(false);
    QApplication::sendEvent(receiver, &move);
    QDropEvent dropped(QPointF(position), actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    // Unlike DropTarget::drop, this sends the drop even after a refusal, to check that the list
    // also refuses the drop itself.
    dropped.setAccepted(false);
    QApplication::sendEvent(receiver, &dropped);

    // All three events must give the same answer, and each taken event must be switched to a copy
    // despite Shift and a proposed move.
    for (QDropEvent *event : {static_cast<QDropEvent *>(&enter), static_cast<QDropEvent *>(&move), &dropped}) {
        QCOMPARE(event->isAccepted(), taken);
        if (taken)
            QCOMPARE(event->dropAction(), Qt::CopyAction);
    }
    QCOMPARE(target.rows(), taken ? QStringList{tree.path("a.odt")} : QStringList{});
}

// Anything but a pure list of local files is refused, even a list that mixes one local file with a
// web address.
void TestListDrop::onlyLocalFilesAccepted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("text") << "text" << false;
    QTest::newRow("image") << "image" << false;
    QTest::newRow("web address") << "web" << false;
    QTest::newRow("local file and web address") << "mixed" << false;
    QTest::newRow("local file") << "file" << true;
}

void TestListDrop::onlyLocalFilesAccepted()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    TreeFixture tree({"a.odt"});
    const QUrl file = QUrl::fromLocalFile(tree.path("a.odt"));
    QMimeData data;
    if (kind == "text")
        data.setText(tree.path("a.odt"));
    else if (kind == "image")
        data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    else if (kind == "web")
        data.setUrls({QUrl("https://example.org/a.odt")});
    else if (kind == "mixed")
        data.setUrls({file, QUrl("https://example.org/a.odt")});
    else
        data.setUrls({file});

    ScriptedPrompts prompts;
    DropTarget target;
    QCOMPARE(target.drop(data), accepted);
    QCOMPARE(target.rows(), accepted ? QStringList{tree.path("a.odt")} : QStringList{});
    QVERIFY(prompts.shown.isEmpty());
}

void TestListDrop::filesAddedAsDropped()
{
    // Whatever file is dropped goes in as it is: other extensions, "~" names, hidden
    // files, and files already listed.
    TreeFixture tree({"b.txt", "~a.odt", ".hidden.odt", "c.odt"});
    ScriptedPrompts prompts;
    DropTarget target;
    const QStringList dropped{tree.path("b.txt"), tree.path("~a.odt"), tree.path(".hidden.odt"), tree.path("c.odt")};
    QVERIFY(target.dropPaths(dropped));
    // Dropping c.odt again appends a second row instead of being ignored.
    QVERIFY(target.dropPaths({tree.path("c.odt")}));
    QCOMPARE(target.rows(), dropped + QStringList{tree.path("c.odt")});
    QVERIFY(prompts.shown.isEmpty());
}

// A folder adds its files in walk order at the place it was dropped; "~" names and hidden files
// inside are left out, and an empty folder adds nothing.
void TestListDrop::foldersWalked_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("folder then file") << QStringList{"One", "loose.txt"}
                                      << QStringList{"One/x.txt", "One/Sub/y.odt", "loose.txt"};
    QTest::newRow("file then folder") << QStringList{"loose.txt", "One"}
                                      << QStringList{"loose.txt", "One/x.txt", "One/Sub/y.odt"};
    QTest::newRow("two folders") << QStringList{"Two", "One"}
                                 << QStringList{"Two/z.odt", "One/x.txt", "One/Sub/y.odt"};
    QTest::newRow("folder with trailing separator") << QStringList{"Two/"} << QStringList{"Two/z.odt"};
    QTest::newRow("empty folder") << QStringList{"Empty"} << QStringList{};
}

void TestListDrop::foldersWalked()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, added);
    TreeFixture tree({"One/x.txt", "One/~x.odt", "One/.hidden", "One/Sub/y.odt", "Two/z.odt", "Empty/", "loose.txt"});
    ScriptedPrompts prompts;
    DropTarget target;
    for (QString &path : dropped)
        path = tree.path(path);
    for (QString &path : added)
        path = tree.path(path);

    QVERIFY(target.dropPaths(dropped));
    QCOMPARE(target.rows(), added);
    QVERIFY(prompts.shown.isEmpty());
}

// Paths that no longer exist, whether file or folder, are skipped without a prompt, while the rest
// are still added.
void TestListDrop::vanishedPathSkipped()
{
    TreeFixture tree({"a.odt", "One/x.odt"});
    ScriptedPrompts prompts;
    DropTarget target;
    QVERIFY(target.dropPaths({tree.path("gone.odt"), tree.path("Gone"), tree.path("a.odt"), tree.path("One")}));
    QCOMPARE(target.rows(), QStringList({tree.path("a.odt"), tree.path("One/x.odt")}));
    QVERIFY(prompts.shown.isEmpty());
}

// With the hourglass pointer set, the dropped file is still added but the folder is not walked,
// and the pointer stays at 11.
void TestListDrop::folderNotWalkedWhileBusy()
{
    TreeFixture tree({"a.odt", "One/x.odt"});
    ScriptedPrompts prompts;
    DropTarget target;
    target.form.setMousePointer(mainwindow::MainWindow::PointerHourglass);
    QVERIFY(target.dropPaths({tree.path("One"), tree.path("a.odt")}));
    QCOMPARE(target.rows(), QStringList{tree.path("a.odt")});
    QCOMPARE(target.form.mousePointer(), 11);
}
