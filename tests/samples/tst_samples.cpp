/*
 * Tests the sample-file feature end to end: a start-up records the files in the application's
 * Samples folder into the "Snapshot" setting as scrambled text, and MainWindow::loadSamples later
 * appends the recorded files that still exist to the file list, then asks whether to open the
 * folder. Each test starts from an empty settings store and a fresh temporary application folder
 * with an empty Samples subfolder. Each test also gets scripted prompts and a main window over a
 * fake office bridge, and cleanup takes these down in reverse order. The last group checks that
 * scrambleText and unscrambleText reverse each other exactly for any key that is not empty.
 */
#include "common/app_paths.h"
#include "common/app_title.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "common/product.h"
#include "common/settings.h"
#include "filelist/file_list.h"
#include "folderwalk/folder_walk.h"
#include "mainwindow/main_window.h"
#include "mainwindow/start_up.h"
#include "samples/sample_files.h"
#include "support/fake_office_bridge.h"
#include "support/list_rows.h"
#include "support/scripted_prompts.h"
#include "support/settings_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// The tests compare this exact text with what loadSamples shows, so any change to the wording in
// the program must be copied here.
const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that you "
    "can view them before working with them)?");

} // namespace

class TestSamples : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordedSamplesLoadInListingOrder();
    void yesOpensTheSampleFolder();
    void secondPressAddsNoDuplicates();
    void deletedSampleIsSkipped();
    void laterFileIsNeverOffered();
    void otherLetterCaseIsNoDuplicate();
    void nothingRecordedStillAsks_data();
    void nothingRecordedStillAsks();
    void damagedRecordIsReported();
    void nonLatinPathsSurviveTheStore();

    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambledTextHidesThePaths();

private:
    void makeSamples(const QStringList &names);
    QString samplePath(const QString &name) const;
    // Start-up as the program runs it: records while "Snapshot" is empty.
    void startProgram();

    // Holds the application folder; replaced in every init, so samples never carry over between
    // tests.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<mainwindow::MainWindow> m_form;
};

void TestSamples::initTestCase()
{
    // Qt then points standard locations at test folders, so a run never touches the user's real
    // ones.
    QStandardPaths::setTestModeEnabled(true);
}

void TestSamples::init()
{
    // Clearing first means a Snapshot left by an earlier test cannot be loaded here.
    settingsStore().clear();
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    QVERIFY(QDir(m_appFolder->path()).mkpath(QStringLiteral("Samples")));
    common::apppaths::setApplicationFolder(m_appFolder->path());
    m_prompts = std::make_unique<ScriptedPrompts>();
    // A fixed draw makes every run take the same path through the window's code.
    mainwindow::setNumberDraw([] { return 1; });
    // This window is the one the tests press; startProgram builds its own separate window for
    // start-up.
    m_form = std::make_unique<mainwindow::MainWindow>(std::make_shared<FakeOfficeBridge>());
}

void TestSamples::cleanup()
{
    // The window goes first, before the hooks and folder it was built with are reset.
    m_form.reset();
    mainwindow::setNumberDraw({});
    common::apppaths::setApplicationFolder({});
    m_prompts.reset();
    settingsStore().clear();
}

void TestSamples::makeSamples(const QStringList &names)
{
    for (const QString &name : names) {
        QFile file(samplePath(name));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        file.write("sample");
    }
}

QString TestSamples::samplePath(const QString &name) const
{
    return m_appFolder->path() + QStringLiteral("/Samples/") + name;
}

void TestSamples::startProgram()
{
    // A throwaway window is enough: only load() matters, and it records the samples while Snapshot
    // is still empty.
    mainwindow::MainWindow starting(std::make_shared<FakeOfficeBridge>());
    starting.load();
}

// The entry added by hand stays first and the samples follow in the order folderwalk::listFiles
// gives, so 3 rows means both samples were added after it. With no scripted answer the question is
// declined, so no folder is opened.
void TestSamples::recordedSamplesLoadInListingOrder()
{
    makeSamples({QStringLiteral("a.odt"), QStringLiteral("b.odt")});
    startProgram();
    filelist::addEntry(m_form->fileList(), QStringLiteral("/home/u/mine.odt"));

    m_form->loadSamples();

    QStringList expected{QStringLiteral("/home/u/mine.odt")};
    for (const QString &name :
         folderwalk::listFiles(m_appFolder->path() + QStringLiteral("/Samples"), QStringLiteral("*.*")))
        expected << samplePath(name);
    QCOMPARE(expected.size(), 3);
    QCOMPARE(rowTexts(m_form->fileList()), expected);
    QCOMPARE(m_prompts->messages().size(), 1);
    const common::MessageRequest question = m_prompts->messages().first();
    QCOMPARE(question.text, kQuestion);
    QCOMPARE(question.title, common::applicationTitle());
    QCOMPARE(question.buttons, common::MessageRequest::Buttons::YesNo);
    QCOMPARE(question.icon, common::MessageRequest::Icon::None);
    QVERIFY(m_prompts->openedUrls.isEmpty());
}

