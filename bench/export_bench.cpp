// Scrivolt's export run against `soffice --headless --convert-to` on the same documents,
// with the same PDF options. Each round times both, one after the other (which goes first
// alternates), each with its office start included; the medians, and the median, least and
// greatest of the rounds' ratios are printed at the end, for the whole of Scrivolt's side
// (the window made, the run, the office shut down) and for what a user waits for after the
// click (office start and run).
//
// Usage: [BENCH_SOURCES=folder] [BENCH_KEEP_FILES=1] bench_export [documents=50] [pages=5] [rounds=5] [window|direct|worker]
// "window" (the default) makes the calls through the window's office wrapper, as a click
// runs them; "direct" hands them to the bridge on the window's thread without it; "worker"
// makes every office call from Scrivolt's own thread instead of the office's main thread.

#include "common/process_stat.h"
#include "office/libreoffice_bridge.h"
#include "engine/pdf_export_options.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "mainwindow/responsive_office_bridge.h"
#include "support/processes.h"
#include "bench/bench_support.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <map>
#include <cstdio>

#include <unistd.h>

using bench::clearPdfs;
using bench::countPdfs;
using bench::jsonFilterOptions;
using bench::median;
using bench::timeConvertTo;

namespace {


struct ThreadCpu
{
    QString name;
    double seconds = 0;
};

// CPU time per thread of a process, from /proc/<pid>/task/*/stat, busiest first.
QList<ThreadCpu> threadCpu(qint64 pid)
{
    QList<ThreadCpu> threads;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        common::ProcessStat stat;
        if (!common::readProcessStat(QFile::encodeName(tasks.filePath(tid + QStringLiteral("/stat"))).constData(), stat)
            || stat.fields.size() <= common::ProcessStat::kSystemTime)
            continue;
        threads.append({QString::fromStdString(stat.name) + '/' + tid,
                        (std::stod(stat.fields[common::ProcessStat::kUserTime])
                         + std::stod(stat.fields[common::ProcessStat::kSystemTime]))
                            / ticks});
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadCpu &a, const ThreadCpu &b) { return a.seconds > b.seconds; });
    return threads;
}

qint64 officePid(qint64 group)
{
    for (const ProcessInfo &office : officeProcesses())
        if (office.group == group)
            return office.pid;
    return 0;
}

