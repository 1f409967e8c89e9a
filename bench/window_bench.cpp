// What a user of the window waits for, timed through the real program on a real X server,
// against `soffice --headless --convert-to` on the same documents with the same PDF options.
//
// The program (build/bin/scrivolt, as installed) runs under an Xvfb of the bench's own, on the
// xcb platform, with a home of its own, worked by a driver preloaded into it that drops the
// documents on the File list and clicks "Start Exporting To PDF". Every round starts it twice,
// once for all documents and once for the first alone, and runs --convert-to on the same two
// sets (a warmed profile of its own, its start included); which of the two goes first alternates.
//
//   (a) start: from exec to the window taking input after the splash (the start-up check has
//       started the office by then)
//   (b) click on "Start Exporting To PDF" to the "Done." message, the office as start-up left it;
//       --convert-to's whole run on the same documents
//   (c) per document: the office's own cost, (t_N - t_1)/(N-1) of --convert-to, against the
//       window's (b)/N and its own slope (b_N - b_1)/(N-1)
//
// Usage: [BENCH_KEEP_FILES=1] bench_window [documents=50] [pages=1] [rounds=5]
// BENCH_KEEP_FILES keeps the documents, the program's home and the driver's last log (to trace
// a run of one's own with the same files). BENCH_PROGRAM times another build of the program
// (an older one, to compare) in place of the one built beside the bench.

#include "bench/bench_support.h"
#include "support/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include <signal.h>

namespace {

const QString kProgram = qEnvironmentVariable("BENCH_PROGRAM", QStringLiteral(SCRIVOLT_PROGRAM));
const QString kDriver = QStringLiteral(SCRIVOLT_BENCH_DRIVER);
const QString kXvfb = QStringLiteral(SCRIVOLT_XVFB);

constexpr int kXvfbStartMs = 30000;
// A whole run of the window, start-up and shutdown included, on the largest case here takes
// under a minute; this only stops a hung run from holding up the bench for good.
constexpr int kProgramRunMs = 15 * 60 * 1000;
constexpr int kShutdownMs = 30000;

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// An X server of the bench's own; -displayfd picks a free display number.
class Xvfb
{
public:
    Xvfb()
    {
        m_process.start(kXvfb,
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24")});
        if (!m_process.waitForStarted())
            return;
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running && waited.elapsed() < kXvfbStartMs)
            m_process.waitForReadyRead(kXvfbStartMs - int(waited.elapsed()));
        m_display = QString::fromLatin1(m_process.readLine()).trimmed();
    }
    ~Xvfb()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kShutdownMs))
            m_process.kill();
        m_process.waitForFinished();
    }
    Q_DISABLE_COPY_MOVE(Xvfb)

    QString display() const { return m_display.isEmpty() ? QString() : QLatin1Char(':') + m_display; }

private:
    QProcess m_process;
    QString m_display;
};

struct WindowRun
{
    bool ok = false;
    QString problem;
    double start = 0; // (a)
    double splashShown = 0; // from exec
    double windowShown = 0; // from exec
    double clickToDone = 0; // (b)
    QList<double> documentGaps; // between one "Processing: " and the next (the last: to "Done.")
};

// Every process below the given one, children before their parents' parents.
QList<qint64> descendants(qint64 root)
{
    const QList<ProcessInfo> processes = runningProcesses();
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        for (const ProcessInfo &process : processes)
            if (process.parent == tree[i])
                tree << process.pid;
    tree.removeFirst();
    std::reverse(tree.begin(), tree.end());
    return tree;
}

class WindowSide
{
public:
    WindowSide(const QString &display, const QString &home, const QString &outFolder)
        : m_display(display)
        , m_home(home)
        , m_outFolder(outFolder)
    {
    }

