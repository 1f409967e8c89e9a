/*
 * Exercises the command-line converter's logic without a real office: command lines parsed into
 * ConvertOptions, PDF export option lists, plans built from input files and folders, and
 * ConvertRun batches driven by FakeConverter. Each ConvertRun test builds a list of Document
 * entries (source, target, problem), makes a run with a worker count, a restart count and a
 * converter factory, then starts it, polls takeEvents, and joins it. runToEnd reduces those events
 * to the converted and failed file names. pdfUsing and peakMemorySinceReset feed the font-check
 * tests. init makes any Qt warning fail the test that printed it.
 */
#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "common/failure.h"
#include "convert/pdf_options.h"
#include "convert/profile_template.h"
#include "engine/pdf_export_options.h"
#include "support/office_documents.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>

#include <unistd.h>

using namespace convert;

namespace {

// Makes the parent folders first, so callers can write nested paths in one step. It returns true
// only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The result is not checked here; a folder that could not be made shows up as the open below
    // failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Stands in for an office: "bad" documents fail, "short" ones leave an incomplete PDF.
class FakeConverter : public DocumentConverter
{
public:
    // Points at a counter that the test owns and that every converter from one factory shares, so
    // restarts are counted across all workers; null leaves them uncounted.
    std::atomic<int> *restarts = nullptr;
    // "slow" documents wait for this before they finish.
    std::atomic<bool> *release = nullptr;
    // Raised at the start of every convert call, including calls that then throw, and set back to
    // zero by restart. It is what officeMemory passes to the memory function.
    std::atomic<int> documentsSinceRestart{0};
    // The highest value documentsSinceRestart has reached, which tests read to see how many
    // documents one office took between restarts.
    std::atomic<int> mostOnOneOffice{0};
    // The office's memory after each document it converted since its start; none: unknown.
    std::function<std::optional<quint64>(int documents)> memory;
    // What every document's PDF holds when given, and how long the office takes for one.
    QByteArray pdfBytes;
    // Slept with the PDF file already open, so a conversion of zero time still creates and fills
    // the file.
    std::chrono::milliseconds officeTime{0};

    // When set, prepare throws the same message that the tests compare against stopReason and the
    // failed documents.
    bool officeWillNotStart = false;
    // Set as soon as the office is asked to start.
    std::atomic<bool> *starting = nullptr;

    // Sets the starting flag before the possible throw, so a test can see that a start was
    // attempted even when it fails.
    qint64 prepare() override
    {
        if (starting)
            *starting = true;
        if (officeWillNotStart)
            throw common::Failure(QStringLiteral("The office program (soffice) could not be found."));
        return 0;
    }

    // Chooses behaviour by the source file name. "bad" throws before any file is touched, "slow"
    // waits on release before asking for the PDF path, and "stuck" waits after opening it, so a
    // half-written file exists. "short" gets a PDF cut off before %%EOF, and any other name gets a
    // small complete PDF naming the document. beforeDelivery then sees the closed file.
    void convert(const QString &source, const std::function<QString()> &pdfPath,
                 const std::function<void(const QString &pdf)> &beforeDelivery) override
    {
        // Counted before the name is looked at, so refused documents still use up an office's
        // share before a restart.
        const int count = ++documentsSinceRestart;
        if (count > mostOnOneOffice)
            mostOnOneOffice = count;
        const QString name = QFileInfo(source).fileName();
        if (name.startsWith(QLatin1String("bad")))
            throw common::Failure(QStringLiteral("refused by the office"));
        // Without a release pointer, "slow" and "stuck" documents do not wait at all.
        while (name.startsWith(QLatin1String("slow")) && release && !*release)
            QThread::msleep(1);
        // As the office does, into the folder that is there.
        QFile pdf(pdfPath());
        // The path is asked for only after the "slow" wait. If its folder does not exist, the open
        // fails and the document fails as it would with an office.
        if (!pdf.open(QIODevice::WriteOnly))
            throw common::Failure(QStringLiteral("no folder for the PDF"));
        // "stuck" documents hang in the middle of writing, whatever happens to the run.
        while (name.startsWith(QLatin1String("stuck")) && release && !*release)
            QThread::msleep(1);
        // The blocked-worker test relies on this file being visible as a dot-file in the output
        // folder while a "stuck" document waits above.
        QThread::msleep(quint64(officeTime.count()));
        // Given bytes take precedence over the name rule, so a "short" name with pdfBytes set
        // still gets them whole.
        if (!pdfBytes.isEmpty())
            pdf.write(pdfBytes);
        else
            pdf.write(name.startsWith(QLatin1String("short")) ? QByteArray("%PDF-1.4\n1 0 obj")
                                                              : QByteArray("%PDF-1.4\n" + name.toUtf8() + "\n%%EOF\n"));
        // Closed before beforeDelivery, so the callback reads every byte that was written.
        pdf.close();
        // The callback is optional; a run that passes none gets the file without any inspection
        // here.
        if (beforeDelivery)
            beforeDelivery(pdf.fileName());
    }

    // Reports memory as a function of documents since the last restart. With no function set,
    // memory is unknown (nullopt), which the memory test expects never to force a restart.
    std::optional<quint64> officeMemory() const override
    {
        return memory ? memory(documentsSinceRestart) : std::nullopt;
    }

    // Each call counts, including the one at the end of a run, which the restart tests include in
    // their totals.
    void restart() override
    {
        documentsSinceRestart = 0;
        if (restarts)
            ++*restarts;
    }
};

// Used to detect temporary files that a run leaves behind. Those appear as names that start with a
// dot.
QStringList hiddenFiles(const QString &folder)
{
    // QDir::Hidden is needed, or entryList leaves out dot-files altogether; the expression then
    // keeps only names that begin with '.'.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// File names only, so two documents with one name in different folders would share one entry in
// failed.
struct Outcome
{
    QStringList converted;
    QMap<QString, QString> failed; // file name -> problem
};

// Started and Warning events are read but ignored. Each event's index is turned back into a file
// name through run.documents(), so indexes refer to the list that the run was made with.
Outcome runToEnd(ConvertRun &run)
{
    Outcome outcome;
    QList<RunEvent> events;
    run.start();
    // A 30 s bound keeps a run that never finishes from stalling the test; join below still waits
    // for the workers.
    QDeadlineTimer deadline(30000);
    while (!run.isFinished() && !deadline.hasExpired()) {
        events += run.takeEvents();
        QThread::msleep(5);
    }
    // Events queued between the last poll and the end of the workers are collected only after
    // join, so none is lost.
    run.join();
    events += run.takeEvents();
    for (const RunEvent &event : std::as_const(events)) {
        const QString name = QFileInfo(run.documents().at(event.index).source).fileName();
        if (event.kind == RunEvent::Kind::Converted)
            outcome.converted << name;
        else if (event.kind == RunEvent::Kind::Failed)
            outcome.failed.insert(name, event.problem);
    }
    // Workers finish in any order, so the list is sorted to compare it. failed, being a QMap, is
    // already ordered by name.
    outcome.converted.sort();
    return outcome;
}

// A one-page PDF that uses the fonts of these PostScript names, as an office writes it.
QByteArray pdfUsing(const QStringList &fonts)
{
    // resources and objects are built in step: font i gets the resource /Fi pointing at object
    // 10+i. For {"A", "B"} that gives "/F0 10 0 R /F1 11 0 R " and objects 10 and 11 with
    // BaseFonts ending in A and B.
    QByteArray resources;
    QByteArray objects;
    for (int i = 0; i < fonts.size(); ++i) {
        // Object numbers start at 10, clear of objects 1 to 3 (catalog, page tree, page) written
        // below.
        resources += "/F" + QByteArray::number(i) + ' ' + QByteArray::number(10 + i) + " 0 R ";
        objects += QByteArray::number(10 + i) + " 0 obj << /Type /Font /Subtype /TrueType /BaseFont /BAAAAA+"
            + fonts.at(i).toLatin1() + " >> endobj\n";
    }
    // The single page lists every font in its resources, so each one counts as used by the page.
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << "
        + resources + ">> >> >> endobj\n" + objects + "trailer << /Root 1 0 R >>\n%%EOF\n";
}

// The peak of this process's resident memory since the last reset, in bytes; resets it.
qint64 peakMemorySinceReset()
{
    // Stays -1 when the status file cannot be read or has no VmHWM line; the huge-document test's
    // check of alone.peak > 0 catches that.
    qint64 peak = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    // If this file cannot be opened, no reset happens, and the next reading still includes any
    // earlier peak.
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    return peak;
}

} // namespace

// Qt Test runs each private slot as a test function, and a slot ending in _data supplies the rows
// for the slot of the same name.
class TestConvertLogic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The name and version are set because the --version rows expect exactly "scrivolt-convert
        // 1.0" in the output.
        QCoreApplication::setApplicationName(QStringLiteral("scrivolt-convert"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    }
    // A text with a placeholder too few or too many shows only as Qt's warning.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("."))); }
    void commandLine_data();
    void commandLine();
    void outputFolderIsMadeOnlyForASoundCommandLine();
    void everyOptionSetsWhatItSays();
    void standardStreamsAndVerbose();
    void pdfOptionsSetOrOverrideTheDefaultList();
    void passwordsComeFromAFileOrTheEnvironment();
    void pdfOptionNamesAreTheOfficesOwn();
    void pdfOptionTableAgreesWithTheOfficesSettings();
    void manPageListsThePdfOptionsOfTheTable();
    void protectionOptions();
    void planFollowsTheWalkAndNamesEveryProblem();
    void duplicatesMayOverwriteWhenAsked();
    void onlyCompletePdfsArePutInPlace();
    void keptTreeFoldersAreMadeAsNeeded();
    void officeRestartsAfterTheGivenNumberOfDocuments();
    void officeRestartsOnceItsMemoryHasGrown_data();
    void officeRestartsOnceItsMemoryHasGrown();
    void noOfficeForDocumentsThatCannotBeConverted();
    void profileTemplateIsKeptOnceAndSeedsNewProfiles();
    void cancelledRunPutsNothingInPlaceAndStartsNothingNew();
    void runStopsWhenTheOfficeWillNotStart();
    void officeStartsWhileTheFirstDocumentIsChecked_data();
    void officeStartsWhileTheFirstDocumentIsChecked();
    void stopDoesNotWaitForABlockedWorker_data();
    void stopDoesNotWaitForABlockedWorker();
    void hugeFontCheckHoldsUpNoOtherDocument();
    void fontCheckStopsAtTheDocumentsTimeLimit();
};

// In each row, usageError says whether parsing must fail, and says is text that the help, version
// or error message must contain.
void TestConvertLogic::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("usageError");
    QTest::addColumn<QString>("says");

