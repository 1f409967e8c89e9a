// scrivolt-convert against `soffice --headless --convert-to pdf` on the same documents, with
// the same PDF options (as JSON filter options). Both start their offices in every timed run;
// the command line keeps one warmed profile, scrivolt-convert makes its own temporary ones;
// both profiles record that they have met the office's version, as a used profile does.
// Each round also runs two command lines side by side on half the documents each (the most two
// offices do here), right beside scrivolt-convert; rounds alternate which of them goes first.
// Medians and ratios are printed, then one run of each at several batch sizes for the cost per
// document, with the peak memory (resident, summed over the converter and its offices) of each run.
//
// Usage: [BENCH_PROGRAM=path] [BENCH_KEEP_FILES=1] bench_convert [documents=200] [rounds=5] [sizes=10,100,500; 0: none]
//        [pages=5] [jobs=2]
// BENCH_PROGRAM times another build of scrivolt-convert (an older one, to compare); BENCH_KEEP_FILES
// keeps the documents and the outputs (to trace a run of one's own on the same files).

#include "support/office_documents.h"
#include "engine/pdf_export_options.h"
#include "support/processes.h"
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

using bench::clearPdfs;
using bench::countPdfs;
using bench::jsonFilterOptions;
using bench::median;

namespace {

constexpr int kSampleMs = 100;

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Resident memory of a process and everything below it.
qint64 treeResidentKb(qint64 root)
{
    const QList<ProcessInfo> processes = runningProcesses();
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        for (const ProcessInfo &process : processes)
            if (process.parent == tree[i] && process.state != QLatin1Char('Z'))
                tree << process.pid;
    qint64 total = 0;
    for (const qint64 pid : std::as_const(tree))
        total += residentKb(pid);
    return total;
}

struct Timing
{
    double seconds = 0;
    double firstPdf = 0; // until the first document was done: mostly the office start
    qint64 peakKb = 0;
    int pdfs = 0;
    int exitCode = -1;
    // Processor time of the converter and every office it ran: the work itself, apart
    // from how busy the machine was.
    double cpuSeconds = 0;
};

double childrenCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One program, or several side by side (each with its own arguments), timed until the last ends.
Timing runMeasured(const QString &program, const QList<QStringList> &argumentLists, const QString &outFolder,
                   const QString &firstLineMarker)
{
    clearPdfs(outFolder);
    Timing timing;
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    // scrivolt-convert keeps its office profile template there; the warm-up run makes it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(outFolder).filePath(QStringLiteral("../cache")));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : argumentLists) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // Only one process at a time is waited on, and so read from: the others must not
        // stop on a full pipe meanwhile.
        if (argumentLists.size() > 1)
            process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        process->waitForStarted(-1);
        processes.push_back(std::move(process));
    }
    QByteArray output;
    timing.exitCode = 0;
    for (const auto &process : processes) {
        while (!process->waitForFinished(kSampleMs)) {
            // Side by side, the output goes to the null device and there is nothing to read.
            if (processes.size() == 1)
                output += processes.front()->readAllStandardOutput();
            if (timing.firstPdf == 0 && (output.contains(firstLineMarker.toUtf8()) || countPdfs(outFolder) > 0))
                timing.firstPdf = timer.nsecsElapsed() / 1e9;
            qint64 resident = 0;
            for (const auto &each : processes)
                if (each->state() != QProcess::NotRunning)
                    resident += treeResidentKb(each->processId());
            timing.peakKb = std::max(timing.peakKb, resident);
        }
        const int exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        if (timing.exitCode == 0)
            timing.exitCode = exitCode;
    }
    timing.seconds = timer.nsecsElapsed() / 1e9;
    timing.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    timing.pdfs = countPdfs(outFolder);
    return timing;
}

struct Setup
{
    QString convertProgram;
    QString officeBinary;
    QString theirProfileUrl;
    // A copy of the command line's profile, for a second command line beside the first.
    QString secondProfileUrl;
    int jobs = 2;
};

Timing timeScrivolt(const Setup &setup, const QStringList &sources, const QString &outFolder)
{
    return runMeasured(setup.convertProgram,
                       {QStringList{QStringLiteral("-j%1").arg(setup.jobs), QStringLiteral("-o"), outFolder} + sources},
                       outFolder, QStringLiteral("converted: "));
}