    WindowRun run(const QString &documentList, int documents)
    {
        bench::clearPdfs(m_outFolder);
        const QString logPath = m_home + QStringLiteral("/driver.log");
        QFile::remove(logPath);
        QProcess scrivolt;
        scrivolt.setProcessEnvironment(environment(documentList, logPath));
        scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
        const double exec = monotonicSeconds();
        scrivolt.start(kProgram, {});
        WindowRun result;
        if (!scrivolt.waitForStarted()) {
            result.problem = QStringLiteral("the program did not start: ") + scrivolt.errorString();
            return result;
        }
        if (!scrivolt.waitForFinished(kProgramRunMs)) {
            result.problem = QStringLiteral("the program did not end in time");
            stop(scrivolt);
        } else if (scrivolt.exitStatus() != QProcess::NormalExit || scrivolt.exitCode() != 0) {
            result.problem = QStringLiteral("the program ended with %1").arg(scrivolt.exitCode());
        }
        readLog(logPath, exec, result);
        if (result.problem.isEmpty() && bench::countPdfs(m_outFolder) != documents)
            result.problem = QStringLiteral("%1 of %2 PDFs written").arg(bench::countPdfs(m_outFolder)).arg(documents);
        result.ok = result.problem.isEmpty();
        return result;
    }

private:
    QProcessEnvironment environment(const QString &documentList, const QString &logPath) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("LD_PRELOAD"), kDriver);
        environment.insert(QStringLiteral("SCRIVOLT_BENCH_DOCUMENTS"), documentList);
        environment.insert(QStringLiteral("SCRIVOLT_BENCH_OUTPUT"), m_outFolder);
        environment.insert(QStringLiteral("SCRIVOLT_BENCH_LOG"), logPath);
        return environment;
    }

    // Private to its owner, as the desktop makes it; Qt warns about any other.
    QString runtimeFolder() const
    {
        const QString folder = m_home + QStringLiteral("/.runtime");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return folder;
    }

    // A hung program and the office it started, by their process ids.
    static void stop(QProcess &scrivolt)
    {
        const QList<qint64> below = descendants(scrivolt.processId());
        scrivolt.kill();
        for (const qint64 pid : below)
            ::kill(pid_t(pid), SIGKILL);
        scrivolt.waitForFinished(kShutdownMs);
    }

    static void readLog(const QString &path, double exec, WindowRun &result)
    {
        QFile log(path);
        if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
            result.problem = QStringLiteral("the driver wrote nothing");
            return;
        }
        std::optional<double> splash;
        std::optional<double> shown;
        std::optional<double> ready;
        std::optional<double> click;
        std::optional<double> done;
        QList<double> changes;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            const double at = fields[0].toLongLong() / 1e9;
            const QByteArray &event = fields[1];
            if (event == "shown" && fields.value(2) == "StartSplash")
                splash = at;
            else if (event == "shown" && fields.value(2) == "Form1")
                shown = at;
            else if (event == "ready")
                ready = at;
            else if (event == "click")
                click = at;
            else if (event == "done")
                done = at;
            else if (event == "progress" && fields.value(2) != "0")
                changes << at;
            else if (event == "message" && result.problem.isEmpty())
                result.problem = QString::fromUtf8(line.mid(line.indexOf("message")));
        }
        if (!ready || !click || !done) {
            if (result.problem.isEmpty())
                result.problem = QStringLiteral("the driver did not see the window ready, the click and \"Done.\"");
            return;
        }
        result.start = *ready - exec;
        result.splashShown = splash.value_or(exec) - exec;
        result.windowShown = shown.value_or(exec) - exec;
        result.clickToDone = *done - *click;
        changes << *done;
        for (qsizetype i = 1; i < changes.size(); ++i)
            result.documentGaps << changes[i] - changes[i - 1];
    }

    const QString m_display;
    const QString m_home;
    const QString m_outFolder;
};

bool writeList(const QString &path, const QStringList &documents)
{
    QFile list(path);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    list.write(documents.join(QLatin1Char('\n')).toUtf8() + '\n');
    return true;
}

