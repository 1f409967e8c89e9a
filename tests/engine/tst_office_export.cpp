/*
 * Drives the main window's PDF export end to end against a real office process, then checks the
 * files and messages it leaves behind. Each test builds a form around a bridge and fills its file
 * list with generated documents. The bridge is the shared LibreOfficeBridge, a WorkAheadBridge
 * that pairs it with a second office, or an InterceptingBridge that lets the test kill or stop the
 * office just before a chosen call. The test then picks where PDFs go and calls startExport.
 * Messages and reported values come back through ScriptedPrompts and are compared together with
 * each PDF's page count and word and the files left in the folders. The shared office and its
 * profiles folder last the whole test case, while init gives every test a fresh folder and
 * recorder.
 */
#include "common/app_title.h"
#include "common/product.h"
#include "common/shell.h"
#include "engine/office_check.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "office/libreoffice_bridge.h"
#include "office/work_ahead_bridge.h"
#include "support/office_documents.h"
#include "support/processes.h"
#include "support/scoped_tmpfs.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <pwd.h>
#include <unistd.h>

using engine::ObjectRef;
using office::LibreOfficeBridge;

namespace {

// Passes every call on to the real office, and lets a test act just before one.
class InterceptingBridge : public engine::OfficeBridge
{
public:
    // Shares ownership of the real bridge, so the office lives as long as either the test or the
    // form holds this wrapper.
    explicit InterceptingBridge(std::shared_ptr<LibreOfficeBridge> office) : real(std::move(office)) {}

    // Public so a test can read officeProcessGroup of the very office that the form drives through
    // this wrapper.
    std::shared_ptr<LibreOfficeBridge> real;
    // Gets the call's name before each forwarded call. Tests install it after building the form
    // and may kill or stop the office group from it, so the real call that follows meets a dead or
    // frozen process.
    std::function<void(const QString &call)> before;

