#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/document_converter.h"
#include "convert/external_links.h"
#include "convert/file_names.h"
#include "convert/font_check.h"
#include "convert/font_lookup.h"
#include "convert/run_fonts.h"
#include "common/app_paths.h"
#include "common/failure.h"
#include "common/folder_access.h"
#include "common/product.h"
#include "common/termination_signals.h"
#include "office/libreoffice_bridge.h"
#include "convert/pdf_options.h"
#include "office/office_confinement.h"
#include "office/office_process.h"
#include "convert/profile_template.h"
#include "convert/progress_report.h"
#include "convert/run_record.h"
#include "convert/run_report.h"
#include "convert/standard_streams.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString kProgramName = QStringLiteral("scrivolt-convert");
const QString kCannotStart = QStringLiteral("%1: %2\n");
const QString kTryHelp = QStringLiteral("Try '%1 --help' for more information.\n");
const QString kWarning = QStringLiteral("%1: warning: %2\n");
const QString kInterrupted = QStringLiteral("Interrupted");
const QString kStopped = QStringLiteral("Stopped");
const QString kOfficeWontStart = QStringLiteral("the run stopped, as the office would not start: %1");
const QString kNoSignalPipe = QStringLiteral("no pipe for the termination signals could be made");
const QString kNoRunFolder = QStringLiteral("no temporary folder could be made: %1");
const QString kInterruptedReading = QStringLiteral("interrupted while reading standard input");
const QString kStandardInput = QStringLiteral("standard input");
const QString kStandardOutput = QStringLiteral("standard output");
const QString kRunDetail = QStringLiteral("version %1: %2 documents, on up to %3 offices");
const QString kDefaultPdfOptions = QStringLiteral("PDF options: the default list");
const QString kChangedPdfOptions = QStringLiteral("PDF options: the default list, with %1");
const QString kNoDocuments = QStringLiteral("no document to convert was found");
const QString kNeverStarted = QStringLiteral("Not converted: the run ended before this document.");
const QString kEndedComplete = QStringLiteral("complete");
const QString kEndedInterrupted = QStringLiteral("interrupted");
const QString kEndedStopped = QStringLiteral("stopped");
const QString kNotIsolated = QStringLiteral(
    "this system cannot %1 (user namespaces or Landlock are not available), and --require-isolation was given");
const QString kWeaker = QStringLiteral(
    "%1: warning: this system cannot %2 (user namespaces or Landlock are not available); the offices refuse "
    "every link of a document by their own settings instead, which is a weaker protection\n");
const QString kCutOffNetwork = QStringLiteral("cut the offices off from the network");
const QString kLimitReading = QStringLiteral("keep the offices from reading files outside the inputs");
const QString kPrivateFolders = QStringLiteral("give the offices empty shared folders of their own (/dev/shm, /var/tmp)");
const QString kOr = QStringLiteral(" or ");
const QString kProtectedFully =
    QStringLiteral("Protection: the offices had no network and read linked files only inside the inputs.");
const QString kProtectedBySettings =
    QStringLiteral("Protection: the offices' own settings refused every link of the documents, as this system "
                   "cannot %1.");
const QString kUnprotected =
    QStringLiteral("Protection: none (--trusted-input): the offices could use the network and read any linked file.");
const QString kMakingProfile = QStringLiteral("the office is making its profile");
const QString kOutputRefused = QStringLiteral("the output folder %1 cannot be written: %2");
const QString kFontCheckTime = QStringLiteral("font check: %1 s of processor time");
const QString kFontSetting = QStringLiteral("%1; %2 fonts, fingerprint %3");

int signalPipe = -1;
// The termination signal that ended the run, to end the process by it; 0 while none came.
int caughtSignal = 0;

// Whether a termination signal came since the last look; the first one is kept.
bool signalArrived()
{
    char drained[16];
    bool arrived = false;
    for (ssize_t got; (got = ::read(signalPipe, drained, sizeof drained)) > 0;) {
        arrived = true;
        if (caughtSignal == 0)
            caughtSignal = drained[0];
    }
    return arrived;
}

