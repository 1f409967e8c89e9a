/*
 * Drives the main window's export run against FakeOfficeBridge, which records every office call
 * and can be set to throw, to return nothing, or to report chosen export results. ScriptedPrompts
 * collects the messages the run shows, answers its yes/no questions and counts opened URLs and
 * requests to end the program. init builds a fresh temporary folder, prompts object, fake and
 * window for each test, and cleanup drops them again. Tests add rows to the file list, call
 * startExport directly, and then compare the recorded calls, the lines the error reports name, the
 * plain messages and the files left in the folder. The last two tests exercise
 * checkOfficeInstalled on its own.
 */
#include "common/app_title.h"
#include "common/error_report.h"
#include "common/product.h"
#include "engine/office_check.h"
#include "engine/pdf_export_options.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "support/fake_office_bridge.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <cerrno>
#include <cstring>

using engine::FilterData;

namespace {

// Error reports carry this location text before "at line N". Tests append the line they expect, to
// check that a report names both the place and the step.
const QString kLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton2_Click ");

// Drops the error reports, whose title is kErrorReportTitle, and leaves only ordinary messages
// such as "Done.".
QStringList plainMessages(const ScriptedPrompts &prompts)
{
    QStringList texts;
    for (const common::MessageRequest &message : prompts.messages())
        if (message.title != common::kErrorReportTitle)
            texts << message.text;
    return texts;
}

// The arguments of each exportPdf call: the document (as its kind), the PDF's path, the
// options, and whether the document is closed in the same exchange.
QList<QVariantList> exports(const FakeOfficeBridge &fake)
{
    // The calls are kept in the order the fake recorded them, so index i is the i-th document
    // exported.
    QList<QVariantList> all;
    for (const auto &call : fake.calls)
        if (call.name == QLatin1String("exportPdf"))
            all << call.arguments;
    return all;
}

QString pdfPathOf(const QVariantList &exportArguments)
{
    // Index 1 is the PDF path. Index 0 is the frame, 2 the option list and 3 the close flag.
    return exportArguments.at(1).toString();
}

// The office is given a hidden temporary file beside the target, not the target itself.
bool isTemporaryPathFor(const QString &path, const QString &target)
{
    // Example: for the target /t/Report.pdf, a path such as /t/.Report.<anything>.pdf.part is
    // accepted. completeBaseName keeps inner dots, so Report.final.pdf expects the prefix
    // .Report.final.
    const QFileInfo written(path);
    const QFileInfo pdf(target);
    return written.isAbsolute() && written.absolutePath() == pdf.absolutePath()
        && written.fileName().startsWith('.' + pdf.completeBaseName() + '.')
        && written.fileName().endsWith(QLatin1String(".pdf.part"));
}

// Every file in the folder, hidden ones included.
QStringList filesIn(const QString &folder)
{
    // Hidden is included so that a leftover .part file, which starts with a dot, shows up in the
    // comparisons.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failing QVERIFY here returns only from this helper, but the failure is still recorded for
    // the test that called it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestExportRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneDocumentMakesTheCallsInOrder();
    void optionListIsTheSameFortyOneEntriesForEveryDocument();
    void failedLoadReportsEveryStepThatNeedsTheDocument_data();
    void failedLoadReportsEveryStepThatNeedsTheDocument();
    void exportNotConfirmedIsReportedAtLine154_data();
    void exportNotConfirmedIsReportedAtLine154();
    void targetsThatMayNotBeWrittenAreReportedAtLine154();
    void failedCloseIsReportedAtLine156AndKeepsThePdf();
    void failedTargetArgumentLeavesNoEarlierUrl();
    void progressAndPointerFollowTheRun();
    void secondClickDuringARunDoesNothing();
    void refusedStartChangesNothing_data();
    void refusedStartChangesNothing();
    void targetPaths_data();
    void targetPaths();
    void optionChangedDuringTheRunAppliesToTheNextDocument();

    void presenceCheckPassesSilently();
    void presenceCheckOffersDownloadAndEnds_data();
    void presenceCheckOffersDownloadAndEnds();

private:
    QString addSource(const QString &relative);

    // Owned through pointers so that init can replace all four objects before each test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    // Shared, because the window is given the same fake and keeps it.
    std::shared_ptr<FakeOfficeBridge> m_fake;
    std::unique_ptr<mainwindow::MainWindow> m_form;
};

void TestExportRun::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_fake = std::make_shared<FakeOfficeBridge>();
    m_form = std::make_unique<mainwindow::MainWindow>(m_fake);
    // Messages take their title from this, and refusedStartChangesNothing and the presence check
    // compare that title with kName.
    common::setApplicationTitle(common::product::kName);
    // Saving beside the original is the default here, so a row like Report.odt targets Report.pdf
    // in the temporary folder.
    m_form->saveBesideOriginalOption()->setChecked(true);
}