    // The temporary folder serves as a folder that surely exists, and the test binary as a path
    // that surely is a file and not a folder.
    const QString existing = QDir::tempPath();
    const QString aFile = QCoreApplication::applicationFilePath();
    QTest::newRow("help") << QStringList{"--help"} << false << "--next-to-source";
    QTest::newRow("version") << QStringList{"--version"} << false << "scrivolt-convert 1.0";
    QTest::newRow("short version") << QStringList{"-V"} << false << "scrivolt-convert 1.0";
    // The row shows that -v alone is taken as verbose: the parse goes on to ask for an input and
    // does not print the version.
    QTest::newRow("-v is verbose, not the version") << QStringList{"-v"} << true << "no file or folder";
    QTest::newRow("no input") << QStringList{"-o", existing} << true << "no file or folder";
    QTest::newRow("no destination") << QStringList{"a.odt"} << true << "--outdir DIR or --next-to-source";
    QTest::newRow("two destinations") << QStringList{"-o", existing, "--next-to-source", "a.odt"} << true
                                      << "cannot be used together";
    QTest::newRow("output path is a file") << QStringList{"-o", aFile, "a.odt"} << true << "not a folder: " + aFile;
    QTest::newRow("empty output folder") << QStringList{"-o", "", "a.odt"} << true << "--outdir needs a folder";
    // The folder cannot be made, because one of its parent paths is a regular file.
    QTest::newRow("output folder beneath a file")
        << QStringList{"-o", aFile + "/pdf", "a.odt"} << true << "cannot make the output folder";
    QTest::newRow("stdin without --stdout") << QStringList{"-o", existing, "-"} << true << "needs --stdout";
    QTest::newRow("stdin beside a file") << QStringList{"--stdout", "-", "a.odt"} << true
                                         << "must be the only document";
    QTest::newRow("--stdout and -o") << QStringList{"--stdout", "-o", existing, "a.odt"} << true
                                     << "--stdout cannot be used with --outdir";
    QTest::newRow("--stdout and two files") << QStringList{"--stdout", "a.odt", "b.odt"} << true << "a single PDF";
    QTest::newRow("--stdout and a folder") << QStringList{"--stdout", existing} << true << "a single PDF";
    const QStringList beside{"--next-to-source", "a.odt"};
    QTest::newRow("pdf option without value")
        << QStringList{"--pdf-option", "Quality"} + beside << true << "NAME=VALUE, not 'Quality'";
    QTest::newRow("unknown pdf option") << QStringList{"--pdf-option", "Speed=3"} + beside << true
                                        << "unknown PDF export option 'Speed'";
    QTest::newRow("pdf option in the wrong case")
        << QStringList{"--pdf-option", "quality=3"} + beside << true << "did you mean Quality?";
    QTest::newRow("flag that is not true or false") << QStringList{"--pdf-option", "ExportNotes=yes"} + beside << true
                                                    << "ExportNotes takes true or false, not 'yes'";
    QTest::newRow("number that is not whole")
        << QStringList{"--pdf-option", "Quality=7.5"} + beside << true << "Quality takes a whole number, not '7.5'";
    // 99999999999 is beyond 2147483647, the largest signed 32-bit value, so it is refused even
    // though it is a whole number.
    QTest::newRow("number beyond 32 bits")
        << QStringList{"--pdf-option", "Zoom=99999999999"} + beside << true << "Zoom takes a whole number";
    QTest::newRow("pdf option twice") << QStringList{"--pdf-option", "Zoom=50", "--pdf-option", "Zoom=60"} + beside
                                      << true << "Zoom is given twice";
    QTest::newRow("password as a pdf option")
        << QStringList{"--pdf-option", "DocumentOpenPassword=x"} + beside << true << "set by --open-password";
    QTest::newRow("encryption switch as a pdf option")
        << QStringList{"--pdf-option", "RestrictPermissions=true"} + beside << true << "set by --permission-password";
    QTest::newRow("signing") << QStringList{"--pdf-option", "SignPDF=true"} + beside << true << "certificate";
    QTest::newRow("pdfa level 4") << QStringList{"--pdfa", "4"} + beside << true << "--pdfa takes 1, 2 or 3";
    QTest::newRow("pdfa and a pdf version") << QStringList{"--pdfa", "2", "--pdf-option", "SelectPdfVersion=1"} + beside
                                            << true << "--pdfa and --pdf-option SelectPdfVersion";
    QTest::newRow("pdfua and untagged") << QStringList{"--pdfua", "--pdf-option", "UseTaggedPDF=false"} + beside << true
                                        << "--pdfua and --pdf-option UseTaggedPDF";
    // The office would leave such a PDF unencrypted without a word.
    QTest::newRow("pdfa and a password") << QStringList{"--pdfa", "1", "--open-password", "env:HOME"} + beside << true
                                         << "PDF/A does not allow encryption";
    // The expected message shows that the parser treats SelectPdfVersion=2 as a PDF/A choice, just
    // as --pdfa does.
    QTest::newRow("pdf version 2 and a password")
        << QStringList{"--pdf-option", "SelectPdfVersion=2", "--permission-password", "env:HOME"} + beside << true
        << "PDF/A does not allow encryption";
    // A password must be named through file: or env:, so a literal value such as "secret" is a
    // usage error.
    QTest::newRow("password on the command line")
        << QStringList{"--open-password", "secret"} + beside << true << "--open-password takes file:PATH or env:NAME";
    QTest::newRow("password file missing") << QStringList{"--permission-password", "file:" + existing + "/none"}
            + beside << true << "cannot read the password file " + existing + "/none";
    QTest::newRow("password variable unset") << QStringList{"--open-password", "env:SCRIVOLT_NO_SUCH_VARIABLE"} + beside
                                             << true << "SCRIVOLT_NO_SUCH_VARIABLE is not set or empty";
    // In these rows, options that take a count or a limit name themselves in the error; only the
    // option name is matched, not the full wording.
    QTest::newRow("no jobs") << QStringList{"-j", "0", "--next-to-source", "a.odt"} << true << "--jobs";
    QTest::newRow("jobs not a number") << QStringList{"--jobs=two", "--next-to-source", "a.odt"} << true << "'two'";
    QTest::newRow("negative timeout") << QStringList{"--timeout", "-5", "--next-to-source", "a.odt"} << true
                                      << "--timeout";
    QTest::newRow("restart-after zero") << QStringList{"--restart-after", "0", "--next-to-source", "a.odt"} << true
                                        << "--restart-after";
    QTest::newRow("wildcard in an extension")
        << QStringList{"--extension", "od*", "--next-to-source", "a.odt"} << true << "--extension";
    QTest::newRow("unknown option") << QStringList{"--fast", "--next-to-source", "a.odt"} << true << "fast";
    QTest::newRow("memory limit in words")
        << QStringList{"--memory-limit", "lots", "--next-to-source", "a.odt"} << true << "--memory-limit";
    QTest::newRow("no time for a document")
        << QStringList{"--document-time-limit", "0", "--next-to-source", "a.odt"} << true << "--document-time-limit";
}

