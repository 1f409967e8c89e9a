/*
 * Drives the main window through start-up, its two save options, folder browsing, the settings
 * store, progress text, keyboard focus and mouse pointers, checking both the widgets and what
 * lands in the store. init() gives every test a fresh temporary application folder with an empty
 * Samples folder, an emptied settings store, a scripted prompt recorder and a fake office bridge,
 * and fixes the number draw at 1. startWindow() builds a window over that fake and calls load(),
 * so start-up has run before a test looks at anything. Tests that break the store undo it through
 * a scope guard or through cleanup().
 */
#include "common/app_paths.h"
#include "common/app_title.h"
#include "common/error_report.h"
#include "common/product.h"
#include "common/path_helpers.h"
#include "common/prompts.h"
#include "common/settings.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "mainwindow/plain_progress_bar.h"
#include "mainwindow/start_up.h"
#include "support/fake_office_bridge.h"
#include "support/scripted_prompts.h"
#include "support/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

// Folder of ready-made support files, such as the skin and cursor files that copySupportFile()
// copies in; its value comes from the build as a macro.
const QString kSupportDir = QStringLiteral(SCRIVOLT_SUPPORT_DIR);

// Reads a key straight from the settings store rather than through common::settings::read, so
// tests see what was actually written; an absent key gives an invalid QVariant whose toString() is
// empty.
QVariant stored(const QString &key)
{
    return settingsStore().value(key);
}

QPalette darkScheme()
{
    // Starts from a default palette and overrides only the listed roles, so any role not named
    // keeps its default; window and button share one colour and all text roles share one light
    // grey, giving light text on dark.
    QPalette dark;
    const QColor window(0x2d, 0x2f, 0x33);
    for (const auto &[role, colour] : {std::pair{QPalette::Window, window}, {QPalette::Button, window},
                                       {QPalette::Base, QColor(0x1e, 0x1f, 0x22)},
                                       {QPalette::AlternateBase, QColor(0x26, 0x27, 0x2b)},
                                       {QPalette::WindowText, QColor(0xee, 0xee, 0xee)},
                                       {QPalette::ButtonText, QColor(0xee, 0xee, 0xee)},
                                       {QPalette::Text, QColor(0xee, 0xee, 0xee)},
                                       {QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6)},
                                       {QPalette::HighlightedText, QColor(Qt::white)}})
        dark.setColor(role, colour);
    return dark;
}

// The spread of brightness over a part of what a widget shows: text on its background
// spreads wide; text in the background's own colour does not.
int brightnessSpread(QWidget *widget, const QRect &area)
{
    // grab() renders the widget as it currently looks, so style sheets and palettes are part of
    // what gets measured.
    const QImage image = widget->grab(area).toImage();
    // The range starts inverted so the first pixel sets both ends; an empty area runs no loop and
    // returns 0 - 255 = -255.
    int darkest = 255;
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qGray folds red, green and blue into one 0..255 value, so colour differences count
            // only as far as they change brightness.
            const int grey = qGray(image.pixel(x, y));
            darkest = std::min(darkest, grey);
            brightest = std::max(brightest, grey);
        }
    }
    // Example: text at grey 20 on a background at 255 gives 235, while text in the background's
    // own grey gives about 0.
    return brightest - darkest;
}

// Replaces the settings file with a folder, so that every write fails.
void breakSettingsStore()
{
    // A folder at the settings file's path cannot be opened as a file. If mkpath fails, QVERIFY
    // marks the running test failed and returns only from this helper.
    const QString file = settingsStore().fileName();
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
}

} // namespace

// One QtTest object: initTestCase runs once, init and cleanup wrap every test slot, and each
// *_data slot feeds rows to the slot of the same name without the suffix.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStart();
    void storedOptions_data();
    void storedOptions();
    void emptyStoredFolderIsKept();
    void emptySampleFolderIsRecordedAgain();
    void officeCheckComesLast();
    void missingOfficeEndsBeforeTheWindowShows();
    void homePageOpensOnlyOnSeven_data();
    void homePageOpensOnlyOnSeven();
    void skinFileGreysTheWindow();
    void textReadsUnderAnyScheme_data();
    void textReadsUnderAnyScheme();
    void damagedCursorFileIsReported();
    void titleCutAtBlanks_data();
    void titleCutAtBlanks();

    void browseForOutputFolder_data();
    void browseForOutputFolder();
    void folderBrowsersFirstOpenAtTheDesktop();
    void promptsShowTheirLineBreaks();
    void optionsStoreThePairAndSwitchTheFolder();
    void typingStoresEveryChange();
    void unwritableStoreIsToldOnceAndWorkGoesOn();
    void storeUnwritableFromTheStartKeepsChoicesForTheSession();

    void progressShowsNamesAsTheyAre_data();
    void progressShowsNamesAsTheyAre();
    void longNameIsShortenedInTheMiddle();
    void enterPressesTheFocusedButton();
    void tabFollowsTheLayout();

    void hoverRules_data();
    void hoverRules();
    void hoverMovesBetweenControls();
    void hourglassStaysEverywhereWhileBusy();
    void handIsTheArrowWithoutCursorFile();

private:
    // A window as the program starts it, against the temporary application folder.
    std::unique_ptr<mainwindow::MainWindow> startWindow();
    // Copies a support file into the application folder, keeping any sub-path in the name.
    void copySupportFile(const QString &name);
    // Maps a point in a widget to window coordinates; the (-1, -1) default stands for the widget's
    // centre.
    QPoint pointIn(QWidget *widget, QPoint local = {-1, -1}) const;
    void moveMouseTo(QWidget *widget, QPoint local = {-1, -1});

    // Temporary folder registered as the application folder; each init() replaces it, which
    // deletes the previous one.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    // The tests read prompts, answers and opened pages from this object without handing it to the
    // window; promptsShowTheirLineBreaks resets it so that the real dialogs appear.
    std::unique_ptr<ScriptedPrompts> m_prompts;
    // Shared with every window that startWindow() builds; tests read its recorded calls, make a
    // call fail, or hook onCall to look at the window in the middle of a call.
    std::shared_ptr<FakeOfficeBridge> m_office;
};

