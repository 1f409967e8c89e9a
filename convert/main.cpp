#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/document_converter.h"
#include "common/app_paths.h"
#include "common/failure.h"
#include "common/folder_access.h"
#include "common/product.h"
#include "common/termination_signals.h"
#include "engine/libreoffice_bridge.h"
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
const QString kMakingProfile = QStringLiteral("the office is making its profile");
const QString kOutputRefused = QStringLiteral("the output folder %1 cannot be written: %2");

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
        }
    }
}

// An output folder that takes no files would fail every document alike: told once, before any
// office starts. Empty when the folder takes files, or when the PDFs go beside their documents.
QString outputFolderRefusal(const convert::ConvertOptions &options)
{
    if (options.outputFolder.isEmpty())
        return {};
    const QString reason = folderaccess::whyNoNewFile(options.outputFolder, 1);
    return reason.isEmpty() ? QString() : kOutputRefused.arg(options.outputFolder, reason);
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

} // namespace

int main(int argc, char *argv[])
{
    apppaths::takeHomeFromAccount();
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
    if (const QString refusal = outputFolderRefusal(options); !refusal.isEmpty()) {
        std::fputs(kCannotStart.arg(kProgramName, refusal).toLocal8Bit().constData(), stderr);
        return convert::kExitUsage;
    }
    // Read without blocking: the run's loop drains it after every wake-up.
    signalPipe = catchTerminationSignals();
    if (signalPipe < 0 || ::fcntl(signalPipe, F_SETFL, O_NONBLOCK) != 0) {
        std::fputs(kCannotStart.arg(kProgramName, kNoSignalPipe).toLocal8Bit().constData(), stderr);
        return EXIT_FAILURE;
    }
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
    // Without a kept profile the offices make one on their first start, the longest wait of the
    // run: the bar says so rather than stand still at nought.
    if (!profileTemplate.isReady())
        progress.preparing(kMakingProfile);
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