void TestConvertLogic::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, usageError);
    QFETCH(QString, says);
    // The program name is given as the first word, as in argv.
    const Parsed<CommandLine> result = parseCommandLine(QStringList{"scrivolt-convert"} + arguments, 4);
    // A Parsed value converts to false on a usage error, and its error() then holds the message.
    QCOMPARE(!result, usageError);
    const QString text = result ? result->text : result.error();
    // Help and version produce text but no options, so nothing would be converted. The only rows
    // that parse here are of that kind.
    QVERIFY(!result || !result->options);
    QVERIFY2(text.contains(says), qPrintable(text));
}

// What each option of the command line sets, by name, as text.
static QMap<QString, QString> settingsOf(const ConvertOptions &options)
{
    const auto flag = [](bool on) { return QString::fromLatin1(on ? "true" : "false"); };
    return {{"outputFolder", options.outputFolder},
            {"nextToSource", flag(options.nextToSource)},
            {"toStandardOutput", flag(options.toStandardOutput)},
            {"extensions", options.extensions.join(',')},
            {"jobs", QString::number(options.jobs)},
            {"timeout", QString::number(options.timeout.count())},
            {"restartAfter", QString::number(options.restartAfter)},
            {"overwriteDuplicates", flag(options.overwriteDuplicates)},
            {"verbose", flag(options.verbose)},
            {"trustedInput", flag(options.trustedInput)},
            {"requireIsolation", flag(options.requireIsolation)},
            {"allowedToRead", options.allowedToRead.join(',')},
            {"memoryLimitMiB", QString::number(options.memoryLimitMiB)},
            {"documentTimeLimit", QString::number(options.documentTimeLimit.count())},
            {"requireFonts", flag(options.requireFonts)},
            {"fontFolders", options.fontFolders.join(',')},
            {"embeddedFonts", flag(options.embeddedFonts)}};
}

// Each option of the converter's own reaches the setting it names and no other, and --help
// lists none that is not tried here (the PDF and batch options have tests of their own).
void TestConvertLogic::everyOptionSetsWhatItSays()
{
    QTemporaryDir work;
    const QString fonts = work.filePath("fonts");
    // --fonts is given a real folder that holds a font file, not an empty or made-up path.
    QVERIFY(writeFile(fonts + "/face.ttf",
                      testdocs::renamedFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                            QStringLiteral("Face"), QStringLiteral("Face"))));
    const QString pdf = work.filePath("pdf");
    struct Case
    {
        QString option;
        QStringList words; // with a.odt, and --next-to-source unless they choose where PDFs go
        QStringList changes; // setting=value, against the command line without the option
    };
    // The "version" row has no words; it is only marked as tried, so that it counts as covered
    // against the --help listing.
    const QList<Case> cases{
        {"version", {}, {}},
        {"verbose", {"-v"}, {"verbose=true"}},
        {"outdir", {"-o", pdf}, {"outputFolder=" + pdf, "nextToSource=false"}},
        {"next-to-source", {"--next-to-source"}, {}},
        {"stdout", {"--stdout"}, {"toStandardOutput=true", "nextToSource=false"}},
        {"extension", {"--extension", ".docx,odt"}, {"extensions=docx,odt"}},
        {"jobs", {"-j", "3"}, {"jobs=3"}},
        {"timeout", {"--timeout", "7"}, {"timeout=7"}},
        {"restart-after", {"--restart-after", "5"}, {"restartAfter=5"}},
        {"overwrite-duplicates", {"--overwrite-duplicates"}, {"overwriteDuplicates=true"}},
        {"trusted-input", {"--trusted-input"}, {"trustedInput=true"}},
        {"require-isolation", {"--require-isolation"}, {"requireIsolation=true"}},
        {"memory-limit", {"--memory-limit", "100"}, {"memoryLimitMiB=100"}},
        {"document-time-limit", {"--document-time-limit", "60"}, {"documentTimeLimit=60"}},
        {"allow-read", {"--allow-read", work.path()}, {"allowedToRead=" + work.path()}},
        {"require-fonts", {"--require-fonts"}, {"requireFonts=true"}},
        {"fonts", {"--fonts", fonts}, {"fontFolders=" + fonts}},
        {"no-embedded-fonts", {"--no-embedded-fonts"}, {"embeddedFonts=false"}},
    };
    // The baseline is --next-to-source a.odt, so every case's changes are measured against it.
    const Parsed<CommandLine> plain = parseCommandLine({"scrivolt-convert", "--next-to-source", "a.odt"}, 4);
    QVERIFY2(plain && plain->options, qPrintable(plain.error()));
    const QMap<QString, QString> defaults = settingsOf(*plain->options);

    QSet<QString> tried;
    for (const Case &row : cases) {
        tried << row.option;
        if (row.words.isEmpty())
            continue;
        // --outdir and --stdout choose where PDFs go, so they are given without --next-to-source;
        // -o together with --next-to-source is a usage error.
        const bool choosesDestination = row.option == "outdir" || row.option == "stdout";
        const QStringList words = QStringList{"scrivolt-convert"} + row.words
            + (choosesDestination ? QStringList{"a.odt"} : QStringList{"--next-to-source", "a.odt"});
        const Parsed<CommandLine> given = parseCommandLine(words, 4);
        QVERIFY2(given && given->options, qPrintable(row.option + ": " + given.error()));
        const QMap<QString, QString> settings = settingsOf(*given->options);
        QStringList changes;
        // Any setting that differs from the baseline is a change. For example, "-o pdf" yields
        // both outputFolder=<pdf> and nextToSource=false, because the baseline had nextToSource
        // set.
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            if (setting.value() != defaults.value(setting.key()))
                changes << setting.key() + '=' + setting.value();
        // changes arrive in QMap key order, which is sorted, so the expected list is sorted to
        // match.
        QStringList expected = row.changes;
        expected.sort();
        QVERIFY2(changes == expected, qPrintable(row.option + " changed: " + changes.join(", ")));
    }

    // Options of the PDF and batch sets, and help itself, are gathered by their last (long) name
    // so they can be set aside from the --help listing.
    QCommandLineParser others;
    QSet<QString> elsewhere{"help", "help-all"};
    for (const QCommandLineOption &option :
         PdfOptionsOnCommandLine(others).options() + BatchOptionSet(others).options())
        elsewhere << option.names().constLast();
    const Parsed<CommandLine> help = parseCommandLine({"scrivolt-convert", "--help"}, 4);
    QVERIFY(help);
    // Matches help lines indented with an optional short form "-x, " followed by "--name", and
    // captures the long name.
    static const QRegularExpression listed(QStringLiteral("^\\s+(?:-\\w, )?--([a-z-]+)"),
                                           QRegularExpression::MultilineOption);
    QSet<QString> inHelp;
    for (auto match = listed.globalMatch(help->text); match.hasNext();)
        inHelp << match.next().captured(1);
    // Equality catches both kinds of gap: an option listed in --help but not tried here, and a
    // tried option that --help does not list.
    QCOMPARE(inHelp - elsewhere, tried);
}

// A command line with any error must not leave the -o folder behind, while a valid one creates it
// with all its parents.
void TestConvertLogic::outputFolderIsMadeOnlyForASoundCommandLine()
{
    QTemporaryDir work;
    const QString folder = work.filePath("new/deeper/pdf");
    // Both lines fail for reasons other than the folder, after -o has been read.
    QVERIFY(!parseCommandLine({"scrivolt-convert", "-o", folder, "--jobs", "0", "a.odt"}, 1));
    QVERIFY(!parseCommandLine({"scrivolt-convert", "-o", folder, "--pdf-option", "Quality=x", "a.odt"}, 1));
    QVERIFY(!QFileInfo::exists(work.filePath("new")));

    // The second argument is 1 here; the checks do not depend on it.
    const Parsed<CommandLine> commandLine = parseCommandLine({"scrivolt-convert", "-o", folder, "a.odt"}, 1);
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    QCOMPARE(commandLine->options->outputFolder, folder);
    QVERIFY(QFileInfo(folder).isDir());
    // An existing folder is taken as it is.
    QVERIFY(parseCommandLine({"scrivolt-convert", "-o", folder, "a.odt"}, 1));
}