void TestMainWindow::initTestCase()
{
    // Test mode sends QStandardPaths' writable locations to test-only places, so this run keeps
    // away from the user's own files.
    QStandardPaths::setTestModeEnabled(true);
}

void TestMainWindow::init()
{
    // Both a plain file and a folder left by breakSettingsStore() are removed, then the keys held
    // in memory are cleared, so each test starts with an empty store that can be written.
    QFile::remove(settingsStore().fileName());
    QDir(settingsStore().fileName()).removeRecursively();
    settingsStore().clear();
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    // An empty Samples folder is what emptySampleFolderIsRecordedAgain starts from.
    QVERIFY(QDir(m_appFolder->path()).mkpath(QStringLiteral("Samples")));
    common::apppaths::setApplicationFolder(m_appFolder->path());
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_office = std::make_shared<FakeOfficeBridge>();
    // A draw fixed at 1 keeps start-up from opening the home page unless a test sets another
    // number.
    mainwindow::setNumberDraw([] { return 1; });
}

void TestMainWindow::cleanup()
{
    // An empty function brings back the real draw.
    mainwindow::setNumberDraw({});
    common::apppaths::setApplicationFolder({});
    m_prompts.reset();
    // This undoes breakSettingsStore() even for a test that failed before removing the folder
    // itself.
    QDir(settingsStore().fileName()).removeRecursively();
    settingsStore().clear();
}

std::unique_ptr<mainwindow::MainWindow> TestMainWindow::startWindow()
{
    auto form = std::make_unique<mainwindow::MainWindow>(m_office);
    // load() runs the start-up sequence but does not show the window; tests that need pixels or
    // the mouse call show() and wait for exposure.
    form->load();
    return form;
}

void TestMainWindow::copySupportFile(const QString &name)
{
    // Example: "x/o.cjs" lands in an x folder under the application folder, which mkpath creates
    // first. QFile::copy fails if the target already exists, and the failure message names the
    // file.
    const QString target = m_appFolder->filePath(name);
    QDir().mkpath(QFileInfo(target).path());
    QVERIFY2(QFile::copy(kSupportDir + QLatin1Char('/') + name, target), qPrintable(name));
}

void TestMainWindow::firstStart()
{
    const auto form = startWindow();

    // The desktop folder ends in exactly one separator; the edit and the store must hold this same
    // text.
    const QString desktop = common::apppaths::desktopFolder();
    QVERIFY(desktop.endsWith(QLatin1Char('/')) && !desktop.endsWith(QLatin1String("//")));
    QCOMPARE(form->outputFolderEdit()->text(), desktop);
    QVERIFY(form->saveToFolderOption()->isChecked());
    QVERIFY(!form->saveBesideOriginalOption()->isChecked());
    QVERIFY(form->outputFolderFrame()->isEnabled());
    // A first start writes the defaults back, with the options stored as the strings True and
    // False.
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), desktop);
    QCOMPARE(stored(common::settings::kSaveToFolder).toString(), QStringLiteral("True"));
    QCOMPARE(stored(common::settings::kSaveBesideOriginal).toString(), QStringLiteral("False"));

    QCOMPARE(form->windowTitle(), common::product::kName);
    QVERIFY(!form->windowIcon().isNull());
    QCOMPARE(common::applicationTitle(), common::product::kName);
    QCOMPARE(form->fileList()->columnCount(), 1);
    QCOMPARE(form->fileList()->headerItem()->text(0), filelist::kColumnHeader);
    // The single column must span more than 80% of the list: a list 500 pixels wide needs a column
    // wider than 400.
    QVERIFY(form->fileList()->columnWidth(0) > form->fileList()->width() * 8 / 10);
    // A clean start shows no prompt and opens no page.
    QVERIFY(m_prompts->shown.isEmpty());
    QVERIFY(m_prompts->openedUrls.isEmpty());
}

void TestMainWindow::storedOptions_data()
{
    // Each row stores a raw pair for the two options, then checks which radio buttons load()
    // selects, the pair written back and the lines reported under the start-up name.
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<bool>("option1Selected");
    QTest::addColumn<bool>("option2Selected");
    QTest::addColumn<QString>("storedPairAfter");
    QTest::addColumn<QList<int>>("reportedLines");

    QTest::newRow("False/True") << "False" << "True" << false << true << "False/True" << QList<int>{};
    // Both selected: "save to this folder" first, then "beside the original", which clears it.
    QTest::newRow("True/True: the second selection wins")
        << "True" << "True" << false << true << "False/True" << QList<int>{};
    // With neither selected, the group starts with no option checked and the stored pair is left
    // as it was.
    QTest::newRow("False/False: neither, no handler runs")
        << "False" << "False" << false << false << "False/False" << QList<int>{};
    // Numeric strings work: 0 reads as not selected, -1 as selected, and the pair is written back
    // as words.
    QTest::newRow("numbers as written by older versions") << "0" << "-1" << false << true << "False/True" << QList<int>{};
    // An unreadable value makes load() report one line under the start-up name, keeps the first
    // option in its design state (selected) and leaves the odd value in the store.
    QTest::newRow("odd value keeps the design state")
        << "maybe" << "False" << true << false << "maybe/False" << QList<int>{138};
}