void TestExportRun::cleanup()
{
    // The window goes first, while the fake and the prompts it uses still exist.
    m_form.reset();
    m_fake.reset();
    m_prompts.reset();
    m_dir.reset();
}

QString TestExportRun::addSource(const QString &relative)
{
    const QString path = m_dir->filePath(relative);
    // The source file itself is not created; the fake takes only the path.
    filelist::addEntry(m_form->fileList(), path);
    return path;
}

void TestExportRun::oneDocumentMakesTheCallsInOrder()
{
    const QString source = addSource(QStringLiteral("Report.odt"));
    m_form->startExport();

    // These are the thirteen calls for one document. The checks below index into this list: 1 asks
    // for the desktop, 3 loads, 4 asks for the dispatch helper, 11 exports and 12 closes.
    const QStringList expected{"createServiceManager", "createInstance",       "createServiceManager", "loadDocument",
                               "createInstance",       "getCurrentController", "getCurrentController", "getFrame",
                               "createServiceManager", "createServiceManager", "createServiceManager", "exportPdf",
                               "closeDocument"};
    QCOMPARE(m_fake->callNames(), expected);

    const auto &calls = m_fake->calls;
    QCOMPARE(calls[1].arguments, (QVariantList{"ServiceManager", "com.sun.star.frame.Desktop"}));
    QCOMPARE(calls[3].arguments, (QVariantList{"Desktop", source}));
    QCOMPARE(calls[4].arguments, (QVariantList{"ServiceManager", "com.sun.star.frame.DispatchHelper"}));
    QCOMPARE(calls[5].arguments, QVariantList{"Document"});
    QCOMPARE(calls[7].arguments, QVariantList{"Controller"});

    // The export goes to the document's frame, and closes the document in the same exchange.
    const QVariantList exported = calls[11].arguments;
    // The fake names the objects it hands out by their kind, so "Frame" shows the export went to
    // the frame obtained through getFrame.
    QCOMPARE(exported.at(0).toString(), QStringLiteral("Frame"));
    QVERIFY2(isTemporaryPathFor(pdfPathOf(exported), m_dir->filePath("Report.pdf")), qPrintable(pdfPathOf(exported)));
    // The options must equal pdfExportOptions exactly.
    QVERIFY(exported.at(2).value<FilterData>() == engine::pdfExportOptions());
    // The fourth argument set to true asks for the document to be closed in the same exchange as
    // the export.
    QCOMPARE(exported.at(3).toBool(), true);
    QCOMPARE(calls[12].arguments, QVariantList{"Frame"});

    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    // The PDF is in place under its own name, and nothing else was left in the folder.
    QCOMPARE(filesIn(m_dir->path()), QStringList{"Report.pdf"});
}

