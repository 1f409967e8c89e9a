/*
 * Tests the main window's list controls: adding files through the file dialog, adding a whole
 * folder by extension, removing rows and clearing the list. ScriptedPrompts supplies queued
 * answers for each file dialog, input box and folder picker, and records what was shown, so the
 * tests check both the rows and the prompts. initTestCase puts QStandardPaths into test mode and
 * sets the application title. init empties the settings store before every test, so a stored
 * extension or last folder never carries over into the next test.
 */
#include "tst_list_handlers.h"

#include "common/app_title.h"
#include "common/product.h"
#include "common/settings.h"
#include "folderwalk/folder_walk.h"
#include "mainwindow/main_window.h"
#include "support/scripted_prompts.h"
#include "support/settings_store.h"
#include "tree_fixture.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The exact text the extension input box must show, with its line breaks written as carriage
// returns.
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");

// Uses the same set-up as the drop tests; show() is needed only where real key and mouse events
// must reach the list.
struct ListWindow
{
    ListWindow()
        : form(nullptr)
    {
        form.fileList()->setHeaderLabels({QStringLiteral("OpenOffice Writer File(s)")});
    }

    void show()
    {
        form.show();
        // A failing QVERIFY here returns only from show(), not from the calling test.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }

    void fill(const QStringList &rows)
    {
        for (const QString &row : rows)
            form.fileList()->addTopLevelItem(new QTreeWidgetItem(QStringList{row}));
    }

    QStringList rows() const { return rowTexts(form.fileList()); }

    mainwindow::MainWindow form;
};

// Makes zero-padded numbers filled out with 'x' to the given length; for example, i = 7 with
// length 8 gives "0007xxxx". The names stay distinct while count is at most 10000.
QStringList namesOfLength(int count, int length)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')).leftJustified(length, QLatin1Char('x'));
    return names;
}

} // namespace

void TestListHandlers::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    common::setApplicationTitle(QStringLiteral("Scrivolt Test"));
}

void TestListHandlers::init()
{
    settingsStore().clear();
}

// Dialog answers are added as given, even a single path with a doubled separator or a name of no
// file. Doubled separators are collapsed only when several files are chosen, and a file already
// listed is added again.
void TestListHandlers::addFilesByDialog_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("cancel") << QStringList{} << QStringList{};
    QTest::newRow("one file, as the dialog gave it")
        << QStringList{"/home/u//Docs/a.odt"} << QStringList{"/home/u//Docs/a.odt"};
    QTest::newRow("one typed name of no file") << QStringList{"/nowhere/typed.odt"} << QStringList{"/nowhere/typed.odt"};
    QTest::newRow("already listed") << QStringList{"/old.odt"} << QStringList{"/old.odt"};
    QTest::newRow("several, in the dialog's order")
        << QStringList{"/home/u/Docs/b.odt", "/home/u/Docs/a.odt", "/home/u/Docs/c.txt"}
        << QStringList{"/home/u/Docs/b.odt", "/home/u/Docs/a.odt", "/home/u/Docs/c.txt"};
    QTest::newRow("several in the root") << QStringList{"/a.odt", "/b.odt"} << QStringList{"/a.odt", "/b.odt"};
    QTest::newRow("several, doubled separators collapsed")
        << QStringList{"//home//u/a.odt", "//home//u/b.odt"} << QStringList{"/home/u/a.odt", "/home/u/b.odt"};
}

void TestListHandlers::addFilesByDialog()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, added);
    ScriptedPrompts prompts;
    prompts.fileAnswers.push_back(chosen);
    ListWindow window;
    window.fill({"/old.odt"});

    window.form.addFilesButton()->click();

    // /old.odt is listed first, so every row also checks that new files go after the existing
    // rows.
    QCOMPARE(window.rows(), QStringList{"/old.odt"} + added);
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.first().kind, QStringLiteral("files"));
    QCOMPARE(prompts.shown.first().prompt, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    QCOMPARE(prompts.shown.first().defaultAnswer, QStringLiteral("Writer Files (*.odt)"));
}

