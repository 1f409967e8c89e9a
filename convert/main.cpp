#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/document_converter.h"
#include "common/failure.h"
#include "common/product.h"
#include "engine/libreoffice_bridge.h"
#include "convert/profile_template.h"
#include "convert/progress_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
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

// How often the progress bar's time left is brought up to date while nothing else happens.
constexpr int kRefreshMilliseconds = 500;

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Ctrl+C, SIGTERM and a closed terminal end the run in order: the offices are stopped and
// every unfinished PDF is removed, instead of the process vanishing mid-write.
bool catchTerminationSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
    return true;
}

bool signalArrived()
{
    char drained[16];
    bool arrived = false;
    while (::read(signalPipe[0], drained, sizeof drained) > 0)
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
        pollfd waits[2] = {{signalPipe[0], POLLIN, 0}, {run.wakeDescriptor(), POLLIN, 0}};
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
    if (!catchTerminationSignals()) {
        std::fputs(kCannotStart.arg(kProgramName, kNoSignalPipe).toLocal8Bit().constData(), stderr);
        return EXIT_FAILURE;
    }
    // Set once, before the offices' threads start; each bridge reads it to find the office's types.
    ::setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" SCRIVOLT_OFFICE_PROGRAM_DIR "/fundamentalrc", 0);
    // The offices' profiles and their own temporary files (which a killed office leaves
    // behind) all go into one folder of this run, removed when the run ends.
    const QTemporaryDir runFolder(QDir::temp().filePath(QStringLiteral("scrivolt-convert-XXXXXX")));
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
    try {
        convert::ConvertRun run(plan.documents, options.jobs, options.restartAfter,
                                [&] { return convert::makeOfficeConverter(options.timeout, profileTemplate); });
        interrupted = runPool(run, progress);
        stopReason = run.stopReason();
    } catch (const Failure &failure) {
        std::fputs(kCannotStart.arg(kProgramName, failure.description()).toLocal8Bit().constData(), stderr);
        return EXIT_FAILURE;
    }
    if (!stopReason.isEmpty())
        progress.error(kOfficeWontStart.arg(stopReason));
    progress.summary(interrupted ? kInterrupted : stopReason.isEmpty() ? QString() : kStopped);
    const bool complete = !interrupted && stopReason.isEmpty() && progress.failedCount() == 0;
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