void printError(const QString &text)
{
    std::fputs(kCannotStart.arg(kProgramName, text).toLocal8Bit().constData(), stderr);
}

// Paths of the run's own files, as messages name them: what came from standard input and
// what goes to standard output.
using ShownNames = QHash<QString, QString>;

// An output folder that takes no files would fail every document alike: told once, before any
// office starts. Empty when the folder takes files, or when the PDFs go beside their documents.
QString outputFolderRefusal(const convert::ConvertOptions &options)
{
    if (options.outputFolder.isEmpty())
        return {};
    const QString reason = common::folderaccess::whyNoNewFile(options.outputFolder, 1);
    return reason.isEmpty() ? QString() : kOutputRefused.arg(options.outputFolder, reason);
}

// Fontconfig's view of the fonts the offices can use, and the office's version.
struct FontSetting
{
    std::shared_ptr<const convert::FontLookup> lookup;
    QString office;
    int fontCount = 0;
    QString fingerprint;
};

// Read on a thread of its own while the offices start; what it costs counts as part of the
// font check (spent).
std::shared_future<FontSetting> readFontSetting(const QString &givenFonts, std::shared_ptr<std::atomic<qint64>> spent)
{
    return std::async(std::launch::async,
                      [givenFonts, spent] {
                          const qint64 start = convert::threadProcessorTime();
                          FontSetting setting;
                          setting.lookup = std::make_shared<const convert::FontLookup>(
                              givenFonts.isEmpty() ? QStringList() : QStringList{givenFonts});
                          setting.office = convert::officeVersion(office::findOfficeProgram(std::nullopt));
                          setting.fontCount = setting.lookup->fontCount();
                          setting.fingerprint = setting.lookup->fingerprint();
                          *spent += convert::threadProcessorTime() - start;
                          return setting;
                      })
        .share();
}

// Reads the fonts each document asks for, and judges its PDF by them before it is delivered.
convert::FontCheck fontCheck(const convert::ConvertOptions &options, std::shared_future<FontSetting> setting,
                             std::shared_ptr<std::atomic<qint64>> spent, const ShownNames &shownAs)
{
    convert::FontCheckSettings settings;
    settings.embeddedFonts = options.embeddedFonts;
    settings.requireFonts = options.requireFonts;
    settings.openPassword = convert::openPassword(options.pdfOptions);
    settings.documentLimit = options.documentTimeLimit;
    settings.shownAs = shownAs;
    return convert::makeFontCheck(settings, [setting] { return setting.get().lookup; }, std::move(spent));
}

// For --stdout: the one PDF is made in a folder of the run, and standard input, when it is
// the document, is kept in a file of the run first. False when a signal came while reading.
bool routeThroughRunFolder(convert::ConvertOptions &options, const QDir &runFolder, ShownNames &shownAs)
{
    options.outputFolder = runFolder.filePath(QStringLiteral("pdf"));
    if (!runFolder.mkpath(options.outputFolder))
        throw common::Failure(kNoRunFolder.arg(options.outputFolder));
    if (options.readsStandardInput()) {
        // The office tells the format by the content; the name only has to look like a document.
        const QString extension = options.extensions.constFirst() == convert::ConvertOptions::kEveryFile ? QStringLiteral("odt")
                                                                                       : options.extensions.constFirst();
        const QString input = runFolder.filePath(QStringLiteral("stdin.") + extension);
        if (!convert::saveStandardInput(input, signalPipe))
            return false;
        options.inputs = QStringList{input};
        shownAs.insert(input, kStandardInput);
    }
    return true;
}