void TestExportRun::optionListIsTheSameFortyOneEntriesForEveryDocument()
{
    addSource(QStringLiteral("a.odt"));
    addSource(QStringLiteral("b.odt"));
    m_form->startExport();

    const auto all = exports(*m_fake);
    QCOMPARE(all.size(), 2);
    const FilterData first = all[0].at(2).value<FilterData>();
    const FilterData second = all[1].at(2).value<FilterData>();
    // Both documents get the same 41 entries. The checks pin each entry's handle and state, and
    // the types as well as the values of chosen entries, down to an empty last entry with no
    // value.
    QCOMPARE(first.size(), 41);
    QVERIFY(first == second);

    for (const auto &entry : first) {
        QCOMPARE(entry.handle, qint16(0));
        QCOMPARE(entry.state, QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE"));
    }
    QCOMPARE(first[1].name, QStringLiteral("Quality"));
    // Quality must be a Short, not an int, so the type is checked as well as the value.
    QCOMPARE(first[1].value.typeId(), QMetaType::Short);
    QCOMPARE(first[1].value.toInt(), 90);
    QCOMPARE(first[8].name, QStringLiteral("OpenBookmarkLevels"));
    QCOMPARE(first[8].value.toInt(), -1);
    QCOMPARE(first[7].value.typeId(), QMetaType::Bool);
    QCOMPARE(first[35].name, QStringLiteral("_OkButtonString"));
    QCOMPARE(first[35].value.typeId(), QMetaType::QString);
    QCOMPARE(first[39].name, QStringLiteral("PermissionPassword"));
    QCOMPARE(first[40].name, QString());
    QVERIFY(!first[40].value.isValid());
}

void TestExportRun::failedLoadReportsEveryStepThatNeedsTheDocument_data()
{
    QTest::addColumn<bool>("loadThrows");
    QTest::newRow("load raises a failure") << true;
    QTest::newRow("load answers with no document") << false;
}

void TestExportRun::failedLoadReportsEveryStepThatNeedsTheDocument()
{
    QFETCH(bool, loadThrows);
    const QString broken = addSource(QStringLiteral("broken.odt"));
    addSource(QStringLiteral("fine.odt"));
    // Rows run in order, so the first load is broken.odt's; fine.odt loads normally.
    if (loadThrows)
        m_fake->failAt(QStringLiteral("loadDocument"), 1);
    else
        m_fake->returnEmptyAt(QStringLiteral("loadDocument"), 1);

    m_form->startExport();

    // The one failed load brings six reports, one for each later step that needed the document.
    // The run then carries on with fine.odt.
    QCOMPARE(m_prompts->reportedLines(), (QList<int>{126, 130, 132, 152, 154, 156}));
    const QString loadReport = m_prompts->messages().first().text;
    QVERIFY(loadReport.contains(kLocation + "at line 126"));
    if (!loadThrows)
        QVERIFY(loadReport.startsWith("The document could not be loaded: " + broken));
    // The fifth report is the one that names the PDF that could not be made.
    QVERIFY(m_prompts->messages().at(4).text.contains(m_dir->filePath("broken.pdf")));

    // exportPdf is still called for the broken document, so the count is two although only
    // fine.pdf exists.
    QCOMPARE(m_fake->count(QStringLiteral("exportPdf")), 2);
    QVERIFY(QFile::exists(m_dir->filePath("fine.pdf")));
    QCOMPARE(plainMessages(*m_prompts), QStringList{"Done."});
    QCOMPARE(m_form->mousePointer(), 0);
}

void TestExportRun::exportNotConfirmedIsReportedAtLine154_data()
{
    QTest::addColumn<bool>("dispatchSucceeds");
    // A null array makes the office write nothing. An empty but not null array ("") writes a file
    // of zero bytes.
    QTest::addColumn<QByteArray>("writtenContent"); // null: the office writes nothing
    QTest::addColumn<bool>("earlierPdf");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("officeReason"); // empty: the office gave none
    // The last row asks for 2^50 bytes, which no test folder has free.
    QTest::addColumn<qint64>("neededBytes"); // what the refused PDF would have needed; 0: unknown

    const QString failed = QStringLiteral("The export to PDF did not succeed: %1");
    const QString notWritten = QStringLiteral("The PDF file was not written: %1");
    // Rows that report a failure still write this complete-looking PDF, to show that the office's
    // verdict wins over a file found on disk. The "cut short" content lacks %%EOF.
    const QByteArray complete("%PDF-1.4\n%%EOF\n");
    QTest::newRow("office reports failure") << false << complete << false << failed << QString() << qint64(0);
    QTest::newRow("office reports failure, earlier PDF") << false << complete << true << failed << QString() << qint64(0);
    QTest::newRow("nothing written") << true << QByteArray() << false << notWritten << QString() << qint64(0);
    QTest::newRow("nothing written, earlier PDF") << true << QByteArray() << true << notWritten << QString() << qint64(0);
    QTest::newRow("empty file written") << true << QByteArray("") << false << notWritten << QString() << qint64(0);
    QTest::newRow("cut short, earlier PDF") << true << QByteArray("%PDF-1.4\n1 0 obj <<") << true << notWritten << QString() << qint64(0);
    QTest::newRow("office refuses, saying why")
        << false << QByteArray() << true << failed + QStringLiteral(" (the office said: General Error.)")
        << QStringLiteral("General Error.") << qint64(0);
    // The office words a full disk as a general error, and its clean-up frees the space again.
    QTest::newRow("office refuses, the folder lacks the space the PDF needs")
        << false << QByteArray() << true
        << notWritten + " (" + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ") (the office said: General Error.)"
        << QStringLiteral("General Error.") << (qint64(1) << 50);
}

void TestExportRun::exportNotConfirmedIsReportedAtLine154()
{
    QFETCH(bool, dispatchSucceeds);
    QFETCH(QByteArray, writtenContent);
    QFETCH(bool, earlierPdf);
    QFETCH(QString, description);
    QFETCH(QString, officeReason);
    QFETCH(qint64, neededBytes);

    addSource(QStringLiteral("report.odt"));
    const QString target = m_dir->filePath("report.pdf");
    const QByteArray yesterday("%PDF from yesterday\n%%EOF\n");
    if (earlierPdf)
        writeFile(target, yesterday);
    // One result per export: whether the dispatch succeeded, the office's reason, and the bytes
    // the PDF needed.
    m_fake->exportResults = {{dispatchSucceeds, officeReason, neededBytes}};
    // The path given to the export is the temporary .part file, so this is what the cleanup must
    // remove.
    m_fake->onExport = [&](const engine::PdfExport &pdf) {
        if (!writtenContent.isNull())
            writeFile(pdf.pdfPath, writtenContent);
    };

    m_form->startExport();

    QCOMPARE(m_prompts->reportedLines(), QList<int>{154});
    // The message names the final target, not the temporary file, and goes on after "\r\n" with
    // the location.
    QVERIFY(m_prompts->messages().first().text.startsWith(description.arg(target) + "\r\n"));
    // The failed export still closes the document exactly once.
    QCOMPARE(m_fake->count(QStringLiteral("closeDocument")), 1);
    // Neither a piece of the new PDF nor the temporary file is left; an earlier PDF is kept.
    QCOMPARE(filesIn(m_dir->path()), earlierPdf ? QStringList{"report.pdf"} : QStringList{});
    if (earlierPdf)
        QCOMPARE(contentOf(target), yesterday);
}

void TestExportRun::targetsThatMayNotBeWrittenAreReportedAtLine154()
{
    QVERIFY(QDir(m_dir->path()).mkpath("Out"));
    // A/same and B/same both map to Out/same.pdf, locked.odt meets a read-only earlier PDF, and
    // C/other is fine. All four are dispatched, so the writes are numbered 1 to 4 and the
    // conflicts are caught after the office has written.
    for (const char *name : {"A/same.odt", "B/same.odt", "locked.odt", "C/other.odt"})
        addSource(QString::fromLatin1(name));
    m_form->saveToFolderOption()->setChecked(true);
    m_form->outputFolderEdit()->setText(m_dir->filePath("Out"));
    const QString locked = m_dir->filePath("Out/locked.pdf");
    const QByteArray earlier("%PDF kept\n%%EOF\n");
    writeFile(locked, earlier);
    // Read-only for everyone, so replacing the file has to be refused.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    int dispatches = 0;
    m_fake->onExport = [&](const engine::PdfExport &pdf) {
        writeFile(pdf.pdfPath, "%PDF document " + QByteArray::number(++dispatches) + "\n%%EOF\n");
    };

    m_form->startExport();

    QCOMPARE(m_prompts->reportedLines(), (QList<int>{154, 154}));
    const QStringList texts = m_prompts->messageTexts();
    QVERIFY2(texts.at(0).startsWith("The document " + m_dir->filePath("B/same.odt")
                                    + " has the same name as a document exported earlier in this run: "
                                    + m_dir->filePath("Out/same.pdf") + "\r\n"),
             qPrintable(texts.at(0)));
    QVERIFY2(texts.at(1).startsWith("The existing PDF file is read-only and was not replaced: " + locked + "\r\n"),
             qPrintable(texts.at(1)));
    QCOMPARE(texts.last(), QStringLiteral("Done."));
    // same.pdf holds write 1 from A, other.pdf holds write 4, and writes 2 and 3 were thrown away.
    QCOMPARE(contentOf(m_dir->filePath("Out/same.pdf")), QByteArray("%PDF document 1\n%%EOF\n"));
    QCOMPARE(contentOf(locked), earlier);
    QCOMPARE(contentOf(m_dir->filePath("Out/other.pdf")), QByteArray("%PDF document 4\n%%EOF\n"));
    QCOMPARE(filesIn(m_dir->filePath("Out")), (QStringList{"locked.pdf", "other.pdf", "same.pdf"}));

    // A later run replaces what an earlier run wrote.
    m_form->startExport();
    QCOMPARE(contentOf(m_dir->filePath("Out/same.pdf")), QByteArray("%PDF document 5\n%%EOF\n"));
}

// The close goes in the export's exchange; its failure is still the close's, and the PDF stands.
void TestExportRun::failedCloseIsReportedAtLine156AndKeepsThePdf()
{
    addSource(QStringLiteral("a.odt"));
    addSource(QStringLiteral("b.odt"));
    // Only the first close fails, with its own message and number.
    m_fake->failAt(QStringLiteral("closeDocument"), 1, QStringLiteral("The document would not close"), 91);

    m_form->startExport();

    QCOMPARE(m_prompts->reportedLines(), QList<int>{156});
    QVERIFY2(m_prompts->messageTexts().first().startsWith("The document would not close\r\n"),
             qPrintable(m_prompts->messageTexts().first()));
    QVERIFY(m_prompts->messageTexts().first().contains(kLocation + "at line 156"));
    // Both documents still get their close call.
    QCOMPARE(m_fake->count(QStringLiteral("closeDocument")), 2);
    // a.pdf stays although its close failed.
    QCOMPARE(filesIn(m_dir->path()), (QStringList{"a.pdf", "b.pdf"}));
    QCOMPARE(plainMessages(*m_prompts), QStringList{"Done."});
}

void TestExportRun::failedTargetArgumentLeavesNoEarlierUrl()
{
    addSource(QStringLiteral("a.odt"));
    addSource(QStringLiteral("b.odt"));
    // Five creations per document; the eighth is the second document's target argument.
    m_fake->failAt(QStringLiteral("createServiceManager"), 8);

    m_form->startExport();

    // 146 is reported for the failed argument. The export is still called, with an empty path
    // rather than a.pdf's, and nothing is written for b.
    QCOMPARE(m_prompts->reportedLines(), (QList<int>{146, 154}));
    QVERIFY(m_prompts->messageTexts().at(1).startsWith("The PDF file was not written: " + m_dir->filePath("b.pdf")));
    const auto all = exports(*m_fake);
    QCOMPARE(all.size(), 2);
    QCOMPARE(pdfPathOf(all[1]), QString());
    QCOMPARE(filesIn(m_dir->path()), QStringList{"a.pdf"});
}

void TestExportRun::progressAndPointerFollowTheRun()
{
    for (const char *name : {"1.odt", "2.odt", "3.odt", "4.odt"})
        addSource(QString::fromLatin1(name));
    QList<int> values;
    QStringList texts;
    QList<int> pointers;
    // The state is captured at each load and again when the final message appears.
    m_fake->onCall = [&](const QString &call) {
        if (call != QLatin1String("loadDocument"))
            return;
        values << m_form->progressBar()->value();
        texts << m_form->progressBar()->format();
        pointers << m_form->mousePointer();
    };
    m_prompts->onMessage = [&](const common::MessageRequest &) {
        values << m_form->progressBar()->value();
        texts << m_form->progressBar()->format();
        pointers << m_form->mousePointer();
    };

    m_form->startExport();

    // For four documents the bar shows 25, 50, 75 and 100 while each one loads, then returns to 0.
    // The text and the pointer, 11 during the run, are reset at the end.
    QCOMPARE(values, (QList<int>{25, 50, 75, 100, 0}));
    QCOMPARE(texts, (QStringList{"Processing: 1.odt", "Processing: 2.odt", "Processing: 3.odt",
                                 "Processing: 4.odt", "Progress Bar"}));
    QCOMPARE(pointers, (QList<int>{11, 11, 11, 11, 0}));
    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
}

void TestExportRun::secondClickDuringARunDoesNothing()
{
    addSource(QStringLiteral("a.odt"));
    addSource(QStringLiteral("b.odt"));
    int clicks = 0;
    // The second click arrives during the first load. The run ignores it, so there are still only
    // two loads and two exports.
    m_fake->onCall = [&](const QString &call) {
        if (call == QLatin1String("loadDocument") && clicks++ == 0)
            m_form->exportButton()->click();
    };

    m_form->startExport();

    QCOMPARE(m_fake->count(QStringLiteral("loadDocument")), 2);
    QCOMPARE(m_fake->count(QStringLiteral("exportPdf")), 2);
    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});

    // The guard is lifted when the run ends.
    m_form->startExport();
    // A fresh call after the run ends makes a full run again, which brings the exports to four.
    QCOMPARE(m_fake->count(QStringLiteral("exportPdf")), 4);
}