void TestMainWindow::storedOptions()
{
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(bool, option1Selected);
    QFETCH(bool, option2Selected);
    QFETCH(QString, storedPairAfter);
    QFETCH(QList<int>, reportedLines);
    // The raw strings are written before the window exists, so load() reads exactly these.
    settingsStore().setValue(common::settings::kSaveToFolder, option1);
    settingsStore().setValue(common::settings::kSaveBesideOriginal, option2);

    const auto form = startWindow();

    QCOMPARE(form->saveToFolderOption()->isChecked(), option1Selected);
    QCOMPARE(form->saveBesideOriginalOption()->isChecked(), option2Selected);
    // The folder frame is enabled exactly when the first option ends up checked.
    QCOMPARE(form->outputFolderFrame()->isEnabled(), option1Selected);
    QCOMPARE(stored(common::settings::kSaveToFolder).toString() + QLatin1Char('/')
                 + stored(common::settings::kSaveBesideOriginal).toString(),
             storedPairAfter);
    QCOMPARE(m_prompts->reportedLines(QStringLiteral("Form1.Form_Load")), reportedLines);
    // Clearing both must not break the group: the user can still pick one, and only one.
    form->saveBesideOriginalOption()->click();
    // Clicking each option in turn proves that the two stay exclusive after load(), whatever state
    // it left them in.
    QVERIFY(form->saveBesideOriginalOption()->isChecked() && !form->saveToFolderOption()->isChecked());
    form->saveToFolderOption()->click();
    QVERIFY(form->saveToFolderOption()->isChecked() && !form->saveBesideOriginalOption()->isChecked());
    QVERIFY(form->outputFolderFrame()->isEnabled());
}

void TestMainWindow::emptyStoredFolderIsKept()
{
    // An empty string that is present differs from an absent key: load() keeps it instead of
    // filling in the desktop.
    settingsStore().setValue(common::settings::kOutputFolder, QString());
    const auto form = startWindow();
    QCOMPARE(form->outputFolderEdit()->text(), QString());
    QVERIFY(settingsStore().contains(common::settings::kOutputFolder));
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), QString());
}

void TestMainWindow::emptySampleFolderIsRecordedAgain()
{
    // An empty folder records the empty list, so a later start records again.
    startWindow();
    QVERIFY(settingsStore().contains(common::settings::kSnapshot));
    QCOMPARE(stored(common::settings::kSnapshot).toString(), QString());

    // One empty file in Samples is enough for the next start to record a snapshot that is not
    // empty.
    QFile sample(m_appFolder->filePath(QStringLiteral("Samples/a.odt")));
    QVERIFY(sample.open(QIODevice::WriteOnly));
    sample.close();
    startWindow();
    QVERIFY(!stored(common::settings::kSnapshot).toString().isEmpty());

    // A store that cannot be written from the start holds the record for the session: told
    // once, with no report from either attempt to record.
    settingsStore().remove(common::settings::kSnapshot);
    QVERIFY(QFile::remove(sample.fileName()));
    breakSettingsStore();
    // The guard clears the folder and calls keepForSessionIfUnwritable() when the test leaves,
    // whether it passed or failed.
    const auto restore = qScopeGuard([] {
        QDir(settingsStore().fileName()).removeRecursively();
        common::settings::keepForSessionIfUnwritable();
    });
    m_prompts->shown.clear();
    startWindow();
    QCOMPARE(m_prompts->reportedLines(QStringLiteral("Form1.Form_Load")), QList<int>());
    QCOMPARE(m_prompts->messageTexts().size(), 1);
    // read() returns the empty recorded value rather than its fallback, so the session kept the
    // record even though the file could not be written.
    QCOMPARE(common::settings::read(common::settings::kSnapshot, QStringLiteral("never recorded")), QString());
}

void TestMainWindow::officeCheckComesLast()
{
    settingsStore().setValue(common::settings::kSaveToFolder, QStringLiteral("False"));
    settingsStore().setValue(common::settings::kSaveBesideOriginal, QStringLiteral("True"));
    // Built without startWindow(), so that the hook can be set before load() runs.
    mainwindow::MainWindow form(m_office);
    QString textAtCheck;
    bool frameEnabledAtCheck = true;
    QString titleAtCheck;
    // The hook runs inside the bridge call and captures the window's state at that moment; other
    // calls are ignored.
    m_office->onCall = [&](const QString &call) {
        if (call != QLatin1String("createServiceManager"))
            return;
        textAtCheck = form.outputFolderEdit()->text();
        frameEnabledAtCheck = form.outputFolderFrame()->isEnabled();
        titleAtCheck = form.windowTitle();
    };
    form.load();

    // Exactly one bridge call happens during load(), and by then the folder text, the frame state
    // from the stored pair and the title are already in place.
    QCOMPARE(m_office->callNames(), QStringList{QStringLiteral("createServiceManager")});
    QCOMPARE(textAtCheck, common::apppaths::desktopFolder());
    QCOMPARE(frameEnabledAtCheck, false);
    QCOMPARE(titleAtCheck, common::product::kName);
    QCOMPARE(m_prompts->endProgramRequests, 0);
}

void TestMainWindow::missingOfficeEndsBeforeTheWindowShows()
{
    // Failing the first bridge call drives start-up into its error path; a single No answer is
    // queued for any yes/no prompt.
    m_office->failAt(QStringLiteral("createServiceManager"));
    m_prompts->yesNoAnswers = {false};
    const auto form = startWindow();

    // The end of the program is requested once, one message appears with the error number the test
    // expects at its start, and the window was never made visible.
    QCOMPARE(m_prompts->endProgramRequests, 1);
    QCOMPARE(m_prompts->messages().size(), 1);
    QVERIFY(m_prompts->messages().first().text.startsWith(QLatin1String("Error 214878392")));
    QVERIFY(!form->isVisible());
    // Everything before the check has happened.
    QCOMPARE(form->outputFolderEdit()->text(), common::apppaths::desktopFolder());
}

