#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/document_converter.h"
#include "common/failure.h"
#include "common/product.h"
#include "common/termination_signals.h"
#include "engine/libreoffice_bridge.h"
#include "convert/pdf_options.h"
#include "convert/profile_template.h"
#include "convert/progress_report.h"
#include "convert/standard_streams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString kProgramName = QStringLiteral("scrivolt-convert");
const QString kCannotStart = QStringLiteral("%1: %2\n");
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

// How often the progress bar's time left is brought up to date while nothing else happens.
constexpr int kRefreshMilliseconds = 500;

int signalPipe = -1;

bool signalArrived()
{
    char drained[16];
    bool arrived = false;
    while (::read(signalPipe, drained, sizeof drained) > 0)
        arrived = true;
    return arrived;
}

// Paths of the run's own files, as messages name them: what came from standard input and
// what goes to standard output.
using ShownNames = QHash<QString, QString>;

void report(convert::ProgressReport &progress, const convert::ConvertRun &run, const QList<convert::RunEvent> &events,
            const ShownNames &shownAs)
{
    for (const convert::RunEvent &event : events) {
        const convert::Document &document = run.documents().at(event.index);
        const QString source = shownAs.value(document.source, document.source);
        switch (event.kind) {
        case convert::RunEvent::Kind::Started:
            progress.started(source);
            break;
        case convert::RunEvent::Kind::Converted:
            progress.converted(source, shownAs.value(document.target, document.target));
            break;
        case convert::RunEvent::Kind::Failed:
            progress.failed(source, event.problem);
            break;
        }
    }
}

// Runs the documents on the pool and reports as they finish; true when it was interrupted.
bool runPool(convert::ConvertRun &run, convert::ProgressReport &progress, const ShownNames &shownAs)
{
    bool interrupted = signalArrived();
    if (interrupted)
        run.cancel();
    run.start();
    while (!run.isFinished()) {
        pollfd waits[2] = {{signalPipe, POLLIN, 0}, {run.wakeDescriptor(), POLLIN, 0}};
        ::poll(waits, 2, kRefreshMilliseconds);
        if (signalArrived()) {
            interrupted = true;
            run.cancel();
        }
        report(progress, run, run.takeEvents(), shownAs);
        progress.refresh();
    }
    run.join();
    report(progress, run, run.takeEvents(), shownAs);
    return interrupted;
}

// For --stdout: the one PDF is made in a folder of the run, and standard input, when it is
// the document, is kept in a file of the run first. False when a signal came while reading.
bool routeThroughRunFolder(convert::ConvertOptions &options, const QDir &runFolder, ShownNames &shownAs)
{
    options.outputFolder = runFolder.filePath(QStringLiteral("pdf"));
    if (!runFolder.mkpath(options.outputFolder))
        throw Failure(kNoRunFolder.arg(options.outputFolder));
    if (options.readsStandardInput()) {
        const QString input = runFolder.filePath(QStringLiteral("stdin.") + options.extension);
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

void fail(const QString &text)
{
    std::fputs(kCannotStart.arg(kProgramName, text).toLocal8Bit().constData(), stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    office::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(product::kOrganisation);
    QCoreApplication::setApplicationName(kProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(SCRIVOLT_VERSION));

    const convert::CommandLine commandLine =
        convert::parseCommandLine(QCoreApplication::arguments(), QThread::idealThreadCount());
    if (!commandLine.options) {
        std::fputs(commandLine.text.toLocal8Bit().constData(), commandLine.exitStatus == 0 ? stdout : stderr);
        return commandLine.exitStatus;
    }
    convert::ConvertOptions options = *commandLine.options;
    // Read without blocking: the run's loop drains it after every wake-up.
    signalPipe = catchTerminationSignals();
    if (signalPipe < 0 || ::fcntl(signalPipe, F_SETFL, O_NONBLOCK) != 0) {
        fail(kNoSignalPipe);
        return EXIT_FAILURE;
    }
    // The offices' profiles and their own temporary files (which a killed office leaves
    // behind) all go into one folder of this run, removed when the run ends.
    const QTemporaryDir runFolder(QDir::temp().filePath(QStringLiteral("scrivolt-convert-XXXXXX")));
    if (!runFolder.isValid()) {
        fail(kNoRunFolder.arg(runFolder.errorString()));
        return EXIT_FAILURE;
    }
    ::setenv("TMPDIR", QFile::encodeName(runFolder.path()).constData(), 1);

    std::optional<convert::PdfOutput> pdfOutput;
    ShownNames shownAs;
    try {
        if (options.toStandardOutput) {
            pdfOutput.emplace();
            if (!routeThroughRunFolder(options, QDir(runFolder.path()), shownAs)) {
                fail(kInterruptedReading);
                return EXIT_FAILURE;
            }
        }
    } catch (const Failure &failure) {
        fail(failure.description());
        return EXIT_FAILURE;
    }

    const convert::Plan plan = convert::planDocuments(options);
    if (pdfOutput && !plan.documents.isEmpty())
        shownAs.insert(plan.documents.constFirst().target, kStandardOutput);
    // With --stdout, standard output carries the PDF alone.
    std::FILE *const messages = pdfOutput ? stderr : stdout;
    convert::ProgressReport progress(messages, stderr, ::isatty(::fileno(messages)), int(plan.documents.size()));
    progress.setVerbose(options.verbose);
    describeRun(progress, options, plan);
    for (const QString &warning : plan.warnings)
        progress.warning(warning);

    bool interrupted = false;
    QString stopReason;
    const convert::ProfileTemplate profileTemplate = convert::ProfileTemplate::inUserCache();
    try {
        convert::ConvertRun run(plan.documents, options.jobs, options.restartAfter, [&] {
            return convert::makeOfficeConverter(options.timeout, profileTemplate, options.pdfOptions);
        });
        interrupted = runPool(run, progress, shownAs);
        stopReason = run.stopReason();
    } catch (const Failure &failure) {
        fail(failure.description());
        return EXIT_FAILURE;
    }
    if (!stopReason.isEmpty())
        progress.error(kOfficeWontStart.arg(stopReason));
    bool complete = !interrupted && stopReason.isEmpty() && progress.failedCount() == 0;
    if (complete && pdfOutput && !plan.documents.isEmpty()) {
        try {
            pdfOutput->write(plan.documents.constFirst().target);
        } catch (const Failure &failure) {
            progress.error(failure.description());
            complete = false;
        }
    }
    progress.summary(interrupted ? kInterrupted : stopReason.isEmpty() ? QString() : kStopped);
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