void TestConvertLogic::standardStreamsAndVerbose()
{
    // "-" as the only input means standard input, and it needs --stdout (see the "stdin without
    // --stdout" row).
    const Parsed<CommandLine> pipe = parseCommandLine({"scrivolt-convert", "--stdout", "-"}, 1);
    QVERIFY2(pipe && pipe->options, qPrintable(pipe.error()));
    QVERIFY(pipe->options->readsStandardInput());
    QVERIFY(pipe->options->toStandardOutput);
    QVERIFY(!pipe->options->verbose);

    // With --stdout and a named file, no output folder is set and input is not read from standard
    // input.
    const Parsed<CommandLine> oneFile = parseCommandLine({"scrivolt-convert", "-v", "--stdout", "a.odt"}, 1);
    QVERIFY2(oneFile && oneFile->options, qPrintable(oneFile.error()));
    QVERIFY(!oneFile->options->readsStandardInput());
    QVERIFY(oneFile->options->verbose);
    QCOMPARE(oneFile->options->outputFolder, QString());
}

void TestConvertLogic::pdfOptionsSetOrOverrideTheDefaultList()
{
    // With no choices, the list must equal the default list entry for entry.
    const engine::FilterData defaults = engine::pdfExportOptions();
    QCOMPARE(pdfExportOptionsWith({}), defaults);

    // ExportNotes=TRUE checks that flag values are matched without regard to case;
    // OpenBookmarkLevels=-2 checks that negative numbers pass.
    const Parsed<CommandLine> commandLine =
        parseCommandLine({"scrivolt-convert", "--next-to-source", "--pdf-option", "Quality=75", "--pdf-option",
                          "Watermark=Draft copy", "--pdf-option", "ExportNotes=TRUE", "--pdf-option",
                          "OpenBookmarkLevels=-2", "--pdfa", "2", "--pdfua", "a.odt"},
                         1);
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    const engine::FilterData options = pdfExportOptionsWith(commandLine->options->pdfOptions);

    // Known names keep their place; new ones come before the nameless last entry.
    QCOMPARE(options.size(), defaults.size() + 2);
    // Returns an invalid QVariant when the name at that index differs, so an entry that moved
    // fails the comparison as surely as a wrong value.
    const auto valueAt = [&](int index, const char *name) {
        return options.at(index).name == QLatin1String(name) ? options.at(index).value : QVariant();
    };
    QCOMPARE(valueAt(1, "Quality"), QVariant(75));
    QCOMPARE(valueAt(4, "UseTaggedPDF"), QVariant(true));
    QCOMPARE(valueAt(5, "SelectPdfVersion"), QVariant(2));
    QCOMPARE(valueAt(6, "ExportNotes"), QVariant(true));
    QCOMPARE(valueAt(8, "OpenBookmarkLevels"), QVariant(-2));
    // The default list has 41 entries, with its nameless last entry at index 40. Watermark and
    // PDFUACompliance are new, so they take indexes 40 and 41, and the last entry moves to 42.
    QCOMPARE(valueAt(40, "Watermark"), QVariant(QStringLiteral("Draft copy")));
    QCOMPARE(valueAt(41, "PDFUACompliance"), QVariant(true));
    QCOMPARE(options.constLast(), defaults.constLast());
    // Chosen entries and untouched defaults alike must carry the direct-value state.
    for (const engine::FilterDataEntry &entry : options)
        QCOMPARE(entry.state, engine::kDirectValueState);
    // Everything not chosen is as in the default list.
    QCOMPARE(options.mid(9, 40 - 9), defaults.mid(9, 40 - 9));
}

// The open password is read from the first line of a file, and the permission password from an
// environment variable.
void TestConvertLogic::passwordsComeFromAFileOrTheEnvironment()
{
    QTemporaryDir work;
    const QString passwordFile = work.filePath("password");
    // Only the first line counts, without its "\r\n"; the inner space is kept, so the value is
    // "open s3same".
    QVERIFY(writeFile(passwordFile, "open s3same\r\nnot this line\n"));
    qputenv("SCRIVOLT_TEST_PERMISSION_PASSWORD", "perm1ssion");
    const Parsed<CommandLine> commandLine =
        parseCommandLine({"scrivolt-convert", "--next-to-source", "--open-password", "file:" + passwordFile,
                          "--permission-password", "env:SCRIVOLT_TEST_PERMISSION_PASSWORD", "a.odt"},
                         1);
    // The variable is removed straight after parsing. The later checks still find its value, so it
    // was read during the parse.
    qunsetenv("SCRIVOLT_TEST_PERMISSION_PASSWORD");
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    const engine::FilterData options = pdfExportOptionsWith(commandLine->options->pdfOptions);
    QCOMPARE(options.size(), engine::pdfExportOptions().size());
    QCOMPARE(options.at(36).name, QStringLiteral("EncryptFile"));
    QCOMPARE(options.at(36).value, QVariant(true));
    QCOMPARE(options.at(37).value, QVariant(QStringLiteral("open s3same")));
    QCOMPARE(options.at(38).name, QStringLiteral("RestrictPermissions"));
    QCOMPARE(options.at(38).value, QVariant(true));
    QCOMPARE(options.at(39).value, QVariant(QStringLiteral("perm1ssion")));

    // What a verbose run shows names the options, never the passwords.
    const QString shown = describePdfOptions(commandLine->options->pdfOptions);
    QVERIFY2(shown.contains("DocumentOpenPassword=") && shown.contains("EncryptFile=true"), qPrintable(shown));
    QVERIFY2(!shown.contains("s3same") && !shown.contains("perm1ssion"), qPrintable(shown));

    // An empty first line is an error even when a later line has text.
    QVERIFY(writeFile(passwordFile, "\nsecond line only\n"));
    const Parsed<CommandLine> emptyFirstLine = parseCommandLine(
        {"scrivolt-convert", "--next-to-source", "--open-password", "file:" + passwordFile, "a.odt"}, 1);
    QVERIFY(!emptyFirstLine);
    QVERIFY2(emptyFirstLine.error().contains("the first line of " + passwordFile + " is empty"),
             qPrintable(emptyFirstLine.error()));
}

// The office ignores a name it does not know, so a misspelt name in the program's table would
// be taken and do nothing: every name must be one that the office's PDF filter reads.
void TestConvertLogic::pdfOptionNamesAreTheOfficesOwn()
{
    // The macro comes from the build. The test is skipped, rather than failed, where the filter
    // library is absent.
    QFile filter(QStringLiteral(SCRIVOLT_OFFICE_PROGRAM_DIR "/libpdffilterlo.so"));
    if (!filter.open(QIODevice::ReadOnly))
        QSKIP("The office's PDF filter is not installed here.");
    const QByteArray library = filter.readAll();
    const QStringList names = knownPdfOptionNames();
    QVERIFY(names.contains("Quality") && names.contains("PDFUACompliance") && names.contains("DocumentOpenPassword"));
    // Appending '\0' requires each name to end a NUL-terminated string in the library, so a name
    // that is only the start of a longer string does not pass.
    for (const QString &name : names)
        QVERIFY2(library.contains(name.toLatin1() + '\0'), qPrintable(name));
}

// The types of the office's own PDF export settings, by name.
static QMap<QString, QString> officePdfSettings()
{
    // Returns an empty map when the file cannot be read, which makes the caller skip.
    QFile registry(QStringLiteral(SCRIVOLT_OFFICE_PROGRAM_DIR "/../share/registry/main.xcd"));
    QMap<QString, QString> types;
    if (!registry.open(QIODevice::ReadOnly))
        return types;
    QXmlStreamReader xml(&registry);
    QStringList groups;
    while (!xml.atEnd()) {
        xml.readNext();
        // groups is a stack of the enclosing group names, so each prop can be matched by its full
        // path, which must end in Filter/PDF/Export.
        if (xml.isStartElement() && xml.name() == QLatin1String("group"))
            groups << xml.attributes().value(QStringLiteral("oor:name")).toString();
        else if (xml.isEndElement() && xml.name() == QLatin1String("group"))
            groups.removeLast();
        else if (xml.isStartElement() && xml.name() == QLatin1String("prop")
                 && groups.join(QLatin1Char('/')).endsWith(QLatin1String("Filter/PDF/Export")))
            types.insert(xml.attributes().value(QStringLiteral("oor:name")).toString(),
                         xml.attributes().value(QStringLiteral("oor:type")).toString());
    }
    return types;
}