void TestSamples::yesOpensTheSampleFolder()
{
    makeSamples({QStringLiteral("a.odt")});
    samples::recordSampleFiles();
    m_prompts->yesNoAnswers = {true};
    m_form->loadSamples();
    // The folder is opened as a local-file URL ending in a slash.
    QCOMPARE(m_prompts->openedUrls, QList<QUrl>{QUrl::fromLocalFile(m_appFolder->path() + QStringLiteral("/Samples/"))});
}

void TestSamples::secondPressAddsNoDuplicates()
{
    makeSamples({QStringLiteral("a.odt"), QStringLiteral("b.odt")});
    samples::recordSampleFiles();
    m_form->loadSamples();
    const QStringList afterFirst = rowTexts(m_form->fileList());
    m_form->loadSamples();
    QCOMPARE(rowTexts(m_form->fileList()), afterFirst);
    // Rows stay the same after the second press, but the question is asked again each time.
    QCOMPARE(m_prompts->messageTexts(), (QStringList{kQuestion, kQuestion}));
}

void TestSamples::deletedSampleIsSkipped()
{
    makeSamples({QStringLiteral("a.odt"), QStringLiteral("b.odt")});
    samples::recordSampleFiles();
    // The file is removed after recording, so loadSamples has to check that each recorded file
    // still exists.
    QVERIFY(QFile::remove(samplePath(QStringLiteral("a.odt"))));
    m_form->loadSamples();
    QCOMPARE(rowTexts(m_form->fileList()), QStringList{samplePath(QStringLiteral("b.odt"))});
    QCOMPARE(m_prompts->messageTexts(), QStringList{kQuestion});
}

void TestSamples::laterFileIsNeverOffered()
{
    makeSamples({QStringLiteral("a.odt")});
    // The first start-up records only a.odt; the second finds Snapshot already set and records
    // nothing, so c.odt never reaches the list.
    startProgram();
    makeSamples({QStringLiteral("c.odt")});
    startProgram();
    m_form->loadSamples();
    QCOMPARE(rowTexts(m_form->fileList()), QStringList{samplePath(QStringLiteral("a.odt"))});
}

void TestSamples::otherLetterCaseIsNoDuplicate()
{
    makeSamples({QStringLiteral("a.odt")});
    samples::recordSampleFiles();
    // This path differs from the sample only in letter case; the expected rows hold both, so the
    // duplicate check compares case-sensitively.
    const QString upper = m_appFolder->path() + QStringLiteral("/SAMPLES/A.ODT");
    filelist::addEntry(m_form->fileList(), upper);
    m_form->loadSamples();
    QCOMPARE(rowTexts(m_form->fileList()), (QStringList{upper, samplePath(QStringLiteral("a.odt"))}));
}

void TestSamples::nothingRecordedStillAsks_data()
{
    QTest::addColumn<bool>("recordEmptyFolder");
    QTest::newRow("setting never written") << false;
    QTest::newRow("empty sample folder") << true;
}

void TestSamples::nothingRecordedStillAsks()
{
    QFETCH(bool, recordEmptyFolder);
    if (recordEmptyFolder) {
        samples::recordSampleFiles();
        // Recording an empty folder stores an empty string, which loads the same as a setting
        // never written: no rows, but the question still comes.
        QCOMPARE(settingsStore().value(common::settings::kSnapshot).toString(), QString());
    }
    m_form->loadSamples();
    QCOMPARE(filelist::count(m_form->fileList()), 0);
    QCOMPARE(m_prompts->messageTexts(), QStringList{kQuestion});
}