void TestListHandlers::tooManyFilesForTheDialog_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("fits");
    // "/d" and 300 names of 99 characters, each behind a separator: 30002 characters.
    QStringList names = namesOfLength(300, 99);
    QStringList longest;
    for (const QString &name : names)
        longest << "/d/" + name;
    // Chopping two characters from the first path brings 30002 down to 30000; chopping one gives
    // 30001, just over the limit.
    QStringList exactly = longest;
    exactly[0].chop(2);
    QStringList oneOver = longest;
    oneOver[0].chop(1);
    QTest::newRow("30000 characters") << exactly << true;
    QTest::newRow("30001 characters") << oneOver << false;
    // One path of 30001 characters is refused too, so the limit applies to a single file as well
    // as to many.
    QTest::newRow("one path over the limit") << QStringList{"/" + QString(30000, QLatin1Char('a'))} << false;
}

void TestListHandlers::tooManyFilesForTheDialog()
{
    QFETCH(QStringList, chosen);
    QFETCH(bool, fits);
    ScriptedPrompts prompts;
    prompts.fileAnswers.push_back(chosen);
    ListWindow window;

    window.form.addFilesButton()->click();

    if (fits) {
        QCOMPARE(window.rows(), chosen);
        QVERIFY(prompts.messages().isEmpty());
        return;
    }
    // Over the limit, nothing is added and one plain message with the application title and no
    // icon points to the Add All button.
    QVERIFY(window.rows().isEmpty());
    QCOMPARE(prompts.messages().size(), 1);
    const common::MessageRequest message = prompts.messages().first();
    QCOMPARE(message.title, QStringLiteral("Scrivolt Test"));
    QCOMPARE(message.icon, common::MessageRequest::Icon::None);
    QCOMPARE(message.text, QStringLiteral("You've selected too many files to add.\r\r"
                                          "Please try adding via the \"Add All\" button."));
}

// The picker's answer loses its trailing separator except for the root, and an empty answer means
// cancel and comes back empty.
void TestListHandlers::browseForFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("result");
    QTest::newRow("cancel") << "" << "";
    QTest::newRow("folder") << "/home/u/Docs" << "/home/u/Docs";
    QTest::newRow("trailing separator dropped") << "/home/u/Docs/" << "/home/u/Docs";
    QTest::newRow("root keeps its own") << "/" << "/";
}

void TestListHandlers::browseForFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, result);
    ScriptedPrompts prompts;
    prompts.folderAnswers.push_back(chosen);
    QCOMPARE(folderwalk::browseForFolder(nullptr, "Please select folder:", "/start/here"), result);
    QCOMPARE(prompts.shown.first().prompt, QStringLiteral("Please select folder:"));
    QCOMPARE(prompts.shown.first().defaultAnswer, QStringLiteral("/start/here"));
}

// Cancelling the first input box stops at once: nothing is stored, the pointer is back at 0, and
// the box offered odt because no extension was stored yet.
void TestListHandlers::addAllCancelledAtTheExtension()
{
    ScriptedPrompts prompts;
    ListWindow window;
    window.form.addFolderButton()->click();

    QCOMPARE(prompts.shown.size(), 1);
    const ScriptedPrompts::Shown input = prompts.shown.first();
    QCOMPARE(input.kind, QStringLiteral("input"));
    QCOMPARE(input.request.title, QStringLiteral("Scrivolt Test"));
    QCOMPARE(input.prompt, kExtensionPrompt);
    QCOMPARE(input.defaultAnswer, QStringLiteral("odt"));
    QVERIFY(settingsStore().allKeys().isEmpty());
    QCOMPARE(window.form.mousePointer(), 0);
}