// The office binary is called directly: through the launcher, large batches lose documents
// (it wrote 247 of 500 and exited 0).
QStringList convertToArguments(const QString &profileUrl, const QString &outFolder)
{
    return {QStringLiteral("--headless"),
            QStringLiteral("-env:UserInstallation=") + profileUrl,
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf:writer_pdf_Export:") + jsonFilterOptions(),
            QStringLiteral("--outdir"),
            outFolder};
}

Timing timeConvertTo(const Setup &setup, const QStringList &sources, const QString &outFolder)
{
    return runMeasured(setup.officeBinary, {convertToArguments(setup.theirProfileUrl, outFolder) + sources}, outFolder,
                       QStringLiteral("convert "));
}

// What two offices can do on this machine at best: two command lines side by side, each on
// half of the documents, with nothing between them (no connection, no shared queue).
Timing timeTwoConvertTos(const Setup &setup, const QStringList &sources, const QString &outFolder)
{
    const qsizetype half = (sources.size() + 1) / 2;
    return runMeasured(setup.officeBinary,
                       {convertToArguments(setup.theirProfileUrl, outFolder) + sources.mid(0, half),
                        convertToArguments(setup.secondProfileUrl, outFolder) + sources.mid(half)},
                       outFolder, QStringLiteral("convert "));
}

QString officeBinary()
{
    const QString launcher = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("soffice"))).canonicalFilePath();
    return QFileInfo(launcher).dir().filePath(QStringLiteral("soffice.bin"));
}

QString describe(int documents, const Timing &timing)
{
    return QStringLiteral("%1 s (%2 s/doc, first PDF %3 s, CPU %4 s, %5 PDFs, peak %6 MB)")
        .arg(timing.seconds, 0, 'f', 2)
        .arg(timing.seconds / documents, 0, 'f', 3)
        .arg(timing.firstPdf, 0, 'f', 2)
        .arg(timing.cpuSeconds, 0, 'f', 1)
        .arg(timing.pdfs)
        .arg(timing.peakKb / 1024);
}