void describeRun(convert::ProgressReport &progress, const convert::ConvertOptions &options, const convert::Plan &plan)
{
    progress.detail(kRunDetail.arg(QCoreApplication::applicationVersion())
                        .arg(plan.documents.size())
                        .arg(std::min<qsizetype>(options.jobs, std::max<qsizetype>(plan.documents.size(), 1))));
    progress.detail(options.pdfOptions.isEmpty()
                        ? kDefaultPdfOptions
                        : kChangedPdfOptions.arg(convert::describePdfOptions(options.pdfOptions)));
}

// The run's own report file, when --report asks for one. Throws Failure.
std::unique_ptr<convert::RunReport> openRunReport(const convert::BatchOptions &batch)
{
    if (batch.reportFile.isEmpty())
        return nullptr;
    return std::make_unique<convert::RunReport>(batch.reportFile, batch.shard);
}

// The documents of the share that are not up to date; those that are go into the record as
// skipped, each after beforeSkipped.
QList<convert::Document> documentsToConvert(const QList<convert::Document> &share, convert::RunRecord &record,
                                            const std::function<void()> &beforeSkipped)
{
    QList<convert::Document> toConvert;
    for (const convert::Document &document : share) {
        if (document.upToDate) {
            beforeSkipped();
            record.skipped(document);
        } else
            toConvert.append(document);
    }
    return toConvert;
}

// Without the confinement the office's settings refuse every link, inside the inputs too.
// An isolated office reads documents only inside the inputs: a link found in a named
// folder that leads elsewhere fails as such, not in an office that cannot open it.
std::function<QStringList(const QString &)> linkCheck(const office::OfficeConfinement &confinement,
                                                      const QString &weakerBecause, const ShownNames &shownAs,
                                                      std::chrono::seconds limit)
{
    const QStringList roots = weakerBecause.isEmpty() ? *confinement.readable : QStringList();
    const QStringList readable = roots.isEmpty() ? roots : roots + office::systemReadableFolders();
    return [roots, readable, shownAs, limit](const QString &source) {
        if (!roots.isEmpty())
            if (const QString outside = convert::documentOutsideRoots(source, roots); !outside.isEmpty())
                throw common::Failure(outside);
        return convert::refusedLinks(source, readable, shownAs.value(source), convert::ScanLimits(),
                                     QDeadlineTimer(limit));
    };
}