void TestMainWindow::homePageOpensOnlyOnSeven_data()
{
    // Only a draw of 7 opens the page; the other rows sit just below it, at the bottom of the
    // range and at its top.
    QTest::addColumn<int>("drawn");
    QTest::addColumn<bool>("opens");
    QTest::newRow("1") << 1 << false;
    QTest::newRow("6") << 6 << false;
    QTest::newRow("7") << 7 << true;
    QTest::newRow("100") << 100 << false;
}

void TestMainWindow::homePageOpensOnlyOnSeven()
{
    QFETCH(int, drawn);
    QFETCH(bool, opens);
    mainwindow::setNumberDraw([drawn] { return drawn; });
    startWindow();
    // Either exactly one opened URL, the home page, or none at all.
    QCOMPARE(m_prompts->openedUrls, opens ? QList<QUrl>{QUrl(common::product::kHomePage)} : QList<QUrl>{});

    // The real draw stays within 1..100 and hits 7 about once in a hundred.
    mainwindow::setNumberDraw({});
    // 10000 real draws should give about 100 sevens; the bounds 50 and 170 leave room for chance,
    // while a draw that never or always opens the page fails.
    int sevens = 0;
    for (int i = 0; i < 10000; ++i) {
        // The list is cleared before each call, so size() counts only what that one call opened.
        QList<QUrl> &urls = m_prompts->openedUrls;
        urls.clear();
        mainwindow::openHomePageByChance();
        sevens += int(urls.size());
    }
    QVERIFY2(sevens > 50 && sevens < 170, qPrintable(QString::number(sevens)));
}

void TestMainWindow::skinFileGreysTheWindow()
{
    // Without a skin file the window has no style sheet and white as its window colour, in the
    // group as well.
    const auto plain = startWindow();
    QVERIFY(plain->styleSheet().isEmpty());
    QCOMPARE(plain->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(plain->saveOptionGroup()->palette().color(QPalette::Window), QColor(Qt::white));

    // This file in the application folder is what turns the skin on at the next start.
    copySupportFile(QStringLiteral("x/o.cjs"));
    const auto skinned = startWindow();
    QVERIFY(!skinned->styleSheet().isEmpty());
    // Under the skin, the window, both containers and both options all take the button colour as
    // their window colour.
    const QColor buttonFace = skinned->palette().color(QPalette::Button);
    for (QWidget *widget : {static_cast<QWidget *>(skinned.get()), static_cast<QWidget *>(skinned->saveOptionGroup()),
                            static_cast<QWidget *>(skinned->outputFolderFrame()), static_cast<QWidget *>(skinned->saveToFolderOption()),
                            static_cast<QWidget *>(skinned->saveBesideOriginalOption())})
        QCOMPARE(widget->palette().color(QPalette::Window), buttonFace);
    // Loading the skin reports nothing.
    QVERIFY(m_prompts->reportedLines(QStringLiteral("Form1.Form_Load")).isEmpty());
}

void TestMainWindow::textReadsUnderAnyScheme_data()
{
    // All four pairings of skin and desktop scheme are tried.
    QTest::addColumn<bool>("skinned");
    QTest::addColumn<bool>("dark");
    QTest::newRow("plain, light scheme") << false << false;
    QTest::newRow("plain, dark scheme") << false << true;
    QTest::newRow("skinned, light scheme") << true << false;
    QTest::newRow("skinned, dark scheme") << true << true;
}

// Every text of the window stands out from what it is drawn on, whatever the desktop's scheme.
void TestMainWindow::textReadsUnderAnyScheme()
{
    QFETCH(bool, skinned);
    QFETCH(bool, dark);
    // The guard puts the application palette back even if a check fails, so later tests are not
    // drawn dark.
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    if (dark)
        QApplication::setPalette(darkScheme());
    if (skinned)
        copySupportFile(QStringLiteral("x/o.cjs"));
    const auto form = startWindow();
    // Text is placed in the list and in the field so each measured area has something to read.
    filelist::addEntry(form->fileList(), QStringLiteral("/home/user/Report.odt"));
    form->outputFolderEdit()->setText(QStringLiteral("/home/user/Output/"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The rectangle of the first row, in the list viewport's coordinates, because the viewport is
    // what gets grabbed.
    const QRect row = form->fileList()->visualItemRect(form->fileList()->topLevelItem(0));
    // The radio's indicator width plus 8 pixels is cut from the left so only the label is
    // measured, not the round indicator.
    const int indicator = form->saveToFolderOption()->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) + 8;
    // Each area is inset by a few pixels to skip borders and frames, which would spread brightness
    // on their own.
    const QList<QPair<QString, int>> spreads{
        {QStringLiteral("list row"), brightnessSpread(form->fileList()->viewport(), row.adjusted(2, 1, -2, -1))},
        {QStringLiteral("folder field"), brightnessSpread(form->outputFolderEdit(), form->outputFolderEdit()->rect().adjusted(4, 4, -4, -4))},
        {QStringLiteral("Option1"), brightnessSpread(form->saveOptionGroup(), form->saveToFolderOption()->geometry().adjusted(indicator, 0, 0, 0))},
        {QStringLiteral("Option2"), brightnessSpread(form->saveOptionGroup(), form->saveBesideOriginalOption()->geometry().adjusted(indicator, 0, 0, 0))},
        {QStringLiteral("progress text"),
         brightnessSpread(form->progressBar(), form->progressBar()->rect().adjusted(4, 4, -4, -4))},
    };
    // A spread above 100 out of 255 counts as readable; the failure message names the area and its
    // spread.
    for (const auto &[what, spread] : spreads)
        QVERIFY2(spread > 100, qPrintable(QStringLiteral("%1: %2").arg(what).arg(spread)));
}

void TestMainWindow::damagedCursorFileIsReported()
{
    // A file under the cursor's name that holds plain text instead of a cursor.
    QFile damaged(m_appFolder->filePath(QStringLiteral("HAND-M.CUR")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a cursor");
    damaged.close();

    const auto form = startWindow();
    // load() reports exactly one line under the start-up name and does not stop there.
    QCOMPARE(m_prompts->reportedLines(QStringLiteral("Form1.Form_Load")), QList<int>{104});
    // The rest of start-up went on.
    QCOMPARE(form->outputFolderEdit()->text(), common::apppaths::desktopFolder());
    // The bridge check at the end of start-up still runs once.
    QCOMPARE(m_office->count(QStringLiteral("createServiceManager")), 1);
}

void TestMainWindow::titleCutAtBlanks_data()
{
    // The title is cut back to the last blank, and cut again while still too long; a name with no
    // blank stays whole.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("no blank keeps the whole name") << "Scrivolt" << "Scrivolt";
    QTest::newRow("cut at the last blank") << "Scrivolt Converter 2021" << "Scrivolt Converter";
    // The long row loses its last three words, one cut at a time.
    QTest::newRow("cut again while too long")
        << "Scrivolt Converter For Writer Documents To Portable Files" << "Scrivolt Converter For Writer Documents";
}

void TestMainWindow::titleCutAtBlanks()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(mainwindow::applicationTitleFor(name), title);
}

void TestMainWindow::browseForOutputFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("lastFolderDot");

    // A chosen folder goes to the text box with one trailing separator and is remembered without
    // it; root already ends in one; an empty answer is a cancel and leaves both stored values
    // alone.
    QTest::newRow("folder gets one separator") << "/srv/Out" << "/srv/Out/" << "/srv/Out";
    QTest::newRow("root keeps its own") << "/" << "/" << "/";
    QTest::newRow("non-Latin folder") << "/srv/Выход Ω" << "/srv/Выход Ω/" << "/srv/Выход Ω";
    QTest::newRow("cancel changes nothing") << "" << "/start/" << "/before";
}

void TestMainWindow::browseForOutputFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, text1);
    QFETCH(QString, lastFolderDot);
    // Different start values for the text box and for the last browsed folder show which of the
    // two seeds the browser.
    settingsStore().setValue(common::settings::kOutputFolder, QStringLiteral("/start/"));
    settingsStore().setValue(common::settings::kLastFolderDot, QStringLiteral("/before"));
    const auto form = startWindow();
    // One queued answer for the single folder prompt this test expects.
    m_prompts->folderAnswers = {chosen};

    form->browseButton()->click();

    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().kind, QStringLiteral("folder"));
    QCOMPARE(m_prompts->shown.first().prompt, QStringLiteral("Please select folder:"));
    // The browser starts where it was left, not at the folder in the text box.
    QCOMPARE(m_prompts->shown.first().defaultAnswer, QStringLiteral("/before"));
    // The text box and the stored folder always match after the click, including after a cancel.
    QCOMPARE(form->outputFolderEdit()->text(), text1);
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), text1);
    QCOMPARE(stored(common::settings::kLastFolderDot).toString(), lastFolderDot);
}