void TestSamples::damagedRecordIsReported()
{
    makeSamples({QStringLiteral("a.odt")});
    // This value was never made by scrambleText, so unscrambling it fails; the failure is shown as
    // an error report and nothing is added.
    settingsStore().setValue(common::settings::kSnapshot, QStringLiteral("Ω not made by the program"));
    m_form->loadSamples();

    QCOMPARE(filelist::count(m_form->fileList()), 0);
    QCOMPARE(m_prompts->messages().size(), 1);
    const common::MessageRequest report = m_prompts->messages().first();
    QCOMPARE(report.title, common::kErrorReportTitle);
    QVERIFY(report.text.contains(QLatin1String("in Vellumrun2021/08/31.Form1.PushButton9_Click at line 100")));
}

void TestSamples::nonLatinPathsSurviveTheStore()
{
    // The program itself may live in a folder with any name.
    QTemporaryDir parent;
    // The folder name mixes Cyrillic, an en dash and Chinese, so the stored paths cannot be plain
    // ASCII.
    const QString appFolder = parent.path() + QStringLiteral("/Программа – 程序");
    QVERIFY(QDir().mkpath(appFolder + QStringLiteral("/Samples")));
    common::apppaths::setApplicationFolder(appFolder);
    const QStringList names{QStringLiteral("Ελληνικά.odt"), QStringLiteral("Résumé «final».odt"),
                            QStringLiteral("報告 | 2026.odt"), QStringLiteral("emoji 📄.odt")};
    QStringList expected;
    for (const QString &name : names) {
        QFile file(appFolder + QStringLiteral("/Samples/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // fileName() returns the path exactly as built, which is the form rowTexts reports.
        expected << file.fileName();
    }
    samples::recordSampleFiles();
    m_form->loadSamples();

    QStringList loaded = rowTexts(m_form->fileList());
    // A '|' in a name splits the record: that sample is lost, but nothing else is.
    expected.removeAt(2);
    // Only the set of rows is compared here, so both lists are sorted first.
    loaded.sort();
    expected.sort();
    QCOMPARE(loaded, expected);
}

void TestSamples::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    // Codes run from 1, not 0, matching the 1–255 range the scrambled text is checked against.
    QString everyCode;
    for (int code = 1; code <= 255; ++code)
        everyCode.append(QChar(code));
    QTest::newRow("codes 1-255, program key") << everyCode << common::product::kSampleListKey;
    QTest::newRow("codes 1-255, one-letter key") << everyCode << QStringLiteral("\xff");
    QTest::newRow("codes 1-255, non-Latin key") << everyCode << QStringLiteral("ключ");
    QTest::newRow("non-Latin path") << QStringLiteral("/home/Σοφία/Документы/報告 2026.odt|/srv/ä.odt")
                                    << common::product::kSampleListKey;
    // 40000 characters is past the largest 16-bit signed count.
    QTest::newRow("longer than 32767 characters")
        << QString(40000, QLatin1Char('x')) << common::product::kSampleListKey;
    QTest::newRow("empty") << QString() << common::product::kSampleListKey;
}

void TestSamples::scrambleRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    const QString scrambled = samples::scrambleText(text, key);
    // One scrambled character per UTF-8 byte: for example "ä" is two UTF-8 bytes and so scrambles
    // to two characters.
    QCOMPARE(scrambled.size(), text.toUtf8().size());
    for (const QChar c : scrambled)
        QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
    QCOMPARE(samples::unscrambleText(scrambled, key), text);

    // Every byte value on its own as well, so that no single value is lost in the wrap.
    if (text.size() == 255) {
        for (int code = 1; code <= 255; ++code) {
            const QString one(QChar{code});
            QCOMPARE(samples::unscrambleText(samples::scrambleText(one, key), key), one);
        }
    }
}

void TestSamples::scrambledTextHidesThePaths()
{
    makeSamples({QStringLiteral("a.odt"), QStringLiteral("b.odt")});
    samples::recordSampleFiles();
    const QString stored = settingsStore().value(common::settings::kSnapshot).toString();
    // The stored text must not show the folder name as plain text.
    QVERIFY(!stored.contains(QLatin1String("Samples")));
    const QStringList recorded =
        samples::unscrambleText(stored, common::product::kSampleListKey).split(QLatin1Char('|'));
    QCOMPARE(recorded.size(), 2);
    QVERIFY(recorded.contains(samplePath(QStringLiteral("a.odt"))));
    // An empty key is refused with a Failure rather than producing any text.
    QVERIFY_THROWS_EXCEPTION(common::Failure, samples::scrambleText(QStringLiteral("x"), QString()));
}

QTEST_MAIN(TestSamples)
#include "tst_samples.moc"