// How the run ended, in the record and on the screen; the exit status.
int endRun(const convert::ConvertOptions &options, const QList<convert::Document> &toConvert, bool interrupted,
           const QString &stopReason, const QString &weakerBecause, convert::RunRecord &record,
           convert::ProgressReport &progress)
{
    record.neverEnded(toConvert, kNeverStarted, interrupted ? convert::kRunInterrupted : QString());
    if (!stopReason.isEmpty())
        progress.error(kOfficeWontStart.arg(stopReason));
    const bool complete = !interrupted && stopReason.isEmpty() && progress.failedCount() == 0;
    record.summary(interrupted                ? kInterrupted
                       : stopReason.isEmpty() ? QString()
                                              : kStopped,
                   interrupted                ? kEndedInterrupted
                       : stopReason.isEmpty() ? kEndedComplete
                                              : kEndedStopped);
    progress.note(options.trustedInput          ? kUnprotected
                      : weakerBecause.isEmpty() ? kProtectedFully
                                                : kProtectedBySettings.arg(weakerBecause));
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The fonts' setting, read from the run's start on a thread of its own, and told once it is
// known, before the first document is.
class RunFontSetting
{
public:
    RunFontSetting(const QString &givenFonts, convert::RunRecord &record, convert::ProgressReport &progress)
        : m_checkTime(std::make_shared<std::atomic<qint64>>(0))
        , m_setting(readFontSetting(givenFonts, m_checkTime))
        , m_record(record)
        , m_progress(progress)
    {
    }

    void tell()
    {
        if (std::exchange(m_told, true))
            return;
        const FontSetting &setting = m_setting.get();
        m_record.setFontSetting(setting.office, setting.fontCount, setting.fingerprint);
        m_progress.detail(kFontSetting.arg(setting.office).arg(setting.fontCount).arg(setting.fingerprint));
    }

    const std::shared_future<FontSetting> &setting() const { return m_setting; }
    // The processor time the font check has taken so far, the reading of the setting included.
    const std::shared_ptr<std::atomic<qint64>> &checkTime() const { return m_checkTime; }

private:
    const std::shared_ptr<std::atomic<qint64>> m_checkTime;
    const std::shared_future<FontSetting> m_setting;
    convert::RunRecord &m_record;
    convert::ProgressReport &m_progress;
    bool m_told = false;
};

struct PoolEnding
{
    bool interrupted = false;
    // Why the run stopped before its end; empty when it did not.
    QString stopReason;
};

// Converts the documents on the pool of offices, each checked first; throws Failure when the
// run cannot start.
PoolEnding convertOnPool(const convert::ConvertOptions &options, const QList<convert::Document> &toConvert,
                         const office::OfficeConfinement &confinement, const QString &weakerBecause,
                         const ShownNames &shownAs, RunFontSetting &fonts, convert::RunRecord &record,
                         convert::ProgressReport &progress)
{
    const convert::ProfileTemplate profileTemplate = convert::ProfileTemplate::inUserCache();
    // Without a kept profile the offices make one on their first start, the longest wait of the
    // run: the bar says so rather than stand still at nought.
    if (!profileTemplate.isReady() && !toConvert.isEmpty())
        progress.preparing(kMakingProfile);
    auto run = std::make_unique<convert::ConvertRun>(toConvert, options.jobs, options.restartAfter, [&] {
        return convert::makeOfficeConverter(options.timeout, profileTemplate, options.pdfOptions, confinement,
                                            options.documentTimeLimit, options.embeddedFonts);
    });
    run->setFontCheck(fontCheck(options, fonts.setting(), fonts.checkTime(), shownAs));
    if (confinement.readable)
        run->setDocumentCheck(linkCheck(confinement, weakerBecause, shownAs, options.documentTimeLimit));
    const auto recordProgress = [&] {
        fonts.tell();
        record.record(run->documents(), run->takeEvents());
        progress.refresh();
    };
    PoolEnding ending;
    // A run whose workers could not be stopped is left to the end of the process.
    if (convert::runPool(*run, signalPipe, signalArrived, recordProgress) == convert::PoolEnd::Abandoned)
        run.release();
    else
        ending.stopReason = run->stopReason();
    ending.interrupted = caughtSignal != 0;
    progress.detail(kFontCheckTime.arg(double(*fonts.checkTime()) / 1e9, 0, 'f', 3));
    return ending;
}

// Converts this run's share of the plan (planned: the documents of the whole plan), skipping
// those already up to date; the exit status.
int convertShare(const convert::ConvertOptions &options, int planned, const QList<convert::Document> &share,
                 convert::ProgressReport &progress, const ShownNames &shownAs, convert::PdfOutput *pdfOutput,
                 const office::OfficeConfinement &confinement, const QString &weakerBecause,
                 const QString &givenFonts)
{
    std::unique_ptr<convert::RunReport> report;
    try {
        report = openRunReport(options.batch);
    } catch (const common::Failure &failure) {
        printError(failure.description());
        return convert::kExitUsage;
    }
    convert::RunRecord record(progress, report.get(), planned, int(share.size()));
    record.setShownNames(shownAs);
    RunFontSetting fonts(givenFonts, record, progress);
    record.setProtection(options.trustedInput          ? QStringLiteral("none")
                         : weakerBecause.isEmpty() ? QStringLiteral("isolated")
                                                       : QStringLiteral("office-settings"));
    // The one PDF goes out as its document ends: one that cannot be written out is a document
    // that failed, with the reason, not one converted.
    if (pdfOutput)
        record.setDelivery([pdfOutput](const convert::Document &document) { pdfOutput->write(document.target); });
    const QList<convert::Document> toConvert = documentsToConvert(share, record, [&] { fonts.tell(); });

    PoolEnding ending;
    try {
        ending = convertOnPool(options, toConvert, confinement, weakerBecause, shownAs, fonts, record, progress);
    } catch (const common::Failure &failure) {
        fonts.tell();
        printError(failure.description());
        record.neverEnded(toConvert, failure.description());
        record.summary(kStopped, kEndedStopped);
        return EXIT_FAILURE;
    }
    return endRun(options, toConvert, ending.interrupted, ending.stopReason, weakerBecause, record, progress);
}

// What this system lets the offices be kept from, in words; empty when nothing is missing.
QString missingProtection(const office::Protection &available)
{
    QStringList missing;
    if (!available.offline)
        missing << kCutOffNetwork;
    if (!available.readRule)
        missing << kLimitReading;
    if (available.offline && !available.privateFolders)
        missing << kPrivateFolders;
    return missing.join(kOr);
}

// What the offices may read besides what they need themselves: each named file and folder, the
// kept tree's root, the folders given to --allow-read, and the run's own folder (standard
// input's copy, the offices' profiles). Not the output folder: the offices write there.
office::OfficeConfinement confinementFor(const convert::ConvertOptions &options, const QString &runFolder)
{
    office::OfficeConfinement confinement;
    confinement.offline = !options.trustedInput;
    if (!options.trustedInput) {
        QStringList named = options.inputs + options.batch.listedInputs + options.allowedToRead << runFolder;
        if (!options.batch.treeRoot.isEmpty())
            named << options.batch.treeRoot;
        confinement.readable = convert::readableRoots(named);
    }
    confinement.memoryLimit = quint64(options.memoryLimitMiB) * 1024 * 1024;
    return confinement;
}

} // namespace