void TestExportRun::refusedStartChangesNothing_data()
{
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<QString>("folder"); // relative to the temporary folder; "-" for empty
    QTest::addColumn<QString>("message");

    const QString noFolder = QStringLiteral("Folder does not exist. Please select another folder.");
    // "." names the temporary folder itself, which exists, so only the empty list refuses this
    // row.
    QTest::newRow("empty list") << false << "." << "No files added.";
    QTest::newRow("empty folder text") << true << "-" << noFolder;
    QTest::newRow("missing folder") << true << "missing" << noFolder;
    QTest::newRow("folder text names a file") << true << "a.odt" << noFolder;
}

void TestExportRun::refusedStartChangesNothing()
{
    QFETCH(bool, withRow);
    QFETCH(QString, folder);
    QFETCH(QString, message);

    if (withRow)
        addSource(QStringLiteral("a.odt"));
    // a.odt is created so that the last row names something that exists but is not a folder.
    QFile(m_dir->filePath("a.odt")).open(QIODevice::WriteOnly);
    m_form->saveToFolderOption()->setChecked(true);
    m_form->outputFolderEdit()->setText(folder == "-" ? QString() : m_dir->filePath(folder));
    // Preset values that a refused start must leave exactly as they were.
    m_form->setMousePointer(mainwindow::MainWindow::PointerHand);
    m_form->progressBar()->setValue(7);

    // Two clicks show that a refusal leaves no guard set: the second click gets the same message
    // again.
    for (int click = 0; click < 2; ++click) {
        m_form->startExport();
        QCOMPARE(m_prompts->messageTexts().size(), click + 1);
        QCOMPARE(m_prompts->messageTexts().last(), message);
        QCOMPARE(m_prompts->messages().last().buttons, common::MessageRequest::Buttons::Ok);
        QCOMPARE(m_prompts->messages().last().icon, common::MessageRequest::Icon::None);
        QCOMPARE(m_prompts->messages().last().title, common::product::kName);
    }
    // A refused start makes no office call at all.
    QVERIFY(m_fake->calls.isEmpty());
    QCOMPARE(m_form->mousePointer(), int(mainwindow::MainWindow::PointerHand));
    QCOMPARE(m_form->progressBar()->value(), 7);
    QCOMPARE(m_form->progressBar()->format(), QStringLiteral("Progress Bar"));
}