// The extension is stored as soon as it is entered, even when the folder picker is then cancelled,
// and the next click offers it as the default.
void TestListHandlers::addAllCancelledAtTheFolder()
{
    ScriptedPrompts prompts;
    prompts.inputAnswers = {"txt", ""};
    ListWindow window;
    window.form.addFolderButton()->click();

    QCOMPARE(common::settings::read(common::settings::kExtension, "odt"), QStringLiteral("txt"));
    QVERIFY(!settingsStore().contains(common::settings::kLastFolder));
    QVERIFY(window.rows().isEmpty());
    QCOMPARE(window.form.mousePointer(), 0);
    QCOMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown.at(1).kind, QStringLiteral("folder"));
    QCOMPARE(prompts.shown.at(1).prompt, QStringLiteral("Please select folder:"));

    window.form.addFolderButton()->click();
    QCOMPARE(prompts.shown.at(2).defaultAnswer, QStringLiteral("txt"));
    QCOMPARE(prompts.shown.size(), 3);
}

// The chosen folder is walked for matching files under the hourglass pointer and is stored without
// its trailing separator, then offered next time; a.odt appears twice because rows already listed
// are not checked.
void TestListHandlers::addAllWalksTheFolder()
{
    TreeFixture tree({"a.odt", "~lock.odt", ".hidden.odt", "note.txt", "Sub/b.ODT"});
    ScriptedPrompts prompts;
    prompts.inputAnswers = {"odt", "odt"};
    prompts.folderAnswers = {tree.root() + "/", ""};
    ListWindow window;
    window.fill({tree.path("a.odt")});
    int pointerDuringWalk = -1;
    // A zero-delay timer fires only when the event loop runs; the test requires that this happens
    // during the walk and sees the pointer at 11.
    QTimer::singleShot(0, &window.form, [&] { pointerDuringWalk = window.form.mousePointer(); });

    window.form.addFolderButton()->click();

    QCOMPARE(window.rows(), QStringList({tree.path("a.odt"), tree.path("a.odt"), tree.path("Sub/b.ODT")}));
    QCOMPARE(pointerDuringWalk, 11);
    QCOMPARE(window.form.mousePointer(), 0);
    QCOMPARE(common::settings::read(common::settings::kLastFolder, QString()), tree.root());
    QVERIFY(prompts.messages().isEmpty());

    window.form.addFolderButton()->click();
    QCOMPARE(prompts.shown.last().defaultAnswer, tree.root());
}

// The answer is used as an extension: "*" takes every file, case is ignored, a leading dot matches
// nothing, and whatever was typed is stored.
void TestListHandlers::addAllWithOddExtensions_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("every file") << "*" << QStringList{"a.odt", "note.txt"};
    QTest::newRow("upper case") << "TXT" << QStringList{"note.txt"};
    QTest::newRow("leading dot") << ".odt" << QStringList{};
    QTest::newRow("nothing matches") << "doc" << QStringList{};
}

void TestListHandlers::addAllWithOddExtensions()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, added);
    TreeFixture tree({"a.odt", "note.txt"});
    ScriptedPrompts prompts;
    prompts.inputAnswers = {extension};
    prompts.folderAnswers = {tree.root()};
    ListWindow window;

    window.form.addFolderButton()->click();

    QStringList rows = window.rows();
    rows.sort();
    for (QString &name : added)
        name = tree.path(name);
    QCOMPARE(rows, added);
    QCOMPARE(common::settings::read(common::settings::kExtension, "odt"), extension);
    QVERIFY(prompts.messages().isEmpty());
    QCOMPARE(window.form.mousePointer(), 0);
}

// While busy, the button shows no prompt, adds nothing and leaves the pointer as it was.
void TestListHandlers::addAllRefusedWhileBusy()
{
    TreeFixture tree({"a.odt"});
    ScriptedPrompts prompts;
    prompts.inputAnswers = {"odt"};
    prompts.folderAnswers = {tree.root()};
    ListWindow window;
    window.form.setMousePointer(mainwindow::MainWindow::PointerHourglass);

    window.form.addFolderButton()->click();

    QVERIFY(prompts.shown.isEmpty());
    QVERIFY(window.rows().isEmpty());
    QCOMPARE(window.form.mousePointer(), 11);
}