void TestMainWindow::folderBrowsersFirstOpenAtTheDesktop()
{
    const auto form = startWindow();
    // Browsers start at the desktop without its trailing separator.
    const QString desktop = common::paths::withoutTrailingSeparator(common::apppaths::desktopFolder());
    // The add-folder button asks for an extension first; the queued odt answer gets it past that
    // prompt to its folder browser.
    m_prompts->inputAnswers = {QStringLiteral("odt")};

    form->browseButton()->click();
    form->addFolderButton()->click();

    // Only folder prompts are collected; on a fresh store both the browse and the add-folder
    // browsers must start at the desktop.
    QStringList startFolders;
    for (const ScriptedPrompts::Shown &shown : m_prompts->shown)
        if (shown.kind == QLatin1String("folder"))
            startFolders << shown.defaultAnswer;
    QCOMPARE(startFolders, (QStringList{desktop, desktop}));
}

// The real dialogs, as the user sees them: the extension prompt and a message with the
// program's Windows-style line breaks show them as line breaks.
void TestMainWindow::promptsShowTheirLineBreaks()
{
    const auto form = startWindow();
    // Dropping the scripted prompts makes the window use the real dialogs.
    m_prompts.reset();
    QStringList labels;
    // Each dialog blocks in its own event loop until it closes, so a 20 ms timer reads the label
    // of whichever modal dialog is active and rejects it.
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        if (auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            labels << input->labelText();
            input->reject();
        } else if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            labels << box->text();
            box->reject();
        }
    });
    answer.start(20);
    form->addFolderButton()->click();
    // Both \r\n and a lone \r must come out as \n in the text shown.
    common::showPlainMessage(form.get(), QStringLiteral("one\r\ntwo\rthree"));
    answer.stop();

    QCOMPARE(labels, (QStringList{QStringLiteral("Enter file extension to load:\n\n(* for all files, txt for all "
                                                 "txt files, doc for all doc files, etc.)"),
                                  QStringLiteral("one\ntwo\nthree")}));
}