// "median [least–greatest]" with a unit.
QString figure(const QList<double> &values, double scale, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 [%2-%3]")
        .arg(bench::median(values) * scale, 0, 'f', decimals)
        .arg(*std::min_element(values.begin(), values.end()) * scale, 0, 'f', decimals)
        .arg(*std::max_element(values.begin(), values.end()) * scale, 0, 'f', decimals);
}

QList<double> ratios(const QList<double> &ours, const QList<double> &theirs)
{
    QList<double> result;
    for (qsizetype i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        result << ours[i] / theirs[i];
    return result;
}

struct Series
{
    QList<double> startN, start1; // (a), of both runs of the window
    QList<double> splashShown, windowShown; // the steps of (a), of both runs
    QList<double> oursN, ours1; // (b)
    QList<double> theirsN, theirs1; // --convert-to's whole runs
    QList<double> gaps; // the window's time per document between progress changes
    QList<double> firstGaps; // the same for the first document of a run
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int documents = args.size() > 1 ? args[1].toInt() : 50;
    const int pages = args.size() > 2 ? args[2].toInt() : 1;
    const int rounds = args.size() > 3 ? args[3].toInt() : 5;
    if (documents < 2 || pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_window [documents=50 (2 or more)] [pages=1] [rounds=5]\n");
        return 2;
    }

    QTemporaryDir work;
    bench::keepFilesIfAsked(work);
    const QString sourceFolder = work.filePath(QStringLiteral("sources"));
    const QString home = work.filePath(QStringLiteral("home"));
    const QString ourOut = work.filePath(QStringLiteral("scrivolt"));
    const QString theirOut = work.filePath(QStringLiteral("convert-to"));
    const QString theirProfile = work.filePath(QStringLiteral("convert-to-profile"));
    for (const QString &folder : {sourceFolder, home, ourOut, theirOut})
        QDir().mkpath(folder);
    const QStringList sources = bench::writeDocuments(sourceFolder, documents, pages);
    const QString allList = work.filePath(QStringLiteral("all.txt"));
    const QString oneList = work.filePath(QStringLiteral("one.txt"));
    if (sources.size() != documents || !writeList(allList, sources) || !writeList(oneList, sources.mid(0, 1)))
        return 1;

    const Xvfb xvfb;
    if (xvfb.display().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    WindowSide window(xvfb.display(), home, ourOut);

    // The program's settings, samples and office profiles (the second office's too, which a
    // longer list starts), and --convert-to's profile, are made once before anything is timed,
    // as a user's second start finds them.
    if (const WindowRun first = window.run(allList, documents); !first.ok) {
        std::fprintf(stderr, "the first run of the window failed: %s\n", qPrintable(first.problem));
        return 1;
    }
    bench::timeConvertTo(sources.mid(0, 1), theirOut, theirProfile);
    bench::markProfileCurrent(theirProfile);

    Series series;
    QTextStream out(stdout);
    bool failed = false;
    auto ours = [&](bool all) {
        const WindowRun run = window.run(all ? allList : oneList, all ? documents : 1);
        if (!run.ok) {
            std::fprintf(stderr, "the window's run failed: %s\n", qPrintable(run.problem));
            failed = true;
            return;
        }
        (all ? series.startN : series.start1) << run.start;
        series.splashShown << run.splashShown;
        series.windowShown << run.windowShown;
        (all ? series.oursN : series.ours1) << run.clickToDone;
        if (all && !run.documentGaps.isEmpty()) {
            series.firstGaps << run.documentGaps.first();
            series.gaps << bench::median(run.documentGaps.mid(1));
        }
    };
    auto theirs = [&](bool all) {
        (all ? series.theirsN : series.theirs1)
            << bench::timeConvertTo(all ? sources : sources.mid(0, 1), theirOut, theirProfile);
    };
    for (int round = 1; round <= rounds && !failed; ++round) {
        // Which goes first alternates, so that neither always meets a cooler page cache.
        for (const bool all : {true, false}) {
            if (round % 2) {
                ours(all);
                theirs(all);
            } else {
                theirs(all);
                ours(all);
            }
        }
        if (failed)
            break;
        out << QStringLiteral("round %1: window start %2 s, click to \"Done.\" %3 s (1 document: %4 s); "
                              "--convert-to %5 s (1 document: %6 s)\n")
                   .arg(round)
                   .arg(series.startN.last(), 0, 'f', 2)
                   .arg(series.oursN.last(), 0, 'f', 2)
                   .arg(series.ours1.last(), 0, 'f', 2)
                   .arg(series.theirsN.last(), 0, 'f', 2)
                   .arg(series.theirs1.last(), 0, 'f', 2);
        out.flush();
    }
    if (failed)
        return 1;

    const double n = documents;
    QList<double> oursPerDocument, oursSlope, theirsSlope, theirsPerDocument, theirStart, allStarts;
    for (qsizetype i = 0; i < series.oursN.size(); ++i) {
        oursPerDocument << series.oursN[i] / n;
        oursSlope << (series.oursN[i] - series.ours1[i]) / (n - 1);
        theirsSlope << (series.theirsN[i] - series.theirs1[i]) / (n - 1);
        theirsPerDocument << series.theirsN[i] / n;
        theirStart << series.theirs1[i] - theirsSlope.last();
    }
    allStarts << series.startN << series.start1;

    out << QStringLiteral("\n%1 documents of %2 page(s), %3 rounds; median [least-greatest] over the rounds\n")
               .arg(documents)
               .arg(pages)
               .arg(series.oursN.size());
    const QString row = QStringLiteral("%1 %2 %3 %4\n");
    auto line = [&](const QString &what, const QString &window, const QString &convertTo, const QString &ratio) {
        out << row.arg(what, -46).arg(window, -24).arg(convertTo, -24).arg(ratio);
    };
    line(QString(), QStringLiteral("window"), QStringLiteral("--convert-to"), QStringLiteral("window / --convert-to"));
    line(QStringLiteral("(a) start to ready for input, s"), figure(allStarts, 1, 2), QString(), QString());
    line(QStringLiteral("    exec to the splash shown, s"), figure(series.splashShown, 1, 2), QString(), QString());
    line(QStringLiteral("    exec to the window shown (office up), s"), figure(series.windowShown, 1, 2), QString(),
         QString());
    line(QStringLiteral("    --convert-to's start (t_1 - its per doc), s"), QString(), figure(theirStart, 1, 2),
         figure(ratios(series.startN, theirStart), 1, 2));
    line(QStringLiteral("(b) click to \"Done.\" / whole run, %1 docs, s").arg(documents), figure(series.oursN, 1, 2),
         figure(series.theirsN, 1, 2), figure(ratios(series.oursN, series.theirsN), 1, 2));
    line(QStringLiteral("    the same on 1 document, s"), figure(series.ours1, 1, 2), figure(series.theirs1, 1, 2),
         figure(ratios(series.ours1, series.theirs1), 1, 2));
    line(QStringLiteral("(c) per document, (b)/N vs office's own, ms"), figure(oursPerDocument, 1000, 1),
         figure(theirsSlope, 1000, 1), figure(ratios(oursPerDocument, theirsSlope), 1, 2));
    line(QStringLiteral("    per document, slope N vs 1, ms"), figure(oursSlope, 1000, 1), figure(theirsSlope, 1000, 1),
         figure(ratios(oursSlope, theirsSlope), 1, 2));
    line(QStringLiteral("    --convert-to's whole run / N, ms"), QString(), figure(theirsPerDocument, 1000, 1),
         QString());
    line(QStringLiteral("    window, between progress changes, ms"), figure(series.gaps, 1000, 1), QString(),
         QString());
    line(QStringLiteral("    window, its first document, ms"), figure(series.firstGaps, 1000, 1), QString(), QString());
    return 0;
}