    ObjectRef createServiceManager() override
    {
        notify("createServiceManager");
        return real->createServiceManager();
    }
    ObjectRef createInstance(const ObjectRef &sm, const QString &name) override
    {
        notify("createInstance");
        return real->createInstance(sm, name);
    }
    ObjectRef getCurrentController(const ObjectRef &document) override
    {
        notify("getCurrentController");
        return real->getCurrentController(document);
    }
    ObjectRef getFrame(const ObjectRef &controller) override
    {
        notify("getFrame");
        return real->getFrame(controller);
    }
    ObjectRef loadDocument(const ObjectRef &desktop, const QString &path) override
    {
        notify("loadDocument");
        return real->loadDocument(desktop, path);
    }
    // The hook fires after the document was loaded but before the real export starts, so a kill
    // here costs that document's export and not its load.
    engine::ExportResult exportPdf(const ObjectRef &document, const engine::PdfExport &pdf) override
    {
        notify("exportPdf");
        return real->exportPdf(document, pdf);
    }
    void closeDocument(const ObjectRef &document) override
    {
        notify("closeDocument");
        real->closeDocument(document);
    }

private:
    // While no hook is set, every call goes through unchanged.
    void notify(const char *call)
    {
        if (before)
            before(QString::fromLatin1(call));
    }
};

// A document to generate. verifyPdf later looks for word in its PDF's text and compares the PDF's
// page count with pages.
struct SourceDocument
{
    QString name;
    QString word;
    int pages;
};

// Names with spaces, '#', '%', a comma and non-ASCII letters, which all have to survive the path
// and URL handling. The page counts differ, so a PDF made from the wrong source fails the page
// check.
const QList<SourceDocument> kDocuments{
    {"plain.odt", "Plainword", 1},
    {"with spaces in it.odt", "Spacedword", 3},
    {"hash #1.odt", "Hashword", 2},
    {"50% off.odt", "Percentword", 2},
    {"Grüße, čaj.odt", "Unicodeword", 4},
};

// What the office leaves in a folder when it is stopped while it works: lock files, its
// temporary files, and our temporary PDFs.
QStringList leftoversIn(const QString &folder)
{
    // Hidden and System are needed because the office's lock files begin with a dot. An empty
    // result means the folder holds none of the three kinds.
    return QDir(folder).entryList({".~lock*", "lu*.tmp", "*.part"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Gives an empty array if the file cannot be opened, so a missing target fails its comparison
// instead of stopping the test.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Written to a target before a run. Comparing the target with it afterwards proves that a failed
// export left the earlier file as it was.
const QByteArray kEarlierPdf("%PDF-1.4\n% from an earlier run\n%%EOF\n");

} // namespace

class TestOfficeExport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, init and cleanup around every test function and every data
    // row, and cleanupTestCase at the end.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Each _data function adds rows whose columns the matching test reads with QFETCH, and the
    // test then runs once per row.
    void exportsDocumentsWithUnusualNames_data();
    void exportsDocumentsWithUnusualNames();
    void damagedDocumentCostsOnlyItself_data();
    void damagedDocumentCostsOnlyItself();
    void secondOfficeThatDoesNotStartLeavesTheRunToTheFirst();
    void lockFileLeftByAnOfficeDoesNotBlock_data();
    void lockFileLeftByAnOfficeDoesNotBlock();
    void documentOpenInAnotherOfficeExports();
    void killedOfficeCostsOneDocument();
    void killDuringALargeExportLeavesNoPieceOfAPdf();
    void fullFileSystemKeepsTheEarlierPdf_data();
    void fullFileSystemKeepsTheEarlierPdf();
    void targetsThatMayNotBeWrittenAreReportedAtLine154();
    void readOnlyFolderIsReportedOncePerDocument_data();
    void readOnlyFolderIsReportedOncePerDocument();
    void stoppedOfficeCostsOneDocumentAfterTheLimit();
    void noOfficeOutlivesTheBridge();
    void startsWithANewProfile();
    void presenceCheckStartsTheOfficeAndKeepsItUp();
    void presenceCheckWithoutOfficeEndsTheProgram();
    void presenceCheckTellsWhyTheOfficeDidNotStart();

private:
    // Returns an empty string when the document cannot be written. Some callers pass the result
    // straight to addEntry without checking it.
    QString makeDocument(const QString &folder, const SourceDocument &document);
    std::unique_ptr<mainwindow::MainWindow> makeForm(std::shared_ptr<engine::OfficeBridge> bridge);
    // The shared office, alone or with a second one (started already) working ahead.
    std::shared_ptr<engine::OfficeBridge> office(bool secondOffice);
    // Whether the second office of the last office(true) made any of the run's PDFs.
    void verifySecondOfficeWorked(bool secondOffice);
    void verifyPdf(const QString &pdf, const SourceDocument &document);

    // One office for the whole test case, with its profile in the "shared" folder under
    // m_profiles. Tests reuse it, so it starts only once.
    std::shared_ptr<LibreOfficeBridge> m_shared;
    // Holds the result of the last office(true), so that verifySecondOfficeWorked can ask how many
    // PDFs the second office made.
    std::shared_ptr<office::WorkAheadBridge> m_workingAhead;
    // Parent of the profile folders "shared", "second" and "never", kept apart from m_dir so
    // profiles survive from one test to the next.
    QTemporaryDir m_profiles;
    // Made anew in init and removed in cleanup, so the sources, locks and PDFs of one test never
    // reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Made anew per test, so messageTexts and reportedLines hold only what this test's run showed.
    std::unique_ptr<ScriptedPrompts> m_prompts;
};

void TestOfficeExport::initTestCase()
{
    office::prepareProcess();
    // Qt's test mode points QStandardPaths to test locations, so the run does not touch the user's
    // real settings folders.
    QStandardPaths::setTestModeEnabled(true);
    common::setApplicationTitle(common::product::kName);
    QVERIFY(m_profiles.isValid());
    office::LibreOfficeOptions options;
    options.profileFolder = m_profiles.filePath("shared");
    // The shared office gets a profile of its own, apart from the second office's and from the
    // per-test ones.
    m_shared = std::make_shared<LibreOfficeBridge>(options);
}

void TestOfficeExport::cleanupTestCase()
{
    // The work-ahead bridge holds m_shared, so it is dropped first, before the shared office
    // itself.
    m_workingAhead.reset();
    m_shared.reset();
}

std::shared_ptr<engine::OfficeBridge> TestOfficeExport::office(bool secondOffice)
{
    // Dropped on every call, so a one-office row gets m_shared alone and no earlier row's pairing.
    m_workingAhead.reset();
    if (!secondOffice)
        return m_shared;
    office::LibreOfficeOptions options;
    // A separate profile folder keeps the second office from using the first one's user
    // installation.
    options.profileFolder = m_profiles.filePath("second");
    auto second = std::make_shared<LibreOfficeBridge>(options);
    // Started before the run, so that it takes its part of even a short list.
    second->createServiceManager();
    m_workingAhead = std::make_shared<office::WorkAheadBridge>(m_shared, second);
    return m_workingAhead;
}

// Checked only on rows with a second office. A count of zero would mean the whole list went
// through the first office, so the row tested nothing new.
void TestOfficeExport::verifySecondOfficeWorked(bool secondOffice)
{
    if (secondOffice)
        QVERIFY(m_workingAhead->documentsFromSecondOffice() > 0);
}

void TestOfficeExport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prompts = std::make_unique<ScriptedPrompts>();
}

void TestOfficeExport::cleanup()
{
    m_prompts.reset();
    m_dir.reset();
}

QString TestOfficeExport::makeDocument(const QString &folder, const SourceDocument &document)
{
    // A folder of "." puts the document straight into m_dir, as most tests do. The result of
    // mkpath is not checked here, but a failure shows up as an empty return from writeOdt.
    QDir().mkpath(m_dir->filePath(folder));
    const QString path = m_dir->filePath(folder + "/" + document.name);
    // A failed write returns an empty string, which callers that check it turn into a failed
    // QVERIFY.
    if (!testdocs::writeOdt(path, document.word, document.pages))
        return QString();
    return path;
}

std::unique_ptr<mainwindow::MainWindow> TestOfficeExport::makeForm(std::shared_ptr<engine::OfficeBridge> bridge)
{
    return std::make_unique<mainwindow::MainWindow>(std::move(bridge));
}

void TestOfficeExport::verifyPdf(const QString &pdf, const SourceDocument &document)
{
    // On failure the message lists the PDF path and every message of the run, split by "---", to
    // show why no file was made.
    QVERIFY2(QFile::exists(pdf), qPrintable(pdf + " " + m_prompts->messageTexts().join("\n---\n")));
    QCOMPARE(testdocs::pdfPageCount(pdf), document.pages);
    QVERIFY2(testdocs::pdfText(pdf).contains(document.word), qPrintable(document.word));
}

void TestOfficeExport::exportsDocumentsWithUnusualNames_data()
{
    // Rows cross the output choice with the presence of a second office, four rows in all.
    QTest::addColumn<bool>("intoChosenFolder");
    QTest::addColumn<bool>("secondOffice");
    QTest::newRow("into a chosen folder") << true << false;
    QTest::newRow("next to the sources") << false << false;
    QTest::newRow("into a chosen folder, a second office working ahead") << true << true;
    QTest::newRow("next to the sources, a second office working ahead") << false << true;
}

void TestOfficeExport::exportsDocumentsWithUnusualNames()
{
    QFETCH(bool, intoChosenFolder);
    QFETCH(bool, secondOffice);
    auto form = makeForm(office(secondOffice));
    // The chosen folder's own name needs escaping too.
    const QString outFolder = m_dir->filePath("PDF out #2 %");
    QVERIFY(QDir().mkpath(outFolder));
    for (const SourceDocument &document : kDocuments) {
        const QString source = makeDocument("Docs ä", document);
        QVERIFY(!source.isEmpty());
        filelist::addEntry(form->fileList(), source);
    }
    (intoChosenFolder ? form->saveToFolderOption() : form->saveBesideOriginalOption())->setChecked(true);
    // The trailing slash has to be tolerated: the expected paths below join the folder and the
    // name with a single slash.
    form->outputFolderEdit()->setText(outFolder + "/");

    form->startExport();

    // A run with no failure shows only the final "Done." message, so any per-document error fails
    // this comparison.
    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    const QString pdfFolder = intoChosenFolder ? outFolder : m_dir->filePath("Docs ä");
    for (const SourceDocument &document : kDocuments)
        verifyPdf(pdfFolder + "/" + QString(document.name).replace(".odt", ".pdf"), document);
    verifySecondOfficeWorked(secondOffice);
    // Every document was closed again: no lock file of the office is left with the sources.
    QCOMPARE(QDir(m_dir->filePath("Docs ä")).entryList({".~lock*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestOfficeExport::damagedDocumentCostsOnlyItself_data()
{
    QTest::addColumn<bool>("secondOffice");
    QTest::newRow("one office") << false;
    // The second office takes the damaged document (the list's second) and gives it up; the
    // first then loads it and reports it as it would have alone.
    QTest::newRow("a second office working ahead") << true;
}

void TestOfficeExport::damagedDocumentCostsOnlyItself()
{
    QFETCH(bool, secondOffice);
    auto form = makeForm(office(secondOffice));
    const QString damaged = m_dir->filePath("damaged.odt");
    // A truncated package that the office cannot load. It is added second in the list below.
    QVERIFY(testdocs::writeTruncatedOdt(damaged));
    const SourceDocument first{"first.odt", "Firstword", 1};
    const SourceDocument good{"good.odt", "Goodword", 2};
    const SourceDocument last{"last.odt", "Lastword", 1};
    filelist::addEntry(form->fileList(), makeDocument(".", first));
    filelist::addEntry(form->fileList(), damaged);
    filelist::addEntry(form->fileList(), makeDocument(".", good));
    filelist::addEntry(form->fileList(), makeDocument(".", last));
    form->saveBesideOriginalOption()->setChecked(true);

    form->startExport();

    const QList<int> lines = m_prompts->reportedLines();
    // The first reported value and the first message belong to the damaged document's load
    // failure. The values 154 and 156 must also appear somewhere in the run.
    QCOMPARE(lines.first(), 126);
    QVERIFY(lines.contains(154));
    QVERIFY(lines.contains(156));
    QVERIFY(m_prompts->messageTexts().first().startsWith("The document could not be loaded: " + damaged));
    // No PDF at all, not even an empty or partial one, may be left for the document that failed.
    QVERIFY(!QFile::exists(m_dir->filePath("damaged.pdf")));
    // The documents before and after the damaged one are still exported, so one failure does not
    // end the run.
    for (const SourceDocument &document : {first, good, last})
        verifyPdf(m_dir->filePath(QString(document.name).replace(".odt", ".pdf")), document);
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
    verifySecondOfficeWorked(secondOffice);
}

void TestOfficeExport::secondOfficeThatDoesNotStartLeavesTheRunToTheFirst()
{
    office::LibreOfficeOptions options;
    // The second bridge is given only a folder that does not exist to search, so it has no office
    // program to start.
    options.searchFolders = QStringList{m_dir->filePath("no office here")};
    options.profileFolder = m_profiles.filePath("never");
    auto bridge = std::make_shared<office::WorkAheadBridge>(m_shared, std::make_shared<LibreOfficeBridge>(options));
    auto form = makeForm(bridge);
    const QList<SourceDocument> documents{{"a.odt", "Aword", 1}, {"b.odt", "Bword", 1}, {"c.odt", "Cword", 1}};
    for (const SourceDocument &document : documents)
        filelist::addEntry(form->fileList(), makeDocument(".", document));
    form->saveBesideOriginalOption()->setChecked(true);

    form->startExport();

    // The second office's failure to start produces no message of its own, only the normal
    // "Done.".
    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    for (const SourceDocument &document : documents)
        verifyPdf(m_dir->filePath(QString(document.name).replace(".odt", ".pdf")), document);
    // All three PDFs came from the first office.
    QCOMPARE(bridge->documentsFromSecondOffice(), 0);
}

void TestOfficeExport::lockFileLeftByAnOfficeDoesNotBlock_data()
{
    QTest::addColumn<QString>("lock");

    QTest::newRow("another user's office on another computer")
        << "Someone Else,otherhost,otherhost,12.12.2026 10:00,file:///home/else/.config/libreoffice/4;";
    // What our own office leaves when it is killed with the document open.
    const passwd *user = ::getpwuid(::geteuid());
    // This lock names the current user, this machine and the shared office's own profile URL, so
    // it looks as if m_shared had left it. A null passwd entry falls back to a fixed user name.
    QTest::newRow("our own office, killed")
        << QStringLiteral(",%1,%2,12.12.2026 10:00,%3;")
               .arg(QString::fromLocal8Bit(user ? user->pw_name : "user"), QSysInfo::machineHostName(),
                    QUrl::fromLocalFile(m_profiles.filePath("shared")).toString(QUrl::FullyEncoded));
}

void TestOfficeExport::lockFileLeftByAnOfficeDoesNotBlock()
{
    QFETCH(QString, lock);
    auto form = makeForm(m_shared);
    const SourceDocument document{"in use.odt", "Lockedword", 2};
    const QString source = makeDocument(".", document);
    // The office's lock file for a document lies beside it and is named ".~lock." plus the file
    // name plus "#".
    const QString lockFile = m_dir->filePath(".~lock.in use.odt#");
    QVERIFY(writeFile(lockFile, lock.toUtf8()));
    filelist::addEntry(form->fileList(), source);
    form->saveBesideOriginalOption()->setChecked(true);

    form->startExport();

    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    verifyPdf(m_dir->filePath("in use.pdf"), document);
    // The lock must still be there byte for byte: the export neither deletes nor rewrites another
    // office's lock.
    QCOMPARE(contentOf(lockFile), lock.toUtf8());
}

void TestOfficeExport::documentOpenInAnotherOfficeExports()
{
    const SourceDocument document{"open elsewhere.odt", "Elsewhereword", 2};
    const QString source = makeDocument(".", document);
    const QString lockFile = m_dir->filePath(".~lock.open elsewhere.odt#");
    // A plain office of the user's own, with a profile of its own, keeps the document open.
    QProcess other;
    // The child becomes leader of a group of its own, so the guard below can kill the whole group,
    // including any processes soffice starts, with one negative-pid kill.
    other.setChildProcessModifier([] { ::setpgid(0, 0); });
    // A profile of its own keeps this office apart from the shared one. The source is passed as
    // the document to open.
    other.start(QStringLiteral("soffice"),
                {"--headless", "--norestore",
                 "-env:UserInstallation="
                     + QUrl::fromLocalFile(m_dir->filePath("other profile")).toString(QUrl::FullyEncoded),
                 source});
    QVERIFY(other.waitForStarted());
    // The guard runs even when a QVERIFY returns early, so the other office never outlives the
    // test.
    const auto endOther = qScopeGuard([&] {
        ::kill(-pid_t(other.processId()), SIGKILL);
        other.waitForFinished();
    });
    // Waits up to 120 seconds for the lock file, which shows the other office has the document
    // open.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile), 120000);

    auto form = makeForm(m_shared);
    filelist::addEntry(form->fileList(), source);
    form->saveBesideOriginalOption()->setChecked(true);
    form->startExport();

    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    verifyPdf(m_dir->filePath("open elsewhere.pdf"), document);
    // The other office still holds its lock after our export.
    QVERIFY(QFile::exists(lockFile));
}

void TestOfficeExport::killedOfficeCostsOneDocument()
{
    // A bridge of its own rather than m_shared, because this test kills its office.
    auto real = std::make_shared<LibreOfficeBridge>();
    auto bridge = std::make_shared<InterceptingBridge>(real);
    auto form = makeForm(bridge);
    const QList<SourceDocument> documents{{"one.odt", "Firstword", 1}, {"two.odt", "Secondword", 2},
                                          {"three.odt", "Thirdword", 3}};
    for (const SourceDocument &document : documents)
        filelist::addEntry(form->fileList(), makeDocument(".", document));
    form->saveBesideOriginalOption()->setChecked(true);
    int dispatches = 0;
    qint64 killedGroup = 0;
    // On the second exportPdf call the office group is killed. So one.odt is exported, two.odt was
    // loaded but its export meets a dead office, and three.odt needs an office started again.
    bridge->before = [&](const QString &call) {
        if (call == "exportPdf" && ++dispatches == 2) {
            killedGroup = real->officeProcessGroup();
            ::kill(-pid_t(killedGroup), SIGKILL);
        }
    };

    form->startExport();

    // A positive group proves the hook fired and found a running office.
    QVERIFY(killedGroup > 0);
    const QList<int> lines = m_prompts->reportedLines();
    // Both values 152 and 154 must be reported. On failure the messages are joined with '|' to
    // show what was reported instead.
    QVERIFY2(lines.contains(152) && lines.contains(154), qPrintable(m_prompts->messageTexts().join('|')));
    verifyPdf(m_dir->filePath("one.pdf"), documents[0]);
    QVERIFY(!QFile::exists(m_dir->filePath("two.pdf")));
    verifyPdf(m_dir->filePath("three.pdf"), documents[2]);
    // A different group proves that a new office was started for the third document.
    QVERIFY(real->officeProcessGroup() != killedGroup);
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
    // The killed office had the second document open: no lock of it stays beside the sources.
    QCOMPARE(leftoversIn(m_dir->path()), QStringList());
}

void TestOfficeExport::killDuringALargeExportLeavesNoPieceOfAPdf()
{
    // A fresh bridge, because the watcher below kills its office.
    auto real = std::make_shared<LibreOfficeBridge>();
    auto bridge = std::make_shared<InterceptingBridge>(real);
    auto form = makeForm(bridge);
    // 1500 pages make the export last long enough for the watcher to see a file being written.
    const SourceDocument large{"large.odt", "Largeword", 1500};
    QDir().mkpath(m_dir->filePath("Out"));
    const QString source = m_dir->filePath("Docs/large.odt");
    QVERIFY(QDir().mkpath(m_dir->filePath("Docs")));
    QVERIFY(testdocs::writeOdt(source, large.word, large.pages, 2));
    filelist::addEntry(form->fileList(), source);
    form->saveToFolderOption()->setChecked(true);
    form->outputFolderEdit()->setText(m_dir->filePath("Out"));
    const QString target = m_dir->filePath("Out/large.pdf");
    // The earlier PDF at the target has to survive the killed export unchanged.
    QVERIFY(writeFile(target, kEarlierPdf));

    // Kills the office as soon as it has begun to write into the output folder.
    std::atomic<bool> stop{false};
    // Atomic because the watcher thread writes it while the test thread reads it.
    std::atomic<qint64> killedGroup{0};
    QStringList seen;
    std::thread watcher;
    bridge->before = [&](const QString &call) {
        // The watcher starts only once, at the first exportPdf. A joinable thread marks that it
        // was started.
        if (call != "exportPdf" || watcher.joinable())
            return;
        // The group is read on the calling thread before the export begins and copied into the
        // thread, as is the folder path.
        const qint64 group = real->officeProcessGroup();
        const QString out = m_dir->filePath("Out");
        watcher = std::thread([&, group, out] {
            QElapsedTimer waited;
            waited.start();
            // Polls every 2 ms until the test sets stop or 120 seconds have passed. After that it
            // gives up without killing anything.
            while (!stop && waited.elapsed() < 120000) {
                const QStringList now = QDir(out).entryList({"*.part", "lu*.tmp"}, QDir::Files | QDir::Hidden);
                // Only a file with a size above zero counts, so an empty file that was merely
                // created does not trigger the kill.
                const bool writing = std::any_of(now.cbegin(), now.cend(), [&](const QString &name) {
                    return QFileInfo(out + '/' + name).size() > 0;
                });
                if (writing) {
                    seen = now;
                    killedGroup = group;
                    ::kill(-pid_t(group), SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    };
    // If a QVERIFY returns early, this still stops and joins the thread. A std::thread destroyed
    // while joinable would end the program.
    const auto joinWatcher = qScopeGuard([&] {
        stop = true;
        if (watcher.joinable())
            watcher.join();
    });

    form->startExport();
    // Stops the watcher in case it never saw output, then waits for it before its results are
    // read.
    stop = true;
    watcher.join();

    // If the export finished before any bytes appeared, the kill never happened and the test
    // proves nothing.
    QVERIFY2(killedGroup > 0, "the export ended before the office wrote anything");
    const QList<int> lines = m_prompts->reportedLines();
    QVERIFY2(lines.contains(154), qPrintable(m_prompts->messageTexts().join('|')));
    const QStringList texts = m_prompts->messageTexts();
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [&](const QString &text) {
                             // The failure message names the target and then ends its first line
                             // with "\r\n".
                             return text.startsWith("The export to PDF did not succeed: " + target + "\r\n");
                         }),
             qPrintable(texts.join('|')));
    // The earlier PDF is kept as it was, and neither the output folder nor the source folder holds
    // a lock, temporary file or partial PDF.
    QCOMPARE(contentOf(target), kEarlierPdf);
    QCOMPARE(leftoversIn(m_dir->filePath("Out")), QStringList());
    QCOMPARE(leftoversIn(m_dir->filePath("Docs")), QStringList());
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
    qInfo() << "killed the office while it had written" << seen;
}

// A picture of noise, which no compression shrinks: its PDF is about a byte per pixel.
static bool writeNoiseOdt(const QString &path, int side)
{
    QImage noise(side, side, QImage::Format_RGB32);
    // A fixed seed makes the same image on every run, so the size of the PDF repeats too.
    QRandomGenerator random(42);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            noise.setPixel(x, y, random.generate());
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    noise.save(&png, "PNG");
    // The page body is one paragraph holding a 16 cm square frame that shows the PNG, stored at
    // the path the href names.
    return testdocs::writeOdtWithBody(
        path,
        R"(<text:p><draw:frame svg:width="16cm" svg:height="16cm" text:anchor-type="paragraph">)"
        R"(<draw:image xlink:href="Pictures/noise.png"/></draw:frame></text:p>)",
        {{QStringLiteral("Pictures/noise.png"), png.data()}});
}

void TestOfficeExport::fullFileSystemKeepsTheEarlierPdf_data()
{
    // The size string is passed to ScopedTmpfs as bytes, for example "160k".
    QTest::addColumn<QString>("diskSize");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("secondOffice");
    QTest::newRow("nothing left after the office's clean-up") << "160k" << false << false;
    // The office removes its partial PDF: megabytes are free again when the failure is told.
    QTest::newRow("megabytes left after the office's clean-up") << "1500k" << true << false;
    // The second office's PDF of the large document does not fit either; the first office's
    // export then fails as it would have alone.
    QTest::newRow("a second office working ahead") << "160k" << false << true;
}

void TestOfficeExport::fullFileSystemKeepsTheEarlierPdf()
{
    QFETCH(QString, diskSize);
    QFETCH(bool, picture);
    QFETCH(bool, secondOffice);
    const QString out = m_dir->filePath("Out");
    // A small file system is mounted at the output folder for this test, so the export runs out of
    // space.
    ScopedTmpfs disk(out, diskSize.toLatin1());
    // If no file system could be mounted, the test is skipped rather than failed.
    if (!disk.mounted())
        QSKIP("A small file system can be mounted only by the superuser");
    auto form = makeForm(office(secondOffice));
    const SourceDocument large{"large.odt", "Largeword", 300};
    const SourceDocument small{"small.odt", "Smallword", 1};
    const SourceDocument leading{"leading.odt", "Leadingword", 1};
    const QString source = m_dir->filePath("large.odt");
    // The picture row uses a 1600 by 1600 image, 2,560,000 pixels, which is well beyond 1500k at
    // about a byte each. The other rows use 300 pages of text.
    QVERIFY(picture ? writeNoiseOdt(source, 1600) : testdocs::writeOdt(source, large.word, large.pages, 2));
    // The second office takes the list's second document.
    if (secondOffice)
        filelist::addEntry(form->fileList(), makeDocument(".", leading));
    filelist::addEntry(form->fileList(), source);
    filelist::addEntry(form->fileList(), makeDocument(".", small));
    form->saveToFolderOption()->setChecked(true);
    form->outputFolderEdit()->setText(out);
    const QString target = out + "/large.pdf";
    // The earlier PDF also takes up part of the small file system's space.
    QVERIFY(writeFile(target, kEarlierPdf));

    form->startExport();

    // Exactly one report, of value 154, so the small document (and the leading one) went through.
    QCOMPARE(m_prompts->reportedLines(), QList<int>{154});
    // The system's reason, then the office's code.
    const QString report = m_prompts->messageTexts().first();
    // The expected text includes strerror(ENOSPC) in the local encoding, which is the same text
    // the program is expected to show for a full disk.
    QVERIFY2(report.startsWith("The PDF file was not written: " + target + " ("
                               + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ") (the office said: "),
             qPrintable(report));
    QCOMPARE(contentOf(target), kEarlierPdf);
    // The office's partial PDF and any temporary file are gone.
    QCOMPARE(leftoversIn(out), QStringList());
    verifyPdf(out + "/small.pdf", small);
    if (secondOffice)
        verifyPdf(out + "/leading.pdf", leading);
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
}

void TestOfficeExport::targetsThatMayNotBeWrittenAreReportedAtLine154()
{
    auto form = makeForm(m_shared);
    const QString out = m_dir->filePath("Out");
    QVERIFY(QDir().mkpath(out));
    const SourceDocument first{"same.odt", "Firstword", 1};
    // Both documents are named same.odt but sit in folders A and B. Both export into the same
    // folder, so the second one clashes with the first.
    const SourceDocument second{"same.odt", "Secondword", 2};
    const SourceDocument locked{"locked.odt", "Lockedword", 1};
    const QString secondSource = makeDocument("B", second);
    filelist::addEntry(form->fileList(), makeDocument("A", first));
    filelist::addEntry(form->fileList(), secondSource);
    filelist::addEntry(form->fileList(), makeDocument("C", locked));
    form->saveToFolderOption()->setChecked(true);
    form->outputFolderEdit()->setText(out + "/");
    const QString lockedPdf = out + "/locked.pdf";
    QVERIFY(writeFile(lockedPdf, kEarlierPdf));
    // Read-only for everyone, so the existing locked.pdf may not be replaced.
    QVERIFY(QFile::setPermissions(lockedPdf, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    form->startExport();

    // Two reports, both of value 154: one for the name clash and one for the read-only PDF.
    QCOMPARE(m_prompts->reportedLines(), (QList<int>{154, 154}));
    const QStringList texts = m_prompts->messageTexts();
    QVERIFY2(texts.at(0).startsWith("The document " + secondSource
                                    + " has the same name as a document exported earlier in this run: " + out
                                    + "/same.pdf\r\n"),
             qPrintable(texts.at(0)));
    QVERIFY2(texts.at(1).startsWith("The existing PDF file is read-only and was not replaced: " + lockedPdf),
             qPrintable(texts.at(1)));
    // same.pdf holds the first document's content, so the clash did not overwrite the PDF that
    // came first.
    verifyPdf(out + "/same.pdf", first);
    QCOMPARE(contentOf(lockedPdf), kEarlierPdf);
    QCOMPARE(leftoversIn(out), QStringList());
    QCOMPARE(texts.last(), QStringLiteral("Done."));
}

void TestOfficeExport::readOnlyFolderIsReportedOncePerDocument_data()
{
    QTest::addColumn<bool>("secondOffice");
    QTest::newRow("one office") << false;
    // The second office's PDF cannot be put there either: the first office's export reports why.
    QTest::newRow("a second office working ahead") << true;
}

void TestOfficeExport::readOnlyFolderIsReportedOncePerDocument()
{
    QFETCH(bool, secondOffice);
    const QString out = m_dir->filePath("Out");
    // A normal user is stopped by the folder's mode (EACCES). The superuser branch changes this to
    // EROFS.
    int reason = EACCES;
    std::unique_ptr<ScopedTmpfs> disk;
    if (::geteuid() == 0) {
        // The superuser writes into a folder whatever its mode; a read-only mount stops everybody.
        disk = std::make_unique<ScopedTmpfs>(out, "1m");
        // If the mount or the switch to read-only fails, there is no folder that resists writing,
        // so the test is skipped.
        if (!disk->mounted() || !disk->makeReadOnly())
            QSKIP("No read-only folder can be had here");
        reason = EROFS;
    } else {
        QVERIFY(QDir().mkpath(out));
        // Read and search only: the folder can be listed but nothing can be created in it.
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
    }
    // Gives write access back at the end so the temporary folder can be removed. On the read-only
    // mount the result is not checked.
    const auto writable = qScopeGuard([&] { QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    auto form = makeForm(office(secondOffice));
    const QStringList names{"one", "two", "three"};
    for (const QString &name : names)
        filelist::addEntry(form->fileList(), makeDocument(".", SourceDocument{name + ".odt", name + "word", 1}));
    form->saveToFolderOption()->setChecked(true);
    form->outputFolderEdit()->setText(out);

    form->startExport();

    // One report per document and no more: the folder's state does not produce extra messages.
    QCOMPARE(m_prompts->reportedLines(), (QList<int>{154, 154, 154}));
    const QString because = QString::fromLocal8Bit(std::strerror(reason));
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(m_prompts->messageTexts().at(i).startsWith("The PDF file was not written: " + out + "/" + names[i]
                                                            + ".pdf (" + because + ")"),
                 qPrintable(m_prompts->messageTexts().at(i)));
    // The folder stays empty, with no partial PDF, lock or temporary file.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
}

void TestOfficeExport::stoppedOfficeCostsOneDocumentAfterTheLimit()
{
    office::LibreOfficeOptions options;
    // Each office call may take 3 seconds before the bridge gives up on it.
    options.callLimit = std::chrono::seconds(3);
    auto real = std::make_shared<LibreOfficeBridge>(options);
    auto bridge = std::make_shared<InterceptingBridge>(real);
    auto form = makeForm(bridge);
    const QList<SourceDocument> documents{{"first.odt", "Firstword", 1}, {"second.odt", "Secondword", 1},
                                          {"third.odt", "Thirdword", 2}};
    for (const SourceDocument &document : documents)
        filelist::addEntry(form->fileList(), makeDocument(".", document));
    form->saveBesideOriginalOption()->setChecked(true);
    int loads = 0;
    qint64 stoppedGroup = 0;
    bridge->before = [&](const QString &call) {
        // The second load freezes the office with SIGSTOP instead of killing it, so only the time
        // limit can notice the problem.
        if (call == "loadDocument" && ++loads == 2) {
            stoppedGroup = real->officeProcessGroup();
            ::kill(-pid_t(stoppedGroup), SIGSTOP);
        }
    };

    QElapsedTimer timer;
    timer.start();
    form->startExport();

    QVERIFY(stoppedGroup > 0);
    // At least 3000 ms passed, so the bridge waited out the whole limit before acting.
    QVERIFY(timer.elapsed() >= 3000);
    QVERIFY(m_prompts->messageTexts().first().startsWith(
        "The office did not answer within 3 seconds and was stopped."));
    // The stopped load is reported first with the value 126, the same value the damaged-document
    // test expects for its load failure.
    QCOMPARE(m_prompts->reportedLines().first(), 126);
    verifyPdf(m_dir->filePath("first.pdf"), documents[0]);
    QVERIFY(!QFile::exists(m_dir->filePath("second.pdf")));
    verifyPdf(m_dir->filePath("third.pdf"), documents[2]);
    // The frozen group no longer exists, so the bridge ended it rather than leaving stopped
    // processes behind.
    QVERIFY(groupIsGone(stoppedGroup));
}

void TestOfficeExport::noOfficeOutlivesTheBridge()
{
    qint64 group = 0;
    {
        // The bridge lives only inside this block, so its destruction at the closing brace must
        // end the office's group.
        LibreOfficeBridge bridge;
        QVERIFY(bridge.createServiceManager());
        group = bridge.officeProcessGroup();
        QVERIFY(group > 0);
        QVERIFY(!groupIsGone(group));
    }
    QVERIFY(groupIsGone(group));

    // Ending the program at once goes through the shutdown hooks.
    LibreOfficeBridge bridge;
    QVERIFY(bridge.createServiceManager());
    group = bridge.officeProcessGroup();
    // The shutdown hooks must end the office while the bridge object still exists.
    common::runShutdownHooks();
    QVERIFY(groupIsGone(group));
    // Afterwards the bridge reports no group, with 0 meaning no office.
    QCOMPARE(bridge.officeProcessGroup(), 0);
}

void TestOfficeExport::startsWithANewProfile()
{
    office::LibreOfficeOptions options;
    options.profileFolder = m_dir->filePath("new profile #1");
    LibreOfficeBridge bridge(options);
    QVERIFY(bridge.createServiceManager());
    // A "user" subfolder in a new folder whose name has a space and '#' shows the office created
    // its profile there.
    QVERIFY(QFileInfo(options.profileFolder + "/user").isDir());
}

void TestOfficeExport::presenceCheckStartsTheOfficeAndKeepsItUp()
{
    LibreOfficeBridge bridge;
    // Called with no parent widget. With an office present, the check must ask nothing and end
    // nothing.
    engine::checkOfficeInstalled(nullptr, bridge);
    QVERIFY(m_prompts->shown.isEmpty());
    QCOMPARE(m_prompts->endProgramRequests, 0);
    // The office the check started is still running afterwards.
    QVERIFY(!groupIsGone(bridge.officeProcessGroup()));
}

void TestOfficeExport::presenceCheckWithoutOfficeEndsTheProgram()
{
    office::LibreOfficeOptions options;
    // The only folder searched is the test's empty folder, so no office is found.
    options.searchFolders = QStringList{m_dir->path()};
    LibreOfficeBridge bridge(options);
    // Gives false as the answer to the one yes/no question. The check below then asks that no URL
    // was opened.
    m_prompts->yesNoAnswers = {false};

    engine::checkOfficeInstalled(nullptr, bridge);

    // Exactly one message, starting with the error text and the reason.
    QCOMPARE(m_prompts->messageTexts().size(), 1);
    QVERIFY(m_prompts->messageTexts().first().startsWith(
        "Error 214878392\r\n\r\nOpenOffice is required to run this software. It is not installed on this computer."));
    QVERIFY(m_prompts->openedUrls.isEmpty());
    QCOMPARE(m_prompts->endProgramRequests, 1);
}

// An office program that is there but ends at once: the message gives the reason.
void TestOfficeExport::presenceCheckTellsWhyTheOfficeDidNotStart()
{
    // A fake office program that exits with status 1 at once.
    QFile program(m_dir->filePath("soffice"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 1\n");
    program.close();
    // It has to be executable for the check to find and run it.
    QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    office::LibreOfficeOptions options;
    options.searchFolders = QStringList{m_dir->path()};
    LibreOfficeBridge bridge(options);
    m_prompts->yesNoAnswers = {false};

    engine::checkOfficeInstalled(nullptr, bridge);

    QCOMPARE(m_prompts->messageTexts().size(), 1);
    const QString text = m_prompts->messageTexts().first();
    // The message must tell the program was found but failed, and must not use the not-installed
    // wording.
    QVERIFY2(text.contains("It is installed on this computer, but it could not be started: The office did not start"),
             qPrintable(text));
    QVERIFY(!text.contains("It is not installed"));
    QCOMPARE(m_prompts->endProgramRequests, 1);
}

// QTEST_MAIN generates main(), which runs every private slot of the class as a test.
QTEST_MAIN(TestOfficeExport)
#include "tst_office_export.moc"