void TestMainWindow::optionsStoreThePairAndSwitchTheFolder()
{
    const auto form = startWindow();
    form->outputFolderEdit()->setText(QStringLiteral("/srv/Out/"));

    // Switching to beside-the-original disables the frame together with its edit and button,
    // writes the pair, and leaves the folder text and its stored value alone.
    form->saveBesideOriginalOption()->click();
    QVERIFY(!form->outputFolderFrame()->isEnabled());
    QVERIFY(!form->outputFolderEdit()->isEnabled() && !form->browseButton()->isEnabled());
    QCOMPARE(stored(common::settings::kSaveToFolder).toString(), QStringLiteral("False"));
    QCOMPARE(stored(common::settings::kSaveBesideOriginal).toString(), QStringLiteral("True"));
    QCOMPARE(form->outputFolderEdit()->text(), QStringLiteral("/srv/Out/"));
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), QStringLiteral("/srv/Out/"));

    // Switching back re-enables the frame, flips the pair and keeps the same folder text.
    form->saveToFolderOption()->click();
    QVERIFY(form->outputFolderFrame()->isEnabled());
    QCOMPARE(stored(common::settings::kSaveToFolder).toString(), QStringLiteral("True"));
    QCOMPARE(stored(common::settings::kSaveBesideOriginal).toString(), QStringLiteral("False"));
    QCOMPARE(form->outputFolderEdit()->text(), QStringLiteral("/srv/Out/"));
}

void TestMainWindow::typingStoresEveryChange()
{
    const auto form = startWindow();
    QStringList seen;
    // Connected after load(), so at each textChanged it runs after any handler the window
    // connected earlier, and sees the store once that handler has written.
    connect(form->outputFolderEdit(), &QLineEdit::textChanged, form.get(),
            [&] { seen << stored(common::settings::kOutputFolder).toString(); });
    // clear() emits once with the empty text, then each typed key emits again.
    form->outputFolderEdit()->clear();
    QTest::keyClicks(form->outputFolderEdit(), QStringLiteral("/o"));
    // Every intermediate text is stored as it appears, and the last one stays.
    QCOMPARE(seen, (QStringList{QString(), QStringLiteral("/"), QStringLiteral("/o")}));
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), QStringLiteral("/o"));
}

void TestMainWindow::unwritableStoreIsToldOnceAndWorkGoesOn()
{
    const auto form = startWindow();
    // Broken after start-up, so load() wrote normally and only the later writes fail.
    breakSettingsStore();
    m_prompts->shown.clear();

    // Three keystrokes and one click touch three settings; the text box fails three times but is
    // reported once.
    QTest::keyClicks(form->outputFolderEdit(), QStringLiteral("abc"));
    form->saveBesideOriginalOption()->click();

    QVERIFY(form->outputFolderEdit()->text().endsWith(QLatin1String("abc")));
    QVERIFY(!form->outputFolderFrame()->isEnabled());
    // One message per setting that could not be kept, not one per keystroke.
    const QStringList texts = m_prompts->messageTexts();
    QCOMPARE(texts.size(), 3);
    // The messages follow the order in which each setting first failed: the text box, then the two
    // options.
    QVERIFY(texts.at(0).contains(QLatin1String("\"Text1\"")));
    QVERIFY(texts.at(1).contains(QLatin1String("\"Option1\"")));
    QVERIFY(texts.at(2).contains(QLatin1String("\"Option2\"")));
    // Every message carries the application title and no icon.
    for (const common::MessageRequest &message : m_prompts->messages()) {
        QCOMPARE(message.title, common::applicationTitle());
        QCOMPARE(message.icon, common::MessageRequest::Icon::None);
    }
    QCOMPARE(m_prompts->endProgramRequests, 0);

    // Once the store can be written again, changes are kept again.
    QDir(settingsStore().fileName()).removeRecursively();
    QTest::keyClicks(form->outputFolderEdit(), QStringLiteral("d"));
    QCOMPARE(stored(common::settings::kOutputFolder).toString(), form->outputFolderEdit()->text());
}

void TestMainWindow::storeUnwritableFromTheStartKeepsChoicesForTheSession()
{
    // Broken before load(), unlike the test above.
    breakSettingsStore();
    const auto restore = qScopeGuard([] {
        QDir(settingsStore().fileName()).removeRecursively();
        common::settings::keepForSessionIfUnwritable();
    });
    const auto form = startWindow();
    // Told once, with the file and the system's reason.
    QCOMPARE(m_prompts->messageTexts().size(), 1);
    const QString notice = m_prompts->messageTexts().constFirst();
    // The notice names the settings file and gives the system's reason for writing to a directory.
    QVERIFY2(notice.contains(settingsStore().fileName()) && notice.contains(QLatin1String("Is a directory")),
             qPrintable(notice));

    form->outputFolderEdit()->clear();
    QTest::keyClicks(form->outputFolderEdit(), QStringLiteral("/o"));
    form->saveBesideOriginalOption()->click();
    // Later failed writes add no message, yet read() returns what was set during the session, even
    // with a fallback of 0.
    QCOMPARE(m_prompts->messageTexts().size(), 1);
    QCOMPARE(common::settings::read(common::settings::kOutputFolder, QString()), QStringLiteral("/o"));
    QCOMPARE(common::settings::read(common::settings::kSaveBesideOriginal, 0), QStringLiteral("True"));
    // The click's handler ran in full despite the failed write.
    QVERIFY(!form->outputFolderFrame()->isEnabled());
}