void TestExportRun::targetPaths_data()
{
    QTest::addColumn<QStringList>("sources"); // relative to the temporary folder
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("folderText"); // "%1" stands for the temporary folder
    QTest::addColumn<QStringList>("targets");

    // Option 1 saves to the chosen folder, 2 saves beside the original. Only the last suffix is
    // replaced, so Report.final.odt becomes Report.final.pdf.
    QTest::newRow("next to the source, dots in the name")
        << QStringList{"Docs/Report.final.odt"} << 2 << "" << QStringList{"Docs/Report.final.pdf"};
    QTest::newRow("next to the source, folder text missing")
        << QStringList{"Docs/a.odt"} << 2 << "%1/missing" << QStringList{"Docs/a.pdf"};
    QTest::newRow("chosen folder with trailing separator")
        << QStringList{"Docs/Report.odt"} << 1 << "%1/Out/" << QStringList{"Out/Report.pdf"};
    QTest::newRow("chosen folder without trailing separator")
        << QStringList{"Docs/Report.odt"} << 1 << "%1/Out" << QStringList{"Out/Report.pdf"};
    // The name is cut at the path's last dot, even when that dot is in a folder:
    // ".../my.docs/readme" gives "my", which is written into the source's own folder as my.pdf.
    QTest::newRow("no extension, dot in the folder name")
        << QStringList{"my.docs/readme"} << 2 << "" << QStringList{"my.docs/my.pdf"};
    QTest::newRow("two rows with one name into one folder")
        << QStringList{"A/same.odt", "B/same.odt"} << 1 << "%1/Out/"
        << QStringList{"Out/same.pdf", "Out/same.pdf"};
    // The space, #, % and umlaut must reach both the load and the target unchanged.
    QTest::newRow("characters that URLs escape")
        << QStringList{"Dös #1/50% off.odt"} << 2 << "" << QStringList{"Dös #1/50% off.pdf"};
}