// Each option stands in the office's PDF export settings with the table's type, or the table
// says why it does not; a locked option says why it cannot be set.
void TestConvertLogic::pdfOptionTableAgreesWithTheOfficesSettings()
{
    // Maps each setting's name to its schema type, such as "xs:boolean".
    const QMap<QString, QString> settings = officePdfSettings();
    if (settings.isEmpty())
        QSKIP("The office's settings schema is not installed here.");
    const QMap<engine::PdfValueType, QString> schemaType{{engine::PdfValueType::Flag, "xs:boolean"},
                                                         {engine::PdfValueType::Number, "xs:int"},
                                                         {engine::PdfValueType::Text, "xs:string"}};
    int withDefault = 0;
    for (const engine::PdfOption &option : engine::pdfOptionTable()) {
        const QString name = QLatin1String(option.name);
        if (option.notInSettings)
            QVERIFY2(!settings.contains(name), qPrintable(name + " is in the settings after all"));
        else
            QVERIFY2(settings.value(name) == schemaType.value(option.type), qPrintable(name));
        if (option.lock != engine::PdfOptionLock::None)
            QVERIFY2(!engine::lockReason(option.lock).isEmpty(), qPrintable(name));
        // defaultValue's alternative 0 means no default, so this counts the options that appear in
        // the default list.
        withDefault += option.defaultValue.index() != 0;
    }
    // The one added is the nameless last entry, so 40 options with defaults give the 41-entry
    // default list.
    QCOMPARE(withDefault + 1, engine::pdfExportOptions().size());
}

// What the man page's PDF OPTIONS section offers is what the table takes, type by type.
void TestConvertLogic::manPageListsThePdfOptionsOfTheTable()
{
    QFile page(QStringLiteral(SCRIVOLT_CONVERT_MAN_PAGE_SOURCE));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(page.readAll());
    // The section runs from its heading to the next "\n.SH ", or to the end of the page.
    const qsizetype start = text.indexOf(QStringLiteral(".SH PDF OPTIONS"));
    const QString section = text.mid(start, text.indexOf(QStringLiteral("\n.SH "), start + 1) - start);
    QVERIFY(start >= 0);
    const QMap<engine::PdfValueType, QString> heading{{engine::PdfValueType::Flag, "true or false"},
                                                      {engine::PdfValueType::Number, "a whole number"},
                                                      {engine::PdfValueType::Text, "text"}};
    for (auto type = heading.cbegin(); type != heading.cend(); ++type) {
        const QString marker = QStringLiteral(".TP\n") + type.value() + QLatin1Char('\n');
        const qsizetype at = section.indexOf(marker);
        QVERIFY2(at >= 0, qPrintable(type.value()));
        const qsizetype from = at + marker.size();
        // Each type's list ends at the first '.' after its heading line, so option names must not
        // contain a dot. simplified() joins wrapped lines, so splitting on ", " works across line
        // breaks.
        const QString list = section.mid(from, section.indexOf(QLatin1Char('.'), from) - from);
        QStringList listed = list.simplified().split(QStringLiteral(", "));
        QStringList settable;
        for (const engine::PdfOption &option : engine::pdfOptionTable())
            if (option.type == type.key() && option.lock == engine::PdfOptionLock::None)
                settable << QLatin1String(option.name);
        listed.sort();
        settable.sort();
        QCOMPARE(listed, settable);
    }
    // Options locked to a password option are not listed among the settable names above, yet the
    // section must still mention them.
    for (const engine::PdfOption &option : engine::pdfOptionTable())
        if (option.lock == engine::PdfOptionLock::OpenPassword
            || option.lock == engine::PdfOptionLock::PermissionPassword)
            QVERIFY2(section.contains(QLatin1String(option.name)), option.name);
}

void TestConvertLogic::protectionOptions()
{
    // The defaults are a 4096 MiB memory limit and a 1800 s per-document time limit, with both
    // protections off.
    const Parsed<CommandLine> defaults = parseCommandLine({"scrivolt-convert", "--next-to-source", "a.odt"}, 4);
    QVERIFY2(defaults && defaults->options, qPrintable(defaults.error()));
    QVERIFY(!defaults->options->trustedInput && !defaults->options->requireIsolation);
    QCOMPARE(defaults->options->memoryLimitMiB, 4096);
    QCOMPARE(defaults->options->documentTimeLimit, std::chrono::seconds(1800));

    const Parsed<CommandLine> given =
        parseCommandLine({"scrivolt-convert", "--trusted-input", "--require-isolation", "--memory-limit", "0",
                          "--document-time-limit", "90", "--next-to-source", "a.odt"},
                         4);
    QVERIFY2(given && given->options, qPrintable(given.error()));
    QVERIFY(given->options->trustedInput && given->options->requireIsolation);
    // --memory-limit 0 is accepted, unlike --jobs 0 or --document-time-limit 0, which are usage
    // errors.
    QCOMPARE(given->options->memoryLimitMiB, 0);
    QCOMPARE(given->options->documentTimeLimit, std::chrono::seconds(90));
}

// The tree holds documents, a hidden file, a "~" file, a text file and an upper-case extension.
// loose.odt is reached both through the folder and directly, and one input does not exist.
void TestConvertLogic::planFollowsTheWalkAndNamesEveryProblem()
{
    QTemporaryDir work;
    const QString tree = work.filePath("tree");
    // Every file has the content "x"; planning goes by name, so the content plays no part here.
    for (const char *name : {"a/report.odt", "b/report.odt", "a/.hidden.odt", "a/~lock.odt", "a/notes.txt",
                             "a/Upper.ODT", "loose.odt"})
        QVERIFY(writeFile(tree + '/' + name, "x"));
    const QString output = work.filePath("out");
    QVERIFY(QDir().mkpath(output));

    const Parsed<CommandLine> commandLine =
        parseCommandLine({"scrivolt-convert", "-o", output, "-j", "3", "--timeout", "7", tree, tree + "/loose.odt",
                          work.filePath("missing.odt")},
                         1);
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    QCOMPARE(commandLine->options->jobs, 3);
    QCOMPARE(commandLine->options->timeout, std::chrono::seconds(7));
    // Each Document carries either a target or a problem; the target is checked only where the
    // problem is empty.
    const Plan plan = planDocuments(*commandLine->options);

    QMap<QString, QString> problems; // path below the work folder -> problem
    for (const Document &document : plan.documents) {
        // The target is the output folder plus the complete base name with ".pdf", so
        // "a/Upper.ODT" becomes "<out>/Upper.pdf".
        if (document.problem.isEmpty())
            QCOMPARE(document.target, output + '/' + QFileInfo(document.source).completeBaseName() + ".pdf");
        problems.insert(QDir(work.path()).relativeFilePath(document.source), document.problem);
    }
    // loose.odt comes once although it is given twice; hidden, "~" and other names stay out.
    QCOMPARE(problems.keys(), QStringList({"missing.odt", "tree/a/Upper.ODT", "tree/a/report.odt",
                                           "tree/b/report.odt", "tree/loose.odt"}));
    QCOMPARE(problems.value("missing.odt"), QStringLiteral("No such file or folder."));
    QCOMPARE(problems.value("tree/loose.odt"), QString());
    // A folder's documents come in the byte order of their paths, whatever order the file
    // system lists them in; the later of two documents with one target fails, naming the target.
    QCOMPARE(plan.documents.at(0).source, tree + "/a/Upper.ODT");
    QCOMPARE(problems.value("tree/a/report.odt"), QString());
    QVERIFY2(problems.value("tree/b/report.odt").contains(output + "/report.pdf"),
             qPrintable(problems.value("tree/b/report.odt")));
}

// With overwriteDuplicates, two report.odt files in different folders that share one target are
// both planned without a problem.
void TestConvertLogic::duplicatesMayOverwriteWhenAsked()
{
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("a/report.odt"), "x"));
    QVERIFY(writeFile(work.filePath("b/report.odt"), "x"));
    QVERIFY(writeFile(work.filePath("c/report.pdf"), "x"));
    ConvertOptions options;
    options.outputFolder = work.path();
    options.inputs = QStringList{work.filePath("a/report.odt"), work.filePath("b/report.odt")};
    options.overwriteDuplicates = true;
    for (const Document &document : planDocuments(options).documents)
        QCOMPARE(document.problem, QString());

    // A PDF given as its own source would be replaced by its own conversion.
    options.outputFolder.clear();
    // With --next-to-source, c/report.pdf would get c/report.pdf as its target, which is its own
    // source.
    options.nextToSource = true;
    options.inputs = QStringList{work.filePath("c/report.pdf")};
    const QList<Document> documents = planDocuments(options).documents;
    QCOMPARE(documents.size(), 1);
    QVERIFY(documents.at(0).problem.contains("replace the document itself"));
}

