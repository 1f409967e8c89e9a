#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/document_converter.h"
#include "convert/external_links.h"
#include "common/failure.h"
#include "common/product.h"
#include "common/termination_signals.h"
#include "engine/libreoffice_bridge.h"
#include "engine/office_process.h"
#include "convert/profile_template.h"
#include "convert/progress_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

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
const QString kNotIsolated = QStringLiteral(
    "this system cannot %1 (user namespaces or Landlock are not available), and --require-isolation was given");
const QString kWeaker = QStringLiteral(
    "%1: warning: this system cannot %2 (user namespaces or Landlock are not available); the offices refuse "
    "every link of a document by their own settings instead, which is a weaker protection\n");
const QString kCutOffNetwork = QStringLiteral("cut the offices off from the network");
const QString kLimitReading = QStringLiteral("keep the offices from reading files outside the inputs");
const QString kOr = QStringLiteral(" or ");
const QString kProtectedFully =
    QStringLiteral("Protection: the offices had no network and read linked files only inside the inputs.");
const QString kProtectedBySettings =
    QStringLiteral("Protection: the offices' own settings refused every link of the documents, as this system "
                   "cannot %1.");
const QString kUnprotected =
    QStringLiteral("Protection: none (--trusted-input): the offices could use the network and read any linked file.");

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

void report(convert::ProgressReport &progress, const convert::ConvertRun &run, const QList<convert::RunEvent> &events)
{
    for (const convert::RunEvent &event : events) {
        const convert::Document &document = run.documents().at(event.index);
        switch (event.kind) {
        case convert::RunEvent::Kind::Started:
            progress.started(document.source);
            break;
        case convert::RunEvent::Kind::Converted:
            progress.converted(document.source, document.target);
            break;
        case convert::RunEvent::Kind::Failed:
            progress.failed(document.source, event.problem);
            break;
        case convert::RunEvent::Kind::Warning:
            progress.warning(event.problem);
            break;
        }
    }
}

// Runs the documents on the pool and reports as they finish; true when it was interrupted.
bool runPool(convert::ConvertRun &run, convert::ProgressReport &progress)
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
        report(progress, run, run.takeEvents());
        progress.refresh();
    }
    run.join();
    report(progress, run, run.takeEvents());
    return interrupted;
}

// What this system lets the offices be kept from, in words; empty when nothing is missing.
QString missingProtection(const office::Protection &available)
{
    QStringList missing;
    if (!available.offline)
        missing << kCutOffNetwork;
    if (!available.readRule)
        missing << kLimitReading;
    return missing.join(kOr);
}

office::OfficeConfinement confinementFor(const convert::ConvertOptions &options)
{
    office::OfficeConfinement confinement;
    confinement.offline = !options.trustedInput;
    if (!options.trustedInput)
        confinement.readable = convert::readableRoots(options.inputs, options.outputFolder);
    confinement.memoryLimit = quint64(options.memoryLimitMiB) * 1024 * 1024;
    return confinement;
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
    const convert::ConvertOptions &options = *commandLine.options;
    // Read without blocking: the run's loop drains it after every wake-up.
    signalPipe = catchTerminationSignals();
    if (signalPipe < 0 || ::fcntl(signalPipe, F_SETFL, O_NONBLOCK) != 0) {
        std::fputs(kCannotStart.arg(kProgramName, kNoSignalPipe).toLocal8Bit().constData(), stderr);
        return EXIT_FAILURE;
    }
    const QString missing = options.trustedInput ? QString() : missingProtection(office::availableProtection());
    if (!missing.isEmpty() && options.requireIsolation) {
        std::fputs(kCannotStart.arg(kProgramName, kNotIsolated.arg(missing)).toLocal8Bit().constData(), stderr);
        return convert::kExitUsage;
    }
    if (!missing.isEmpty())
        std::fputs(kWeaker.arg(kProgramName, missing).toLocal8Bit().constData(), stderr);
    // The offices' profiles and their own temporary files (which a killed office leaves
    // behind) all go into one folder of this run, removed when the run ends; what a killed
    // run left goes first.
    office::removeAbandonedTemporaryFolders();
    const QTemporaryDir runFolder(
        QDir::temp().filePath(QStringLiteral("scrivolt-%1-XXXXXX").arg(QCoreApplication::applicationPid())));
    if (!runFolder.isValid()) {
        std::fputs(kCannotStart.arg(kProgramName, kNoRunFolder.arg(runFolder.errorString())).toLocal8Bit().constData(),
                   stderr);
        return EXIT_FAILURE;
    }
    ::setenv("TMPDIR", QFile::encodeName(runFolder.path()).constData(), 1);

    const convert::Plan plan = convert::planDocuments(options);
    convert::ProgressReport progress(stdout, stderr, ::isatty(STDOUT_FILENO), int(plan.documents.size()));
    for (const QString &warning : plan.warnings)
        progress.warning(warning);

    bool interrupted = false;
    QString stopReason;
    const convert::ProfileTemplate profileTemplate = convert::ProfileTemplate::inUserCache();
    const office::OfficeConfinement confinement = confinementFor(options);
    try {
        convert::ConvertRun run(plan.documents, options.jobs, options.restartAfter, [&] {
            return convert::makeOfficeConverter(options.timeout, profileTemplate, confinement,
                                                options.documentTimeLimit);
        });
        // Without the confinement the office's settings refuse every link, inside the inputs too.
        if (confinement.readable)
            run.setDocumentCheck([roots = missing.isEmpty() ? *confinement.readable : QStringList()](
                                     const QString &source) { return convert::refusedLinks(source, roots); });
        interrupted = runPool(run, progress);
        stopReason = run.stopReason();
    } catch (const Failure &failure) {
        std::fputs(kCannotStart.arg(kProgramName, failure.description()).toLocal8Bit().constData(), stderr);
        return EXIT_FAILURE;
    }
    if (!stopReason.isEmpty())
        progress.error(kOfficeWontStart.arg(stopReason));
    progress.summary(interrupted ? kInterrupted : stopReason.isEmpty() ? QString() : kStopped);
    progress.note(options.trustedInput ? kUnprotected
                  : missing.isEmpty()  ? kProtectedFully
                                       : kProtectedBySettings.arg(missing));
    const bool complete = !interrupted && stopReason.isEmpty() && progress.failedCount() == 0;
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