QPoint TestMainWindow::pointIn(QWidget *widget, QPoint local) const
{
    // Only x is checked, so any negative x is treated as the (-1, -1) centre sentinel.
    if (local.x() < 0)
        local = widget->rect().center();
    // Window coordinates, which is what QTest::mouseMove on the window expects.
    return widget->mapTo(widget->window(), local);
}

void TestMainWindow::moveMouseTo(QWidget *widget, QPoint local)
{
    // Two moves, so that an event arrives even when the pointer is already there.
    QWidget *window = widget->window();
    const QPoint target = pointIn(widget, local);
    // The pointer lands one pixel off first, then on the target.
    QTest::mouseMove(window, target + QPoint(1, 1));
    QTest::mouseMove(window, target);
}

void TestMainWindow::hoverRules_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPoint>("local"); // (-1, -1): the middle of the control
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    // Every listed button turns the pointer from 0 to 99.
    const QPoint middle(-1, -1);
    for (const char *button : {"PushButton1", "PushButton4", "PushButton2", "PushButton8", "PushButton9", "PushButton3"})
        QTest::newRow(button) << QString::fromLatin1(button) << middle << 0 << 99;
    // The background and the two frames, touched at small insets, turn 99 back to 0; (-2, -2)
    // marks a point 6 pixels in from the frame's bottom-right corner, worked out once its size is
    // known.
    QTest::newRow("Form1 background") << "Form1" << QPoint(3, 3) << 99 << 0;
    QTest::newRow("Frame3") << "Frame3" << QPoint(-2, -2) << 99 << 0;
    QTest::newRow("Frame4") << "Frame4" << QPoint(4, 4) << 99 << 0;
    QTest::newRow("Text1") << "Text1" << middle << 99 << 0;
    QTest::newRow("ListView1") << "ListView1" << middle << 99 << 0;
    // Controls without a rule leave whatever pointer was already set.
    QTest::newRow("Option1 leaves the hand") << "Option1" << QPoint(10, 8) << 99 << 99;
    QTest::newRow("Option2 leaves the arrow") << "Option2" << QPoint(10, 8) << 0 << 0;
    QTest::newRow("ProgressBar1 leaves the hand") << "ProgressBar1" << middle << 99 << 99;
}

void TestMainWindow::hoverRules()
{
    QFETCH(QString, control);
    QFETCH(QPoint, local);
    QFETCH(int, before);
    QFETCH(int, after);
    // With the cursor file present, a pointer of 99 shows as a bitmap cursor.
    copySupportFile(QStringLiteral("HAND-M.CUR"));
    const auto form = startWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Controls are looked up by object name; Form1 is the window itself.
    QWidget *widget = control == QLatin1String("Form1") ? form.get() : form->findChild<QWidget *>(control);
    QVERIFY(widget);
    if (local.x() == -2)
        local = QPoint(widget->width() - 6, widget->height() - 6);

    // The pointer is set before the move so the row's before value is the starting state.
    form->setMousePointer(before);
    moveMouseTo(widget, local);
    QCOMPARE(form->mousePointer(), after);

    // The cursor is checked on the widget actually under the point, or on the window if there is
    // none: 99 must show the bitmap with its hot spot at (6, 0), and 0 the arrow.
    QWidget *under = form->childAt(pointIn(widget, local));
    QWidget *shown = under ? under : form.get();
    QCOMPARE(shown->cursor().shape(), after == 99 ? Qt::BitmapCursor : Qt::ArrowCursor);
    if (after == 99)
        QCOMPARE(shown->cursor().hotSpot(), QPoint(6, 0));
}

void TestMainWindow::hoverMovesBetweenControls()
{
    copySupportFile(QStringLiteral("HAND-M.CUR"));
    const auto form = startWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // Entering a button gives 99 and the bare background gives 0 again; the same happens between
    // the folder frame and its button.
    moveMouseTo(form->exportButton());
    QCOMPARE(form->mousePointer(), 99);
    moveMouseTo(form.get(), QPoint(3, 3));
    QCOMPARE(form->mousePointer(), 0);

    moveMouseTo(form->browseButton());
    QCOMPARE(form->mousePointer(), 99);
    moveMouseTo(form->outputFolderFrame(), QPoint(4, 4));
    QCOMPARE(form->mousePointer(), 0);
    moveMouseTo(form->browseButton());
    QCOMPARE(form->mousePointer(), 99);

    // From a button straight onto a control without a rule: the hand stays.
    moveMouseTo(form->progressBar());
    QCOMPARE(form->mousePointer(), 99);

    // "..." cannot be pressed while the folder is switched off: no hand there.
    form->saveBesideOriginalOption()->click();
    moveMouseTo(form->browseButton());
    QCOMPARE(form->mousePointer(), 0);
    // With the folder switched back on, the hand returns over "...".
    form->saveToFolderOption()->click();
    moveMouseTo(form->browseButton());
    QCOMPARE(form->mousePointer(), 99);
}