// Six documents run on 2 workers with a restart every 200: three good ones, one refused, one that
// leaves an incomplete PDF, and one planned with a problem, which never reaches a converter but is
// still reported as failed.
void TestConvertLogic::onlyCompletePdfsArePutInPlace()
{
    QTemporaryDir work;
    const QString out = work.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(writeFile(out + "/short.pdf", "the PDF of an earlier run"));
    QList<Document> documents;
    for (const char *name : {"good1.odt", "bad.odt", "short.odt", "good2.odt", "good3.odt"})
        documents.append({work.filePath(name), out + '/' + pdfNameFor(name), QString()});
    // A Document that has a problem is reported as failed with that text and given no target.
    documents.append({work.filePath("gone.odt"), QString(), QStringLiteral("No such file or folder.")});

    // Each worker gets its converter from the factory; the arguments here are the document list,
    // the worker count and the restart count.
    ConvertRun run(documents, 2, 200, [] { return std::make_unique<FakeConverter>(); });
    const Outcome outcome = runToEnd(run);

    QCOMPARE(outcome.converted, QStringList({"good1.odt", "good2.odt", "good3.odt"}));
    QCOMPARE(outcome.failed.value("bad.odt"), QStringLiteral("refused by the office"));
    QVERIFY(outcome.failed.value("short.odt").contains(out + "/short.pdf"));
    QCOMPARE(outcome.failed.value("gone.odt"), QStringLiteral("No such file or folder."));
    QCOMPARE(outcome.failed.size(), 3);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"good1.pdf", "good2.pdf", "good3.pdf", "short.pdf"}));
    // The incomplete PDF did not replace the earlier one, and no temporary file stays.
    QFile earlier(out + "/short.pdf");
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("the PDF of an earlier run"));
    // Temporary PDFs are dot-files, so an empty list shows that none was left behind, including
    // the one for short.odt.
    QCOMPARE(hiddenFiles(out), QStringList());
}

// The folders for a target are made when its PDF is delivered. A regular file standing where a
// folder must go fails only that document, with the message naming it.
void TestConvertLogic::keptTreeFoldersAreMadeAsNeeded()
{
    QTemporaryDir work;
    const QString out = work.filePath("out");
    // The file "taken" occupies the path where a folder is needed for blocked.pdf.
    QVERIFY(writeFile(out + "/taken", "a file where a folder would go"));
    const QList<Document> documents{{work.filePath("deep.odt"), out + "/a/b/c/deep.pdf", QString()},
                                    {work.filePath("blocked.odt"), out + "/taken/blocked.pdf", QString()}};
    ConvertRun run(documents, 1, 200, [] { return std::make_unique<FakeConverter>(); });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(outcome.converted, QStringList{"deep.odt"});
    QVERIFY(QFileInfo(out + "/a/b/c/deep.pdf").isFile());
    QCOMPARE(outcome.failed.value("blocked.odt"), QStringLiteral("The folder for its PDF could not be made: %1").arg(out + "/taken"));
}

// With one worker and a restart every 3 documents, 7 documents run as 3, then 3, then 1. That
// gives restarts after documents 3 and 6 and at the end: 3 in all.
void TestConvertLogic::officeRestartsAfterTheGivenNumberOfDocuments()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (int i = 0; i < 7; ++i)
        documents.append({work.filePath(QStringLiteral("d%1.odt").arg(i)), work.filePath(QStringLiteral("d%1.pdf").arg(i)),
                          QString()});
    std::atomic<int> restarts{0};
    FakeConverter *converter = nullptr;
    // converter keeps the last converter the factory made, which the check below reads after the
    // run.
    ConvertRun run(documents, 1, 3, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->restarts = &restarts;
        converter = made.get();
        return made;
    });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(outcome.converted.size(), 7);
    // Six documents would be the ceiling if the count-based restarts did not happen; the expected
    // 3 is the restart count itself.
    QCOMPARE(converter->mostOnOneOffice.load(), 3);
    // After documents 3 and 6, and once more when the run ends.
    QCOMPARE(restarts.load(), 3);
}

void TestConvertLogic::officeRestartsOnceItsMemoryHasGrown_data()
{
    QTest::addColumn<quint64>("growthPerDocument");
    QTest::addColumn<int>("mostOnOneOffice");
    QTest::addColumn<int>("restarts");

    const quint64 mebibyte = quint64(1) << 20;
    // Memory that levels off, or that nobody can read, never starts an office afresh.
    QTest::newRow("steady") << quint64(0) << 130 << 1;
    // The all-ones value serves only as a row marker: the memory function below returns nullopt
    // for it.
    QTest::newRow("unknown") << ~quint64(0) << 130 << 1;
    // 8 MiB a document passes the limit between the 40th and the 60th document; the
    // memory is looked at every 20 documents.
    QTest::newRow("growing") << 8 * mebibyte << 60 << 3;
}

// A restart count of 0 turns off restarts by document count, so only memory can start an office
// afresh; "steady" and "unknown" run all 130 documents on one office.
void TestConvertLogic::officeRestartsOnceItsMemoryHasGrown()
{
    QFETCH(quint64, growthPerDocument);
    QFETCH(int, mostOnOneOffice);
    QFETCH(int, restarts);
    QTemporaryDir work;
    QList<Document> documents;
    for (int i = 0; i < 130; ++i)
        documents.append({work.filePath(QStringLiteral("d%1.odt").arg(i)), work.filePath(QStringLiteral("d%1.pdf").arg(i)),
                          QString()});
    std::atomic<int> restartCount{0};
    FakeConverter *converter = nullptr;
    // Memory is 300 MiB plus the growth per document: with 8 MiB, that is 620 MiB after 40
    // documents and 780 MiB after 60. Restarts therefore fall after 60 and 120, and the end brings
    // a third, with 60 + 60 + 10 = 130 documents.
    ConvertRun run(documents, 1, 0, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->restarts = &restartCount;
        made->memory = [growthPerDocument](int converted) -> std::optional<quint64> {
            if (growthPerDocument == ~quint64(0))
                return std::nullopt;
            // quint64(300) is taken first, so the product is computed in 64 bits, not in int.
            return quint64(300) * (1 << 20) + growthPerDocument * quint64(converted);
        };
        converter = made.get();
        return made;
    });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(outcome.converted.size(), 130);
    QCOMPARE(converter->mostOnOneOffice.load(), mostOnOneOffice);
    // Counted with the one at the end of the run.
    QCOMPARE(restartCount.load(), restarts);
}

// Every document here was planned with a problem, so the run reports both as failed without
// calling the factory once.
void TestConvertLogic::noOfficeForDocumentsThatCannotBeConverted()
{
    const QList<Document> documents{{"/missing/a.odt", QString(), "No such file or folder."},
                                    {"/missing/b.odt", "/out/b.pdf", "It has the same name as ..."}};
    int made = 0;
    // made counts factory calls; zero shows that no office is prepared for a run with nothing to
    // convert.
    ConvertRun run(documents, 2, 200, [&] {
        ++made;
        return std::make_unique<FakeConverter>();
    });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(made, 0);
    QCOMPARE(outcome.converted, QStringList());
    QCOMPARE(outcome.failed.keys(), QStringList({"a.odt", "b.odt"}));
}

// seed returns false while no template is kept, and true once one has been copied in.
void TestConvertLogic::profileTemplateIsKeptOnceAndSeedsNewProfiles()
{
    QTemporaryDir work;
    const ProfileTemplate profileTemplate(work.filePath("cache/office-profile"));
    const QString fresh = work.filePath("fresh");
    QVERIFY(QDir().mkpath(fresh));
    // Nothing has been kept yet, so there is nothing to seed from.
    QVERIFY(!profileTemplate.seed(fresh));

    // A profile the office has not finished making is not kept.
    const QString unfinished = work.filePath("unfinished");
    QVERIFY(writeFile(unfinished + "/user/config/x.xcu", "x"));
    // This folder has no user/registrymodifications.xcu, and keep makes no template from it.
    profileTemplate.keep(unfinished);
    QVERIFY(!QFileInfo::exists(work.filePath("cache/office-profile")));

    const QString made = work.filePath("made");
    QVERIFY(writeFile(made + "/user/registrymodifications.xcu", "first"));
    QVERIFY(writeFile(made + "/user/extensions/bundled/index.db", "db"));
    QVERIFY(writeFile(made + "/.lock", "held by the office"));
    // The .lock file is put in the folder that is kept, so that seeding can be checked for leaving
    // it out.
    profileTemplate.keep(made);
    QVERIFY(writeFile(work.filePath("other/user/registrymodifications.xcu"), "second"));
    // A second keep does not replace the first template: the seeded settings below still read
    // "first".
    profileTemplate.keep(work.filePath("other"));

    QVERIFY(profileTemplate.seed(fresh));
    QFile settings(fresh + "/user/registrymodifications.xcu");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("first"));
    QVERIFY(QFileInfo::exists(fresh + "/user/extensions/bundled/index.db"));
    // The lock file of the profile that was kept does not reach new profiles.
    QVERIFY(!QFileInfo::exists(fresh + "/.lock"));
    // Nothing half-made stays beside the template.
    QCOMPARE(QDir(work.filePath("cache")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"office-profile"}));
}