namespace {

// Read without blocking: the run's loop drains it after every wake-up.
bool watchTerminationSignals()
{
    signalPipe = common::catchTerminationSignals();
    return signalPipe >= 0 && ::fcntl(signalPipe, F_SETFL, O_NONBLOCK) == 0;
}

// The offices' profiles and their own temporary files (which a killed office leaves behind)
// all go into one folder of this run, removed when the run ends.
bool makeRunFolder(std::optional<QTemporaryDir> &runFolder)
{
    runFolder.emplace(
        QDir::temp().filePath(QStringLiteral("scrivolt-%1-XXXXXX").arg(QCoreApplication::applicationPid())));
    if (!runFolder->isValid()) {
        printError(kNoRunFolder.arg(runFolder->errorString()));
        return false;
    }
    ::setenv("TMPDIR", QFile::encodeName(runFolder->path()).constData(), 1);
    return true;
}

// What the run keeps in its folder besides the offices': the given fonts, and for --stdout
// standard input's copy and the one PDF, with the names messages show for them.
struct RunFiles
{
    std::optional<convert::PdfOutput> pdfOutput;
    ShownNames shownAs;
    QString givenFonts;
};

bool prepareRunFiles(convert::ConvertOptions &options, const QString &runFolder, RunFiles &files)
{
    try {
        if (!options.fontFiles.isEmpty())
            files.givenFonts = convert::useGivenFonts(options.fontFiles, runFolder);
        if (options.toStandardOutput) {
            files.pdfOutput.emplace();
            if (!routeThroughRunFolder(options, QDir(runFolder), files.shownAs)) {
                signalArrived();
                printError(kInterruptedReading);
                return false;
            }
        }
    } catch (const common::Failure &failure) {
        printError(failure.description());
        return false;
    }
    return true;
}

// Plans the documents, shows the plan's share (or, for a dry run, only that) and converts it;
// the exit status.
int planAndConvert(const convert::ConvertOptions &options, RunFiles &files, const QString &runFolder,
                   const QString &weakerBecause)
{
    const convert::Plan plan = convert::planDocuments(options);
    if (files.pdfOutput && !plan.documents.isEmpty())
        files.shownAs.insert(plan.documents.constFirst().target, kStandardOutput);
    const convert::BatchOptions &batch = options.batch;
    QList<convert::Document> share = batch.shard.asked ? convert::shareOf(plan.documents, batch.shard) : plan.documents;
    if (batch.resume)
        convert::markUpToDate(share);
    // With --stdout, standard output carries the PDF alone; with --report -, the report.
    const bool reportToStdout = batch.reportFile == convert::ConvertOptions::kStandardStream;
    std::FILE *const messages = files.pdfOutput || reportToStdout || options.toStandardOutput ? stderr : stdout;
    convert::ProgressReport progress(messages, stderr, ::isatty(::fileno(messages)), int(share.size()), options.jobs);
    progress.setVerbose(options.verbose);
    describeRun(progress, options, plan);
    for (const QString &warning : plan.warnings)
        progress.warning(warning);
    // A plan without a single document is a mistake (a wrong folder or extension); a share
    // that happens to be empty, or a plan that is all up to date, is not.
    if (plan.documents.isEmpty()) {
        progress.error(kNoDocuments);
        return EXIT_FAILURE;
    }
    if (batch.dryRun)
        return convert::printDryRun(messages, int(plan.documents.size()), share, batch.shard) ? EXIT_FAILURE
                                                                                              : EXIT_SUCCESS;
    return convertShare(options, int(plan.documents.size()), share, progress, files.shownAs,
                        files.pdfOutput ? &*files.pdfOutput : nullptr, confinementFor(options, runFolder),
                        weakerBecause, files.givenFonts);
}

// The whole program but its ending: everything it made is gone when this returns.
int convertAsAsked(int argc, char *argv[])
{
    common::apppaths::takeHomeFromAccount();
    office::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(common::product::kOrganisation);
    QCoreApplication::setApplicationName(kProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(SCRIVOLT_VERSION));

    const convert::Parsed<convert::CommandLine> commandLine =
        convert::parseCommandLine(convert::filenames::arguments(argc, argv), QThread::idealThreadCount());
    if (!commandLine) {
        printError(commandLine.error());
        std::fputs(kTryHelp.arg(kProgramName).toLocal8Bit().constData(), stderr);
        return convert::kExitUsage;
    }
    if (!commandLine->options) {
        std::fputs(commandLine->text.toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    }
    convert::ConvertOptions options = *commandLine->options;
    for (const QString &problem : options.fontProblems)
        std::fputs(kWarning.arg(kProgramName, problem).toLocal8Bit().constData(), stderr);
    // A dry run makes nothing: its output folder may not be there yet.
    if (const QString refusal = options.batch.dryRun ? QString() : outputFolderRefusal(options); !refusal.isEmpty()) {
        printError(refusal);
        return convert::kExitUsage;
    }
    if (!watchTerminationSignals()) {
        printError(kNoSignalPipe);
        return EXIT_FAILURE;
    }
    const QString missing = options.trustedInput ? QString() : missingProtection(office::availableProtection());
    if (!missing.isEmpty() && options.requireIsolation) {
        printError(kNotIsolated.arg(missing));
        return convert::kExitUsage;
    }
    if (!missing.isEmpty())
        std::fputs(kWeaker.arg(kProgramName, missing).toLocal8Bit().constData(), stderr);
    // What a killed run left goes first.
    office::removeAbandonedTemporaryFolders();
    // A dry run makes no folder, not even its own.
    std::optional<QTemporaryDir> runFolder;
    if (!options.batch.dryRun && !makeRunFolder(runFolder))
        return EXIT_FAILURE;
    RunFiles files;
    if (runFolder && !prepareRunFiles(options, runFolder->path(), files))
        return EXIT_FAILURE;
    return planAndConvert(options, files, runFolder ? runFolder->path() : QString(), missing);
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = convertAsAsked(argc, argv);
    // Stopped by a signal, the program ends by it once its report is written and its files
    // are gone, so that a shell loop or a batch system stops as well.
    if (caughtSignal != 0)
        common::endBySignal(caughtSignal);
    return status;
}