void TestMainWindow::hourglassStaysEverywhereWhileBusy()
{
    copySupportFile(QStringLiteral("HAND-M.CUR"));
    const auto form = startWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // While the hourglass is set, hovering any control must not replace it.
    form->setMousePointer(mainwindow::MainWindow::PointerHourglass);

    const QList<QWidget *> controls{form->addFilesButton(), form->addFolderButton(), form->exportButton(), form->clearListButton(),
                                    form->samplesButton(), form->browseButton(), form->saveOptionGroup(), form->outputFolderFrame(), form->outputFolderEdit(),
                                    form->fileList(), form->saveToFolderOption(), form->saveBesideOriginalOption(), form->progressBar()};
    // Every control keeps the pointer value, and the widget under its centre shows the wait
    // cursor; a failure names that widget.
    for (QWidget *control : controls) {
        moveMouseTo(control);
        QCOMPARE(form->mousePointer(), int(mainwindow::MainWindow::PointerHourglass));
        QWidget *under = form->childAt(pointIn(control));
        QVERIFY(under);
        QVERIFY2(under->cursor().shape() == Qt::WaitCursor, qPrintable(under->objectName()));
    }
    // The list's viewport, where its rows are drawn, carries the wait cursor too, and so does the
    // window.
    QCOMPARE(form->fileList()->viewport()->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(form->cursor().shape(), Qt::WaitCursor);

    // Going back to the default pointer puts the arrow back on the edit and on the list's
    // viewport.
    form->setMousePointer(mainwindow::MainWindow::PointerDefault);
    QCOMPARE(form->outputFolderEdit()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(form->fileList()->viewport()->cursor().shape(), Qt::ArrowCursor);
}

void TestMainWindow::handIsTheArrowWithoutCursorFile()
{
    const auto form = startWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Without the cursor file the pointer value still becomes 99, but the shown cursor is the
    // plain arrow and start-up reports nothing.
    moveMouseTo(form->addFilesButton());
    QCOMPARE(form->mousePointer(), 99);
    QCOMPARE(form->addFilesButton()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(m_prompts->reportedLines(QStringLiteral("Form1.Form_Load")).isEmpty());
}

void TestMainWindow::progressShowsNamesAsTheyAre_data()
{
    // Names holding % sequences, which QProgressBar's format would replace with numbers if it
    // passed them through.
    QTest::addColumn<QString>("name");
    QTest::newRow("percent before a letter") << QStringLiteral("50%more.odt");
    QTest::newRow("every number the bar knows") << QStringLiteral("%p %v %m.odt");
    QTest::newRow("percent at the end") << QStringLiteral("100%.odt");
}

// What the bar shows, not only what it was given.
void TestMainWindow::progressShowsNamesAsTheyAre()
{
    QFETCH(QString, name);
    const auto form = startWindow();
    form->saveBesideOriginalOption()->click();
    filelist::addEntry(form->fileList(), m_appFolder->filePath(name));
    QStringList shown;
    // The hook reads the bar's text while the export call is in progress.
    m_office->onCall = [&](const QString &call) {
        if (call == QLatin1String("exportPdf"))
            shown << form->progressBar()->text();
    };
    form->startExport();
    // During the export the name shows literally after the prefix; afterwards the bar returns to
    // its idle text.
    QCOMPARE(shown, QStringList{QStringLiteral("Processing: ") + name});
    QCOMPARE(form->progressBar()->text(), QStringLiteral("Progress Bar"));
}

// A name longer than the bar keeps both "Processing: " and its own end in sight on screen;
// the bar's text itself stays whole.
void TestMainWindow::longNameIsShortenedInTheMiddle()
{
    const auto form = startWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->saveBesideOriginalOption()->click();
    // 60 x's plus a phrase make the name much wider than the bar.
    const QString name = QString(60, QLatin1Char('x')) + QStringLiteral(" the annual report with all its appendices.odt");
    filelist::addEntry(form->fileList(), m_appFolder->filePath(name));
    // The window's bar is cast to PlainProgressBar for shownText(), which is the text as painted
    // after shortening.
    const auto *bar = static_cast<const mainwindow::PlainProgressBar *>(form->progressBar());
    QString whole;
    QString shown;
    m_office->onCall = [&](const QString &call) {
        if (call == QLatin1String("exportPdf")) {
            whole = bar->text();
            shown = bar->shownText();
        }
    };
    form->startExport();
    QCOMPARE(whole, QStringLiteral("Processing: ") + name);
    QVERIFY2(shown.startsWith(QStringLiteral("Processing: ")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("appendices.odt")), qPrintable(shown));
    // U+2026 is the ellipsis that marks where the middle was cut.
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    // The shortened text fits within the bar's width in its own font.
    QVERIFY(bar->fontMetrics().horizontalAdvance(shown) <= bar->width());
}

void TestMainWindow::enterPressesTheFocusedButton()
{
    const auto form = startWindow();
    filelist::addEntry(form->fileList(), QStringLiteral("/docs/a.odt"));
    // Return on the focused clear button empties the list; QTRY retries until the press has gone
    // through the event loop.
    QTest::keyClick(form->clearListButton(), Qt::Key_Return);
    QTRY_COMPARE(filelist::count(form->fileList()), 0);

    // The keypad Enter key on the focused radio button also counts as a press.
    QTest::keyClick(form->saveBesideOriginalOption(), Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_VERIFY(form->saveBesideOriginalOption()->isChecked());
    // Its handler ran, as for a click.
    QVERIFY(!form->outputFolderFrame()->isEnabled());
    QCOMPARE(stored(common::settings::kSaveBesideOriginal).toString(), QStringLiteral("True"));
}

void TestMainWindow::tabFollowsTheLayout()
{
    const auto form = startWindow();
    // The expected focus order, from the list through the buttons and options to export.
    const QList<QWidget *> expected{form->fileList(), form->addFilesButton(), form->addFolderButton(), form->clearListButton(),
                                    form->samplesButton(), form->saveToFolderOption(),   form->outputFolderEdit(),       form->browseButton(),
                                    form->saveBesideOriginalOption(),     form->exportButton()};
    QList<QWidget *> order;
    QWidget *widget = form->fileList();
    // The loop walks the whole focus chain from the list back round to it, keeping only the
    // expected widgets in the order met, so other widgets in the chain are ignored.
    do {
        if (expected.contains(widget))
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != form->fileList());
    QCOMPARE(order, expected);
    // The progress bar takes no focus at all, so Tab never stops on it.
    QCOMPARE(form->progressBar()->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