// One worker holds slow.odt until release is set. Cancel comes while it waits, so its PDF must not
// be delivered, and next1 and next2 must not start.
void TestConvertLogic::cancelledRunPutsNothingInPlaceAndStartsNothingNew()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (const char *name : {"slow.odt", "next1.odt", "next2.odt"})
        documents.append({work.filePath(name), work.filePath(pdfNameFor(name)), QString()});
    std::atomic<bool> release{false};
    ConvertRun run(documents, 1, 200, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->release = &release;
        return made;
    });
    run.start();
    QList<RunEvent> events;
    // The comma expression appends new events and then tests that the list is not empty, and QTRY
    // repeats it for up to 10 s until the first event, Started, has come in.
    QTRY_VERIFY_WITH_TIMEOUT((events += run.takeEvents(), !events.isEmpty()), 10000);
    run.cancel();
    // Released only after cancel, so the conversion finishes after the run is interrupted; the
    // document must still fail and leave no file, hidden or not.
    release = true; // the document being converted finishes only after the interruption
    run.join();
    events += run.takeEvents();

    // Exactly two events: no Converted event for slow.odt, and nothing at all for the documents
    // that never started.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).kind, RunEvent::Kind::Started);
    QCOMPARE(events.at(1).kind, RunEvent::Kind::Failed);
    QCOMPARE(events.at(1).index, 0);
    QCOMPARE(events.at(1).problem, QStringLiteral("The run was interrupted."));
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Every converter's prepare throws. The run reports the failure against three documents in turn,
// d1 to d3, then stops; d4 to d6 get no event at all.
void TestConvertLogic::runStopsWhenTheOfficeWillNotStart()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (int i = 1; i <= 6; ++i)
        documents.append({work.filePath(QStringLiteral("d%1.odt").arg(i)), work.filePath(QStringLiteral("d%1.pdf").arg(i)),
                          QString()});
    ConvertRun run(documents, 1, 200, [] {
        auto made = std::make_unique<FakeConverter>();
        made->officeWillNotStart = true;
        return made;
    });
    const Outcome outcome = runToEnd(run);
    // Each failed start is reported with its document, and then the run gives up.
    QCOMPARE(outcome.failed.keys(), QStringList({"d1.odt", "d2.odt", "d3.odt"}));
    // The stop reason repeats the office's own message, so it can be shown once the run has ended.
    QCOMPARE(outcome.failed.value("d3.odt"), QStringLiteral("The office program (soffice) could not be found."));
    QCOMPARE(run.stopReason(), QStringLiteral("The office program (soffice) could not be found."));
}

void TestConvertLogic::officeStartsWhileTheFirstDocumentIsChecked_data()
{
    QTest::addColumn<bool>("officeStarts");
    QTest::addColumn<QString>("nextOutcome");
    QTest::newRow("office starts") << true << QString();
    QTest::newRow("office will not start")
        << false << QStringLiteral("The office program (soffice) could not be found.");
}

// The check for refused.odt waits until the office has been asked to start, so it passes only if
// preparing the office goes on alongside the document check.
void TestConvertLogic::officeStartsWhileTheFirstDocumentIsChecked()
{
    QFETCH(bool, officeStarts);
    QFETCH(QString, nextOutcome);
    QTemporaryDir work;
    const QList<Document> documents{{work.filePath("refused.odt"), work.filePath("refused.pdf"), QString()},
                                    {work.filePath("next.odt"), work.filePath("next.pdf"), QString()}};
    std::atomic<bool> starting{false};
    ConvertRun run(documents, 1, 200, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->starting = &starting;
        made->officeWillNotStart = !officeStarts;
        return made;
    });
    bool startedDuringCheck = false;
    // The document check runs before a document reaches the office; a Failure thrown from it fails
    // that document with its own message.
    run.setDocumentCheck([&](const QString &source) {
        if (source.endsWith(QLatin1String("refused.odt"))) {
            // A 10 s bound keeps the check from waiting forever if preparation never begins;
            // startedDuringCheck then stays false and the test fails.
            QDeadlineTimer patience(10000);
            while (!starting && !patience.hasExpired())
                QThread::msleep(1);
            startedDuringCheck = starting;
            throw common::Failure(QStringLiteral("It links to a file outside the inputs."));
        }
        return QStringList();
    });
    const Outcome outcome = runToEnd(run);
    QVERIFY(startedDuringCheck);
    // The refused document never reaches the office, and its own reason stands, whatever
    // became of the office's start.
    QCOMPARE(outcome.failed.value("refused.odt"), QStringLiteral("It links to a file outside the inputs."));
    // next.odt is the only document that depends on the office: it converts when the office starts
    // and otherwise fails with the office's message.
    QCOMPARE(outcome.converted, officeStarts ? QStringList({"next.odt"}) : QStringList());
    QCOMPARE(outcome.failed.value("next.odt"), nextOutcome);
    QVERIFY(!QFileInfo::exists(work.filePath("refused.pdf")));
}

// The two rows block a worker at different points: inside the office with a half-written PDF, and
// in the document check before any office work.
void TestConvertLogic::stopDoesNotWaitForABlockedWorker_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("blockInCheck");
    QTest::newRow("worker blocked in the office, writing") << "stuck.odt" << false;
    QTest::newRow("worker blocked before its office") << "next.odt" << true;
}

// Runs the pool with a stop that arrives while the single worker is blocked. The pool must end as
// Abandoned without waiting for the worker, leave no files, and never start later.odt.
void TestConvertLogic::stopDoesNotWaitForABlockedWorker()
{
    QFETCH(QString, document);
    QFETCH(bool, blockInCheck);
    QTemporaryDir work;
    const QList<Document> documents{{work.filePath(document), work.filePath(pdfNameFor(document)), QString()},
                                    {work.filePath("later.odt"), work.filePath("later.pdf"), QString()}};
    std::atomic<bool> release{false};
    std::atomic<bool> blocked{false};
    ConvertRun run(documents, 1, 200, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->release = &release;
        return made;
    });
    // blocked is set on the first check, so the stop is asked for only once the worker is really
    // busy.
    run.setDocumentCheck([&](const QString &) {
        blocked = true;
        while (blockInCheck && !release)
            QThread::msleep(1);
        return QStringList();
    });
    // What a signal handler would write; asked for only once the worker is busy.
    int stop[2];
    // The pipe stands for a signal handler's channel; nothing is written to it, because
    // stopArrived reports the stop instead.
    QVERIFY(::pipe(stop) == 0);
    bool stopped = false;
    const auto stopArrived = [&] {
        // Reports a stop only once. For stuck.odt it also waits until a hidden file exists, so the
        // stop comes while the PDF is half-written and that file must then be cleared away.
        if (!stopped && blocked && (document != QLatin1String("stuck.odt") || !hiddenFiles(work.path()).isEmpty())) {
            stopped = true;
            return true;
        }
        return false;
    };
    QList<RunEvent> events;
    // The read end of the pipe, the stop test and an event pump are passed in, and the pump keeps
    // events for the check below.
    const PoolEnd end = runPool(run, stop[0], stopArrived, [&] { events += run.takeEvents(); },
                                std::chrono::milliseconds(300));
    // Abandoned means the pool returned while the worker still hung inside FakeConverter or the
    // check.
    QVERIFY(end == PoolEnd::Abandoned);
    // Nothing of the unfinished PDF is left, even while its worker still hangs; the later
    // document was never started.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(std::none_of(events.cbegin(), events.cend(), [](const RunEvent &event) { return event.index == 1; }));
    // Released only after the checks, so the worker ends and join can return before work and the
    // other locals go away.
    release = true;
    run.join();
    ::close(stop[0]);
    ::close(stop[1]);
}