void TestExportRun::targetPaths()
{
    QFETCH(QStringList, sources);
    QFETCH(int, option);
    QFETCH(QString, folderText);
    QFETCH(QStringList, targets);

    for (const QString &target : targets)
        QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(target).path()));
    for (const QString &source : sources)
        addSource(source);
    (option == 1 ? m_form->saveToFolderOption() : m_form->saveBesideOriginalOption())->setChecked(true);
    // The "missing" folder row shows that saving beside the original ignores whatever the folder
    // text says.
    m_form->outputFolderEdit()->setText(folderText.contains("%1") ? folderText.arg(m_dir->path()) : folderText);

    m_form->startExport();

    const auto all = exports(*m_fake);
    QCOMPARE(all.size(), targets.size());
    for (int i = 0; i < targets.size(); ++i) {
        QVERIFY2(isTemporaryPathFor(pdfPathOf(all[i]), m_dir->filePath(targets[i])), qPrintable(pdfPathOf(all[i])));
        QVERIFY(QFile::exists(m_dir->filePath(targets[i])));
    }
    // Call 3 is the first load. Its path argument is the source path exactly as added, not a
    // URL-escaped form.
    QCOMPARE(m_fake->calls.at(3).arguments.at(1).toString(), m_dir->filePath(sources.first()));
}