QString describeThreads(const QList<ThreadCpu> &threads, int top)
{
    QStringList parts;
    for (const ThreadCpu &thread : threads.mid(0, top))
        parts << QStringLiteral("%1 %2 s").arg(thread.name).arg(thread.seconds, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

QString lastCpuReport;

// Passes every call to the real bridge and adds up the wall time each kind of call takes.
class TimingBridge : public engine::OfficeBridge
{
public:
    explicit TimingBridge(std::shared_ptr<engine::OfficeBridge> real)
        : m_real(std::move(real))
    {
    }

    std::map<QString, double> seconds;

    template<class Body>
    auto timed(const QString &name, Body &&body) -> decltype(body())
    {
        QElapsedTimer timer;
        timer.start();
        auto result = body();
        seconds[name] += timer.nsecsElapsed() / 1e9;
        return result;
    }

    engine::ObjectRef createServiceManager() override
    {
        return timed("createServiceManager", [&] { return m_real->createServiceManager(); });
    }
    engine::ObjectRef createInstance(const engine::ObjectRef &sm, const QString &name) override
    {
        return timed("createInstance " + name.section('.', -1), [&] { return m_real->createInstance(sm, name); });
    }
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override
    {
        return timed("getCurrentController", [&] { return m_real->getCurrentController(document); });
    }
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override
    {
        return timed("getFrame", [&] { return m_real->getFrame(controller); });
    }
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override
    {
        return timed("loadDocument", [&] { return m_real->loadDocument(desktop, path); });
    }
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override
    {
        return timed(pdf.thenClose ? "exportPdf and close" : "exportPdf",
                     [&] { return m_real->exportPdf(document, pdf); });
    }
    void closeDocument(const engine::ObjectRef &document) override
    {
        timed("closeDocument", [&] {
            m_real->closeDocument(document);
            return 0;
        });
    }
    bool waitsThroughAnswerWait() const override { return m_real->waitsThroughAnswerWait(); }

private:
    std::shared_ptr<engine::OfficeBridge> m_real;
};

QString lastCallReport;

struct Phases
{
    double start = 0;
    double run = 0;
    double shutdown = 0;
};
QList<Phases> phases;
bool onMainThread = true;
bool throughWindowWrapper = true;

double timeScrivolt(const QStringList &sources, const QString &outFolder)
{
    clearPdfs(outFolder);
    QElapsedTimer timer;
    timer.start();
    Phases phase;
    {
        office::LibreOfficeOptions options;
        options.callsOnOfficeMainThread = onMainThread;
        auto bridge = std::make_shared<office::LibreOfficeBridge>(options);
        auto timing = std::make_shared<TimingBridge>(bridge);
        std::shared_ptr<engine::OfficeBridge> route = timing;
        if (throughWindowWrapper)
            route = std::make_shared<mainwindow::ResponsiveOfficeBridge>(timing);
        mainwindow::MainWindow form(route);
        for (const QString &source : sources)
            filelist::addEntry(form.fileList(), source);
        form.saveToFolderOption()->setChecked(true);
        form.outputFolderEdit()->setText(outFolder);
        // Started here only to time it apart; the run would start it just the same.
        bridge->createServiceManager();
        phase.start = timer.nsecsElapsed() / 1e9;
        form.startExport();
        phase.run = timer.nsecsElapsed() / 1e9 - phase.start;
        lastCallReport.clear();
        for (const auto &[name, total] : timing->seconds)
            lastCallReport += QStringLiteral("  %1: %2 s\n").arg(name).arg(total, 0, 'f', 3);
        lastCpuReport = QStringLiteral("  office threads: %1\n  Scrivolt threads: %2\n")
                            .arg(describeThreads(threadCpu(officePid(bridge->officeProcessGroup())), 5),
                                 describeThreads(threadCpu(QCoreApplication::applicationPid()), 4));
        bridge->shutdown();
        phase.shutdown = timer.nsecsElapsed() / 1e9 - phase.start - phase.run;
    }
    phases << phase;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (countPdfs(outFolder) != sources.size())
        std::fprintf(stderr, "Scrivolt wrote %d of %d PDFs\n", countPdfs(outFolder), int(sources.size()));
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    office::prepareProcess();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window remembers its choices; the bench's stay out of the user's own settings.
    const QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marrowick"));
    QApplication::setApplicationName(QStringLiteral("ScrivoltBench"));
    const QStringList args = app.arguments();
    int documents = args.size() > 1 ? args[1].toInt() : 50;
    const int pages = args.size() > 2 ? args[2].toInt() : 5;
    const int rounds = args.size() > 3 ? args[3].toInt() : 5;
    const QString routeName = args.size() > 4 ? args[4] : QStringLiteral("window");
    onMainThread = routeName != QLatin1String("worker");
    throughWindowWrapper = routeName == QLatin1String("window");

    ScriptedPrompts prompts; // answers "Done." without a person
    QTemporaryDir work;
    // For comparing the PDFs of two builds: the documents and PDFs of the last round stay.
    bench::keepFilesIfAsked(work);
    const QString sourceFolder = work.filePath(QStringLiteral("sources"));
    const QString ourOut = work.filePath(QStringLiteral("scrivolt"));
    const QString theirOut = work.filePath(QStringLiteral("convert-to"));
    const QString theirProfile = work.filePath(QStringLiteral("convert-to-profile"));
    for (const QString &folder : {sourceFolder, ourOut, theirOut})
        QDir().mkpath(folder);
    QStringList sources;
    // Documents of one's own (the bundled samples, say) in place of the made-up ones.
    if (const QString given = qEnvironmentVariable("BENCH_SOURCES"); !given.isEmpty()) {
        for (const QFileInfo &file : QDir(given).entryInfoList({QStringLiteral("*.odt")}, QDir::Files, QDir::Name)) {
            sources << QDir(sourceFolder).filePath(file.fileName());
            QFile::copy(file.filePath(), sources.last());
        }
        documents = int(sources.size());
    } else {
        sources = bench::writeDocuments(sourceFolder, documents, pages);
    }
    if (sources.isEmpty() || sources.size() != documents)
        return 1;

    // Both offices make their profiles once before anything is timed.
    timeScrivolt(sources.mid(0, 1), ourOut);
    timeConvertTo(sources.mid(0, 1), theirOut, theirProfile);
    bench::markProfileCurrent(theirProfile);

    QList<double> ours;
    QList<double> theirs;
    QList<double> ratios;
    // What the user waits for: from the click (which starts the office) to "Done.".
    QList<double> clickRatios;
    QTextStream out(stdout);
    for (int round = 1; round <= rounds; ++round) {
        // Which goes first alternates, so that neither always meets a cooler page cache.
        if (round % 2) {
            ours << timeScrivolt(sources, ourOut);
            theirs << timeConvertTo(sources, theirOut, theirProfile);
        } else {
            theirs << timeConvertTo(sources, theirOut, theirProfile);
            ours << timeScrivolt(sources, ourOut);
        }
        ratios << ours.last() / theirs.last();
        clickRatios << (phases.last().start + phases.last().run) / theirs.last();
        out << QStringLiteral("round %1: Scrivolt %2 s (start %4, run %5, shutdown %6), --convert-to %3 s\n")
                   .arg(round)
                   .arg(ours.last(), 0, 'f', 2)
                   .arg(theirs.last(), 0, 'f', 2)
                   .arg(phases.last().start, 0, 'f', 2)
                   .arg(phases.last().run, 0, 'f', 2)
                   .arg(phases.last().shutdown, 0, 'f', 2);
        out.flush();
    }
    const double ourMedian = median(ours);
    const double theirMedian = median(theirs);
    out << QStringLiteral("CPU of the last Scrivolt round (office start included):\n") << lastCpuReport;
    out << QStringLiteral("Wall time per kind of call in the last Scrivolt run:\n") << lastCallReport;
    out << QStringLiteral("%1 documents of %2 pages, %3 rounds, route %5, calls on the office's %4 thread\n")
               .arg(documents)
               .arg(pages)
               .arg(rounds)
               .arg(onMainThread ? QStringLiteral("main") : QStringLiteral("UNO request"), routeName);
    out << QStringLiteral("median Scrivolt:     %1 s (%2 s per document)\n")
               .arg(ourMedian, 0, 'f', 2)
               .arg(ourMedian / documents, 0, 'f', 3);
    out << QStringLiteral("median --convert-to: %1 s (%2 s per document)\n")
               .arg(theirMedian, 0, 'f', 2)
               .arg(theirMedian / documents, 0, 'f', 3);
    out << QStringLiteral("ratio of the medians: %1\n").arg(ourMedian / theirMedian, 0, 'f', 2);
    out << QStringLiteral("ratio per round: %1\n").arg(bench::spread(ratios));
    out << QStringLiteral("ratio per round, click to \"Done.\" (office start and run, without the window's making "
                          "and the office's shutdown): %1\n")
               .arg(bench::spread(clickRatios));
    return 0;
}