QString row(const QString &label, int documents, const Timing &ours, const Timing &theirs)
{
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
        .arg(label)
        .arg(documents)
        .arg(describe(documents, ours), describe(documents, theirs))
        .arg(ours.seconds / theirs.seconds, 0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int documents = args.size() > 1 ? args[1].toInt() : 200;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    QList<int> sizes;
    // A size of 0 is no run: the command line given no document would wait forever.
    for (const QString &size : (args.size() > 3 ? args[3] : QStringLiteral("10,100,500")).split(',', Qt::SkipEmptyParts))
        if (size.toInt() > 0)
            sizes << size.toInt();
    const int pages = args.size() > 4 ? args[4].toInt() : 5;

    QTemporaryDir work;
    bench::keepFilesIfAsked(work);
    Setup setup;
    setup.convertProgram = qEnvironmentVariable(
        "BENCH_PROGRAM", QCoreApplication::applicationDirPath() + QStringLiteral("/scrivolt-convert"));
    setup.officeBinary = officeBinary();
    setup.theirProfileUrl = QUrl::fromLocalFile(work.filePath(QStringLiteral("convert-to-profile"))).toString();
    setup.jobs = args.size() > 5 ? args[5].toInt() : 2;
    const QString sourceFolder = work.filePath(QStringLiteral("sources"));
    const QString ourOut = work.filePath(QStringLiteral("scrivolt"));
    const QString theirOut = work.filePath(QStringLiteral("convert-to"));
    for (const QString &folder : {sourceFolder, ourOut, theirOut})
        QDir().mkpath(folder);

    const int most = std::max(documents, sizes.isEmpty() ? 0 : *std::max_element(sizes.begin(), sizes.end()));
    const QStringList sources = bench::writeDocuments(sourceFolder, most, pages);
    if (sources.size() != most)
        return 1;

    // The command line's profile is made once, untimed (through the launcher, which restarts
    // the office after making a profile); both offices' files are then in the page cache.
    // Its chatter stays off the table.
    QProcess warmUp;
    warmUp.setStandardOutputFile(QProcess::nullDevice());
    warmUp.setStandardErrorFile(QProcess::nullDevice());
    warmUp.start(QStringLiteral("soffice"),
                 {QStringLiteral("--headless"), QStringLiteral("-env:UserInstallation=") + setup.theirProfileUrl,
                  QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), theirOut,
                  sources.first()});
    warmUp.waitForFinished(-1);
    bench::markProfileCurrent(work.filePath(QStringLiteral("convert-to-profile")));
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), work.filePath(QStringLiteral("convert-to-profile")),
                                             work.filePath(QStringLiteral("second-convert-to-profile"))});
    setup.secondProfileUrl =
        QUrl::fromLocalFile(work.filePath(QStringLiteral("second-convert-to-profile"))).toString();
    timeScrivolt(setup, sources.mid(0, 1), ourOut);

    QTextStream out(stdout);
    QList<double> ours;
    QList<double> theirs;
    QList<double> pairs;
    QList<double> toPairRatios;
    QList<double> cpuRatios;
    const QStringList batch = sources.mid(0, documents);
    for (int round = 1; round <= rounds; ++round) {
        // scrivolt-convert and the two side by side run one right after the other, in turns
        // first: the machine's speed drifts over a round, and the ratio compares the two.
        Timing ourRun;
        Timing theirRun;
        Timing pairRun;
        if (round % 2) {
            ourRun = timeScrivolt(setup, batch, ourOut);
            pairRun = timeTwoConvertTos(setup, batch, theirOut);
            theirRun = timeConvertTo(setup, batch, theirOut);
        } else {
            theirRun = timeConvertTo(setup, batch, theirOut);
            pairRun = timeTwoConvertTos(setup, batch, theirOut);
            ourRun = timeScrivolt(setup, batch, ourOut);
        }
        ours << ourRun.seconds;
        theirs << theirRun.seconds;
        out << row(QStringLiteral("round %1").arg(round), documents, ourRun, theirRun);
        pairs << pairRun.seconds;
        toPairRatios << ourRun.seconds / pairRun.seconds;
        cpuRatios << ourRun.cpuSeconds / theirRun.cpuSeconds;
        out << QStringLiteral("| round %1, two --convert-to side by side | %2 | %3 | ratio to one: %4 |\n")
                   .arg(round)
                   .arg(documents)
                   .arg(describe(documents, pairRun))
                   .arg(pairRun.seconds / theirRun.seconds, 0, 'f', 2);
        out << QStringLiteral("| round %1, scrivolt-convert against | two side by side: %2 | processor time "
                              "against one: %3 |\n")
                   .arg(round)
                   .arg(toPairRatios.last(), 0, 'f', 2)
                   .arg(cpuRatios.last(), 0, 'f', 2);
        out.flush();
    }
    if (rounds > 0)
        out << QStringLiteral("median of %1 rounds, %2 documents of %3 pages, -j%4: scrivolt-convert %5 s, "
                              "--convert-to %6 s, ratio %7\n")
                   .arg(rounds)
                   .arg(documents)
                   .arg(pages)
                   .arg(setup.jobs)
                   .arg(median(ours), 0, 'f', 2)
                   .arg(median(theirs), 0, 'f', 2)
                   .arg(median(ours) / median(theirs), 0, 'f', 2)
            << QStringLiteral("two --convert-to side by side, each on half the documents: %1 s, ratio %2 (what two "
                              "offices with nothing between them reach on this machine)\n")
                   .arg(median(pairs), 0, 'f', 2)
                   .arg(median(pairs) / median(theirs), 0, 'f', 2)
            << QStringLiteral("per round, scrivolt-convert's time over the two side by side: %1\n")
                   .arg(bench::spread(toPairRatios))
            << QStringLiteral("per round, processor time (offices included) of scrivolt-convert over one "
                              "--convert-to: %1\n")
                   .arg(bench::spread(cpuRatios));
    for (const int size : std::as_const(sizes)) {
        const QStringList subset = sources.mid(0, size);
        const Timing ourRun = timeScrivolt(setup, subset, ourOut);
        const Timing theirRun = timeConvertTo(setup, subset, theirOut);
        out << row(QStringLiteral("size"), size, ourRun, theirRun);
        // Every PDF of the largest batch is there, with its pages, and the run says so.
        if (size == sizes.last()) {
            int rightPages = 0;
            for (const QString &source : subset)
                rightPages += testdocs::pdfPageCount(ourOut + QLatin1Char('/') + QFileInfo(source).completeBaseName()
                                                     + QStringLiteral(".pdf"))
                    == pages;
            out << QStringLiteral("scrivolt-convert on %1 documents: exit status %2, %3 PDFs with %4 pages\n")
                       .arg(size)
                       .arg(ourRun.exitCode)
                       .arg(rightPages)
                       .arg(pages);
        }
        out.flush();
    }
    return 0;
}