void TestExportRun::optionChangedDuringTheRunAppliesToTheNextDocument()
{
    QVERIFY(QDir(m_dir->path()).mkpath("Out"));
    addSource(QStringLiteral("a.odt"));
    addSource(QStringLiteral("b.odt"));
    // The change is made at the first close, and the second document's target uses it, so the
    // option is read again for each document.
    m_fake->onCall = [&](const QString &call) {
        if (call == QLatin1String("closeDocument")) {
            m_form->saveToFolderOption()->setChecked(true);
            m_form->outputFolderEdit()->setText(m_dir->filePath("Out"));
        }
    };

    m_form->startExport();

    const auto all = exports(*m_fake);
    QVERIFY(isTemporaryPathFor(pdfPathOf(all[0]), m_dir->filePath("a.pdf")));
    QVERIFY(isTemporaryPathFor(pdfPathOf(all[1]), m_dir->filePath("Out/b.pdf")));
    QVERIFY(QFile::exists(m_dir->filePath("Out/b.pdf")));
}

void TestExportRun::presenceCheckPassesSilently()
{
    // With no failure set, the fake's office counts as present, so nothing is shown and the
    // program is not asked to end.
    engine::checkOfficeInstalled(m_form.get(), *m_fake);
    QVERIFY(m_prompts->shown.isEmpty());
    QCOMPARE(m_prompts->endProgramRequests, 0);
}