// Delete with any modifiers, or a double-click, removes the current row b; Backspace and Ctrl+A
// leave the list untouched.
void TestListHandlers::removeSelectedRow_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("left");
    const QStringList removed{"a", "c", "d"};
    const QStringList kept{"a", "b", "c", "d"};
    QTest::newRow("Delete") << "Delete" << removed;
    QTest::newRow("Shift+Delete") << "Shift+Delete" << removed;
    QTest::newRow("Ctrl+Delete") << "Ctrl+Delete" << removed;
    QTest::newRow("Ctrl+Alt+Delete") << "Ctrl+Alt+Delete" << removed;
    QTest::newRow("double-click") << "double-click" << removed;
    QTest::newRow("Backspace") << "Backspace" << kept;
    QTest::newRow("Ctrl+A") << "Ctrl+A" << kept;
}

void TestListHandlers::removeSelectedRow()
{
    QFETCH(QString, action);
    QFETCH(QStringList, left);
    ScriptedPrompts prompts;
    ListWindow window;
    window.show();
    window.fill({"a", "b", "c", "d"});
    QTreeWidget *list = window.form.fileList();
    list->setCurrentItem(list->topLevelItem(1));

    if (action == "double-click") {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    } else {
        const QKeySequence keys(action);
        // Only the first key of the sequence is sent, together with its modifiers.
        QTest::keyClick(list, Qt::Key(keys[0].key()), keys[0].keyboardModifiers());
    }

    QCOMPARE(window.rows(), left);
    QVERIFY(prompts.shown.isEmpty());
}

// Delete, double-click and Clear do nothing on an empty list or when no row is selected. The
// second double-click aims below the two rows. Deleting the only row empties the list, and a
// further Delete on the empty list must not fail.
void TestListHandlers::editingWithoutSelectionOrRows()
{
    ScriptedPrompts prompts;
    ListWindow window;
    window.show();
    QTreeWidget *list = window.form.fileList();

    QTest::keyClick(list, Qt::Key_Delete);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    window.form.clearListButton()->click();
    QVERIFY(window.rows().isEmpty());

    window.fill({"a", "b"});
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 5));
    QCOMPARE(window.rows(), QStringList({"a", "b"}));

    window.form.clearListButton()->click();
    window.fill({"only"});
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(window.rows().isEmpty());
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(window.rows().isEmpty());
    QVERIFY(prompts.shown.isEmpty());
}

// With the hourglass set, Delete, double-click and Clear all leave the rows and the pointer alone.
void TestListHandlers::editingRefusedWhileBusy()
{
    ScriptedPrompts prompts;
    ListWindow window;
    window.show();
    window.fill({"a", "b", "c"});
    QTreeWidget *list = window.form.fileList();
    list->setCurrentItem(list->topLevelItem(1));
    window.form.setMousePointer(mainwindow::MainWindow::PointerHourglass);

    QTest::keyClick(list, Qt::Key_Delete);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    window.form.clearListButton()->click();

    QCOMPARE(window.rows(), QStringList({"a", "b", "c"}));
    QCOMPARE(window.form.mousePointer(), 11);
    QVERIFY(prompts.shown.isEmpty());
}

// Clear empties only the list; the output folder text and the progress bar's value and format stay
// as they were.
void TestListHandlers::clearList()
{
    ScriptedPrompts prompts;
    ListWindow window;
    window.fill({"a", "b", "c"});
    window.form.outputFolderEdit()->setText("/out/");
    window.form.progressBar()->setValue(40);
    const QString progressText = window.form.progressBar()->format();

    window.form.clearListButton()->click();

    QVERIFY(window.rows().isEmpty());
    QCOMPARE(window.form.outputFolderEdit()->text(), QStringLiteral("/out/"));
    QCOMPARE(window.form.progressBar()->value(), 40);
    QCOMPARE(window.form.progressBar()->format(), progressText);
    QVERIFY(prompts.shown.isEmpty());
}