// A document that asks for 40,000 families is checked beside small ones on two workers: no
// small document waits for it (each takes at most twice its time in a run without it), the
// process's memory stays within 50 MB of that run's, and it converts with a warning.
void TestConvertLogic::hugeFontCheckHoldsUpNoOtherDocument()
{
    // Compares two timed runs on 2 workers: 16 small documents alone, and the same 16 with one
    // document of 40000 font families added.
    QTemporaryDir work;
    // The check reads a font configuration of the test's own.
    // As many fonts as a desktop has, for look-ups that take as long as they do there.
    QVERIFY(writeFile(work.filePath("fonts/base.ttf"),
                      testdocs::renamedFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                            QStringLiteral("Scrivolt Base"), QStringLiteral("ScrivoltBase"))));
    // 400 links to one font file give the font configuration many entries to search without
    // copying the file.
    for (int i = 0; i < 400; ++i)
        QVERIFY(QFile::link(work.filePath("fonts/base.ttf"), work.filePath(QStringLiteral("fonts/copy%1.ttf").arg(i))));
    QVERIFY(writeFile(work.filePath("fonts.conf"),
                      QStringLiteral("<?xml version=\"1.0\"?><fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>")
                          .arg(work.filePath("fonts"), work.filePath("cache"))
                          .toUtf8()));
    // The configuration variable points at the test's own configuration only while the FontLookup
    // is made. The lookup is then shared by both runs, and the variable is put back.
    const QByteArray inherited = qgetenv("FONTCONFIG_FILE");
    qputenv("FONTCONFIG_FILE", QFile::encodeName(work.filePath("fonts.conf")));
    const auto lookup = std::make_shared<const FontLookup>();
    // An empty earlier value is treated as unset, so the variable is removed rather than set to
    // empty.
    if (inherited.isEmpty())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", inherited);

    // Builds ODF fragments with one font face, one paragraph style and one paragraph per family.
    // For {"A"} that gives face F0 with family A, style P0 using F0, and the paragraph "Text 0".
    // It returns the styles part and the body part as a pair.
    const auto document = [](const QStringList &families) {
        QByteArray declarations = "<office:font-face-decls>";
        QByteArray styles = "<office:automatic-styles>";
        QByteArray body;
        for (int i = 0; i < families.size(); ++i) {
            const QByteArray n = QByteArray::number(i);
            declarations += "<style:font-face style:name=\"F" + n + "\" svg:font-family=\"" + families.at(i).toUtf8() + "\"/>";
            styles += "<style:style style:name=\"P" + n
                + "\" style:family=\"paragraph\"><style:text-properties style:font-name=\"F" + n + "\"/></style:style>";
            body += "<text:p text:style-name=\"P" + n + "\">Text " + n + "</text:p>";
        }
        return std::make_pair(declarations + "</office:font-face-decls>" + styles + "</office:automatic-styles>", body);
    };
    QStringList many;
    for (int i = 0; i < 40000; ++i)
        many << QStringLiteral("Family %1").arg(i);
    // 40000 families give 40000 faces, styles and paragraphs in huge.odt.
    const auto [hugeStyles, hugeBody] = document(many);
    QVERIFY(QDir().mkpath(work.filePath("in")));
    QVERIFY(testdocs::writeOdtWithFonts(work.filePath("in/huge.odt"), hugeStyles, hugeBody));
    QList<Document> small;
    // Enough that some are checked while the huge one is.
    for (int i = 0; i < 16; ++i) {
        // Each small document asks for the font that is installed and for one family that is not.
        const QString name = QStringLiteral("small%1.odt").arg(i);
        const auto [smallStyles, smallBody] = document({QStringLiteral("Scrivolt Base"), QStringLiteral("Missing %1").arg(i)});
        QVERIFY(testdocs::writeOdtWithFonts(work.filePath("in/" + name), smallStyles, smallBody));
        small.append({work.filePath("in/" + name), work.filePath("out/" + pdfNameFor(name)), QString()});
    }

    // Each run's time for every document, by file name, its warnings and its peak memory.
    struct Timed
    {
        QHash<QString, qint64> milliseconds;
        QStringList warnings;
        qint64 peak = 0;
    };
    // Times each document from its Started event to its Converted event, gathers every warning,
    // and takes the process's peak memory over the run. The fake office writes a PDF using
    // ScrivoltBase and takes 200 ms per document.
    const auto timedRun = [&](const QList<Document> &documents) {
        Timed timed;
        const auto spent = std::make_shared<std::atomic<qint64>>(0);
        // The reading is thrown away; the call only resets the peak, so the reading after join
        // covers this run alone.
        peakMemorySinceReset();
        ConvertRun run(documents, 2, 200, [] {
            auto made = std::make_unique<FakeConverter>();
            made->pdfBytes = pdfUsing({QStringLiteral("ScrivoltBase")});
            made->officeTime = std::chrono::milliseconds(200);
            return made;
        });
        // The font check gets default settings, the shared lookup and a counter that starts at
        // zero for this run.
        run.setFontCheck(makeFontCheck(FontCheckSettings(), [lookup] { return lookup; }, spent));
        QElapsedTimer clock;
        clock.start();
        // Start times are kept by document index until that document's Converted event arrives.
        QHash<int, qint64> started;
        run.start();
        QDeadlineTimer patience(100000);
        while (!run.isFinished() && !patience.hasExpired()) {
            for (const RunEvent &event : run.takeEvents()) {
                const QString name = QFileInfo(run.documents().at(event.index).source).fileName();
                if (event.kind == RunEvent::Kind::Started)
                    started.insert(event.index, clock.elapsed());
                else if (event.kind == RunEvent::Kind::Converted)
                    timed.milliseconds.insert(name, clock.elapsed() - started.value(event.index));
                else if (event.kind == RunEvent::Kind::Warning)
                    timed.warnings << event.problem;
            }
            QThread::msleep(2);
        }
        run.join();
        // Taken after join, so all work done by the run's workers is counted.
        timed.peak = peakMemorySinceReset();
        return timed;
    };
    // A busy machine may hold up a worker for other reasons; the pair of runs is made twice
    // before a document's time counts against the check.
    Timed alone;
    Timed beside;
    QString heldUp;
    // At most two attempts. The loop stops early once no small document is held up, so a single
    // slow pass on a busy machine does not fail the test.
    for (int attempt = 0; attempt < 2; ++attempt) {
        alone = timedRun(small);
        beside = timedRun(QList<Document>{{work.filePath("in/huge.odt"), work.filePath("out/huge.pdf"), QString()}}
                          + small);
        heldUp.clear();
        for (const Document &document : small) {
            const QString name = QFileInfo(document.source).fileName();
            // Held up means more than twice as long: with 250 ms alone, 501 ms beside the huge
            // document counts, and 500 ms does not.
            if (beside.milliseconds.value(name) > 2 * alone.milliseconds.value(name))
                heldUp = QStringLiteral("%1: %2 ms beside the huge document, %3 ms without it")
                             .arg(name)
                             .arg(beside.milliseconds.value(name))
                             .arg(alone.milliseconds.value(name));
        }
        if (heldUp.isEmpty())
            break;
    }
    // Every small document converted in both runs, and the huge one converted as well in the
    // second.
    QCOMPARE(alone.milliseconds.size(), small.size());
    QCOMPARE(beside.milliseconds.size(), small.size() + 1);
    QVERIFY2(heldUp.isEmpty(), qPrintable(heldUp));
    // qint64(50) << 20 is 52428800 bytes. alone.peak > 0 also fails the test where the peak could
    // not be read.
    QVERIFY2(alone.peak > 0 && beside.peak <= alone.peak + (qint64(50) << 20),
             qPrintable(QStringLiteral("%1 MB against %2 MB").arg(beside.peak >> 20).arg(alone.peak >> 20)));
    // The run yields exactly one warning, the huge document's.
    QCOMPARE(beside.warnings.size(), 1);
    QVERIFY2(beside.warnings.first().contains("its fonts were not all examined"), qPrintable(beside.warnings.first()));
}

// The check of a document whose time is up examines nothing more: the document is told, and
// with --require-fonts it fails, as its fonts are not known.
void TestConvertLogic::fontCheckStopsAtTheDocumentsTimeLimit()
{
    // The document asks only for the family "Missing", and its PDF names a different font,
    // "Whatever".
    QTemporaryDir work;
    const QString document = work.filePath("late.odt");
    QVERIFY(testdocs::writeOdtWithFonts(
        document,
        "<office:font-face-decls><style:font-face style:name=\"F\" svg:font-family=\"Missing\"/></office:font-face-decls>"
        "<office:automatic-styles><style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties "
        "style:font-name=\"F\"/></style:style></office:automatic-styles>",
        "<text:p text:style-name=\"P\">Late text</text:p>"));
    // The PDF is written before the check, because judgePdf reads it from this path.
    QVERIFY(writeFile(work.filePath("late.pdf"), pdfUsing({QStringLiteral("Whatever")})));
    const auto lookup = std::make_shared<const FontLookup>();
    for (const bool require : {false, true}) {
        FontCheckSettings settings;
        settings.requireFonts = require;
        settings.documentLimit = std::chrono::seconds(1);
        // Each pass makes its own check with a 1 s limit per document and a fresh counter starting
        // at zero.
        const FontCheck check = makeFontCheck(settings, [lookup] { return lookup; }, std::make_shared<std::atomic<qint64>>(0));
        // The start time given is 2 s in the past, so the 1 s limit has already passed when the
        // check begins.
        const PdfJudgement judgement =
            check(document, std::chrono::steady_clock::now() - std::chrono::seconds(2)).judgePdf(work.filePath("late.pdf"));
        QCOMPARE(judgement.warnings.size(), 1);
        QVERIFY2(judgement.warnings.first().contains("time limit"), qPrintable(judgement.warnings.first()));
        // The document is refused only when fonts are required; otherwise the warning alone is
        // reported.
        QCOMPARE(judgement.refusal.isEmpty(), !require);
    }
}

// Starts a QCoreApplication without a GUI to run the tests. The moc include follows because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestConvertLogic)
#include "tst_convert_logic.moc"