void TestExportRun::presenceCheckOffersDownloadAndEnds_data()
{
    QTest::addColumn<int>("failureNumber");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("why");
    const QString notInstalled = QStringLiteral("It is not installed on this computer.");
    QTest::newRow("not installed, No") << engine::kOfficeMissing << false << notInstalled;
    QTest::newRow("not installed, Yes") << engine::kOfficeMissing << true << notInstalled;
    // Installed but not startable: the message says why instead of claiming it is not there.
    QTest::newRow("does not start") << 0 << false
                                    << QStringLiteral("It is installed on this computer, but it could not be "
                                                      "started: The office did not start: it ended during its start.");
}

void TestExportRun::presenceCheckOffersDownloadAndEnds()
{
    QFETCH(int, failureNumber);
    QFETCH(bool, answerYes);
    QFETCH(QString, why);
    // The failure number decides the explanation: kOfficeMissing is worded as not installed, while
    // any other number quotes the failure's message.
    m_fake->failAt(QStringLiteral("createServiceManager"), 0,
                   QStringLiteral("The office did not start: it ended during its start."), failureNumber);
    // One answer is queued for the single yes/no question.
    m_prompts->yesNoAnswers = {answerYes};

    engine::checkOfficeInstalled(m_form.get(), *m_fake);

    QCOMPARE(m_prompts->messages().size(), 1);
    const common::MessageRequest message = m_prompts->messages().first();
    QCOMPARE(message.text,
             "Error 214878392\r\n\r\nOpenOffice is required to run this software. " + why
                 + "\r\rWoud you like to open this site now?\r\n\r\n(If you think this error is a "
                   "mistake and you have OpenOffice installed, please email a screenshot of this error message "
                   "and a screenshot of the OpenOffice 'About' window to "
                 + common::product::kSupportEmail + ")");
    QCOMPARE(message.title, common::product::kName);
    QCOMPARE(message.buttons, common::MessageRequest::Buttons::YesNo);
    QCOMPARE(message.icon, common::MessageRequest::Icon::None);
    // The download page opens only on Yes. Ending the program is requested either way.
    QCOMPARE(m_prompts->openedUrls,
             answerYes ? QList<QUrl>{QUrl(common::product::kOfficeDownloadPage)} : QList<QUrl>{});
    QCOMPARE(m_prompts->endProgramRequests, 1);
}

QTEST_MAIN(TestExportRun)
#include "tst_export_run.moc"
