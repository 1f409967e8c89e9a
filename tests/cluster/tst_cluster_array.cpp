/*
 * Runs the converter's Slurm array script end to end on a private single-node cluster and checks
 * that each document is handled exactly once, and that a second run resumes with nothing left to
 * do. The test builds an archive of twelve volumes, two of them holding damaged documents, starts
 * PrivateCluster, and submits the array three times through runArray. readReports gathers each
 * task's JSONL part into document lines and summaries, and the assertions compare these against
 * the plan, the PDFs on disk and the attempt files. processesUsing scans /proc after each run to
 * show that no office or task, and finally no daemon, outlives its run.
 */
#include "support/office_documents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Three tasks of one or two offices each on a busy two-core machine.
constexpr int kJobLimitMs = 600000;
// Time allowed for munged or the node to come up, for a daemon to stop after SIGTERM, and the
// default limit for any single command run through output.
constexpr int kDaemonLimitMs = 30000;
// Number of array tasks; it is also the N in every "part-i-of-N" report name and the number of
// summaries each full run must produce.
constexpr int kTasks = 3;

// Each of these must be found by program(); a missing one skips the test instead of failing it.
const QStringList kSlurmPrograms{"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scancel"};

// Searches only the listed system folders, not PATH, so daemons under /usr/sbin are found even
// when PATH lacks them; the empty string when absent, which the skip checks rely on.
QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

// TCP ports nobody listens on now, all different: each is held until all are found.
QList<int> freePorts(int count)
{
    QList<int> ports;
    QList<int> probes;
    for (int i = 0; i < count; ++i) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 in the zeroed address asks the kernel for any free port; getsockname then reads
        // back which port was chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            ports << ntohs(address.sin_port);
        // The socket stays open until the loop ends, so a later probe cannot be handed a port
        // already taken; a failed bind adds no port, leaving the list shorter than count.
        probes << probe;
    }
    // Closing frees the ports for slurmctld and slurmd to bind; writeConfiguration treats a list
    // shorter than two as failure.
    for (const int probe : std::as_const(probes))
        ::close(probe);
    return ports;
}

// A daemon of the test ends with the test, even when the test itself is killed (a CTest
// time-out) and has no chance to stop it.
void endWithTheTest(QProcess &process)
{
    // PR_SET_PDEATHSIG runs in the child between fork and exec, so the kernel sends SIGTERM to the
    // child when the test process dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when every byte was written; the file is closed when it goes out of scope.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a command to its end; its standard output, or nothing when it failed.
std::optional<QString> output(const QProcessEnvironment &environment, const QString &name, const QStringList &arguments,
               int limitMs = kDaemonLimitMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program(name), arguments);
    // A time-out, a crash or a non-zero exit code all yield nullopt; standard error is never read.
    if (!process.waitForFinished(limitMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// A single-node Slurm cluster of the test's own: its own munge key and socket, its own
// configuration, state and spool folders, pid and log files, on free ports. Every daemon
// and command finds the configuration through SLURM_CONF, never under /etc or /run. The
// daemons are stopped when it goes, whether the test passed or not.
class PrivateCluster
{
public:
    explicit PrivateCluster(const QString &folder)
        : m_folder(folder)
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        // Every daemon and command of this cluster gets this environment; the file it names is
        // written only later, by start.
        m_environment.insert("SLURM_CONF", folder + "/slurm.conf");
    }

    ~PrivateCluster()
    {
        // Jobs are cancelled while the controller can still answer, so their tasks end before the
        // node daemon is stopped.
        if (m_controller.state() != QProcess::NotRunning)
            output(m_environment, "scancel", {"--user", "root"});
        stop(m_node);
        stop(m_controller);
        // m_munge holds runuser rather than munged, so munged is also signalled through the pid it
        // wrote; a missing or unreadable pid file is passed over.
        QFile pidFile(m_folder + "/munge/munged.pid");
        if (pidFile.open(QIODevice::ReadOnly))
            if (const qint64 pid = pidFile.readAll().trimmed().toLongLong(); pid > 0)
                ::kill(pid_t(pid), SIGTERM);
        stop(m_munge);
    }

    QProcessEnvironment environment() const { return m_environment; }

    // Empty when it runs with its node idle; else why not.
    QString start()
    {
        // munged must run first: the configuration makes every Slurm daemon authenticate through
        // its socket.
        if (const QString why = startMunge(); !why.isEmpty())
            return why;
        // Only the first line of slurmd -C is matched; for example "NodeName=box CPUs=2 ..."
        // yields node box with 2 CPUs, which become both the controller host and the only node.
        const QString node = output(m_environment, "slurmd", {"-C"}).value_or(QString()).section('\n', 0, 0);
        const QRegularExpression nodeLine("NodeName=(\\S+) CPUs=(\\d+)");
        const QRegularExpressionMatch match = nodeLine.match(node);
        if (!match.hasMatch())
            return "slurmd -C did not describe this node: " + node;
        if (!writeConfiguration(match.captured(1), match.captured(2).toInt()))
            return "no free ports were found, or the configuration could not be written";
        // -D keeps both daemons in the foreground, so their QProcess objects track them and stop()
        // can end them.
        daemon(m_controller, "slurmctld", {"-D", "-i"});
        daemon(m_node, "slurmd", {"-D"});
        QDeadlineTimer deadline(kDaemonLimitMs);
        // -h and %t make sinfo print bare node states; the loop polls every 200 ms until one reads
        // idle.
        while (!output(m_environment, "sinfo", {"-h", "-o", "%t"}).value_or(QString()).contains("idle")) {
            // A daemon that has exited ends the wait at once, and the tails of both logs become
            // the reason.
            if (deadline.hasExpired() || m_controller.state() == QProcess::NotRunning
                || m_node.state() == QProcess::NotRunning)
                return "the node did not come up: " + log("slurmctld.log") + log("slurmd.log");
            QTest::qWait(200);
        }
        return QString();
    }

    // Submits a job array (of tasks 1 to kTasks, unless `array` names others) and waits until
    // all of its tasks have ended; the highest exit status of its tasks, or -1 when the job
    // did not end in time.
    int runArray(const QString &script, const QStringList &arguments, const QProcessEnvironment &jobEnvironment,
                 const QString &array = QStringLiteral("1-%1").arg(kTasks))
    {
        QProcess submit;
        QProcessEnvironment environment = jobEnvironment;
        // The job keeps the caller's variables, but SLURM_CONF is forced to this cluster's, so
        // sbatch cannot reach any other controller.
        environment.insert("SLURM_CONF", m_environment.value("SLURM_CONF"));
        submit.setProcessEnvironment(environment);
        submit.setWorkingDirectory(m_folder);
        // --wait makes sbatch return only once the whole array has ended; %a is the array index,
        // so task 2 writes task-2.out, which taskOutput reads back.
        submit.start(program("sbatch"), QStringList{"--wait", "--array=" + array, "--cpus-per-task=1",
                                                    "--output=" + m_folder + "/task-%a.out", script}
                                            + arguments);
        if (!submit.waitForFinished(kJobLimitMs) || submit.exitStatus() != QProcess::NormalExit)
            return -1;
        return submit.exitCode();
    }

    QString taskOutput() const
    {
        QString text;
        // Only indices 1..kTasks are read, and a missing file adds nothing, so output from an
        // array with other indices does not show here.
        for (int task = 1; task <= kTasks; ++task)
            text += log(QStringLiteral("task-%1.out").arg(task), m_folder);
        return text;
    }

private:
    QString startMunge()
    {
        const QString munge = m_folder + "/munge";
        // A fresh random 1024-byte key for each run, so this cluster's credentials match no other
        // munged.
        QByteArray key(1024, '\0');
        QFile random("/dev/urandom");
        if (!QDir().mkpath(munge) || !random.open(QIODevice::ReadOnly) || random.read(key.data(), key.size()) != key.size()
            || !writeFile(munge + "/munge.key", key))
            return "the munge key could not be made";
        // munged runs as its own user and insists on a key only it can read.
        QFile::setPermissions(munge + "/munge.key", QFileDevice::ReadOwner);
        // Once chown below has run, the owner bits apply to the munge user; the execute bits for
        // group and others let the folder be entered.
        QFile::setPermissions(munge, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                         | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // chown is run through output, so it inherits the cluster's environment and fails the
        // start on a non-zero exit.
        if (!output(m_environment, "chown", {"-R", "munge:munge", munge}))
            return "the munge folder could not be given to the munge user";
        m_munge.setProcessEnvironment(m_environment);
        m_munge.setProcessChannelMode(QProcess::MergedChannels);
        endWithTheTest(m_munge);
        // --foreground keeps munged attached to runuser, and its key, socket, pid, log and seed
        // files all stay inside the cluster's munge folder.
        m_munge.start("runuser", {"-u", "munge", "--", program("munged"), "--foreground", "--force",
                                  "--key-file=" + munge + "/munge.key", "--socket=" + munge + "/munge.socket",
                                  "--pid-file=" + munge + "/munged.pid", "--log-file=" + munge + "/munged.log",
                                  "--seed-file=" + munge + "/munged.seed"});
        QDeadlineTimer deadline(kDaemonLimitMs);
        // The appearance of the socket file is taken as readiness; waitForReadyRead paces the loop
        // at up to 100 ms while merged output piles up for the failure message.
        while (!QFileInfo::exists(munge + "/munge.socket")) {
            if (deadline.hasExpired() || m_munge.state() == QProcess::NotRunning)
                return "munged did not start: " + QString::fromLocal8Bit(m_munge.readAll());
            m_munge.waitForReadyRead(100);
        }
        return QString();
    }

    bool writeConfiguration(const QString &node, int cpus)
    {
        for (const char *folder : {"state", "spool", "log"})
            QDir().mkpath(m_folder + '/' + folder);
        // The first port goes to the controller and the second to slurmd.
        const QList<int> ports = freePorts(2);
        if (ports.size() != 2)
            return false;
        // QString::arg fills the lowest-numbered placeholder at every place it occurs, so the
        // single %5 call puts the cluster folder into all of its paths and %1 the node name into
        // three lines.
        const QString configuration = QStringLiteral(
            "ClusterName=scrivolttest\n"
            "SlurmctldHost=%1\n"
            "SlurmctldPort=%3\n"
            "SlurmdPort=%4\n"
            "AuthType=auth/munge\n"
            "CredType=cred/munge\n"
            "AuthInfo=socket=%5/munge/munge.socket\n"
            "ProctrackType=proctrack/linuxproc\n"
            "TaskPlugin=task/none\n"
            "SelectType=select/cons_tres\n"
            "SelectTypeParameters=CR_Core\n"
            "MpiDefault=none\n"
            "JobCompType=jobcomp/none\n"
            "StateSaveLocation=%5/state\n"
            "SlurmdSpoolDir=%5/spool\n"
            "SlurmctldLogFile=%5/log/slurmctld.log\n"
            "SlurmdLogFile=%5/log/slurmd.log\n"
            "SlurmctldPidFile=%5/slurmctld.pid\n"
            "SlurmdPidFile=%5/slurmd.pid\n"
            "ReturnToService=2\n"
            "NodeName=%1 CPUs=%2 RealMemory=1000 State=UNKNOWN\n"
            "PartitionName=test Nodes=%1 Default=YES State=UP MaxTime=INFINITE\n")
                                          .arg(node)
                                          .arg(cpus)
                                          .arg(ports.at(0))
                                          .arg(ports.at(1))
                                          .arg(m_folder);
        return writeFile(m_environment.value("SLURM_CONF"), configuration.toLocal8Bit());
    }

    void daemon(QProcess &process, const QString &name, const QStringList &arguments)
    {
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Merged output goes to log/<name>.out, beside the log files named in the configuration,
        // and is not kept in the QProcess buffer.
        process.setStandardOutputFile(m_folder + "/log/" + name + ".out");
        endWithTheTest(process);
        process.start(program(name), arguments);
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        // SIGTERM first; SIGKILL only when the process is still running after kDaemonLimitMs.
        process.terminate();
        if (!process.waitForFinished(kDaemonLimitMs)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString log(const QString &name, const QString &folder = QString()) const
    {
        // Without a folder it reads from the cluster's log folder; it returns only the last 3000
        // bytes, headed by the file name, or the empty string when the file cannot be opened.
        QFile file((folder.isEmpty() ? m_folder + "/log" : folder) + '/' + name);
        return file.open(QIODevice::ReadOnly) ? '\n' + name + ":\n" + QString::fromLocal8Bit(file.readAll().right(3000))
                                              : QString();
    }

    const QString m_folder;
    QProcessEnvironment m_environment;
    // The runuser process that starts munged, not munged itself.
    QProcess m_munge;
    QProcess m_controller;
    QProcess m_node;
};

// One document line of a report; an absent field reads as the empty string.
struct ReportLine
{
    QString source;
    QString target;
    QString status;
    QString shard;
};

// Every task's report: its document lines, and its summary.
struct Reports
{
    QList<ReportLine> documents;
    // Lines whose "summary" field is true, one per task that finished its report.
    QList<QJsonObject> summaries;
    // Missing report files and lines that are not JSON, joined together; empty means every part
    // was read cleanly.
    QString problem;
};

Reports readReports(const QString &folder)
{
    Reports reports;
    for (int task = 1; task <= kTasks; ++task) {
        // Only the current part files are read, for example part-2-of-3.jsonl; the attempt-N
        // copies are left alone.
        QFile file(QStringLiteral("%1/part-%2-of-%3.jsonl").arg(folder).arg(task).arg(kTasks));
        if (!file.open(QIODevice::ReadOnly)) {
            reports.problem += file.fileName() + " is missing. ";
            continue;
        }
        // The empty piece after the final newline is skipped.
        for (const QByteArray &text : file.readAll().split('\n')) {
            if (text.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject line = QJsonDocument::fromJson(text, &error).object();
            // A line that is not JSON is recorded as a problem and goes into neither list.
            if (error.error != QJsonParseError::NoError)
                reports.problem += "not JSON: " + QString::fromUtf8(text) + ' ';
            else if (line.value("summary").toBool())
                reports.summaries.append(line);
            else
                reports.documents.append({line.value("source").toString(), line.value("target").toString(),
                                          line.value("status").toString(), line.value("shard").toString()});
        }
    }
    return reports;
}

// Adds one integer field across all summaries; a missing field counts as 0.
int sum(const QList<QJsonObject> &summaries, const QString &field)
{
    int total = 0;
    for (const QJsonObject &summary : summaries)
        total += summary.value(field).toInt();
    return total;
}

// Files below a folder, hidden ones included, as paths relative to it.
QSet<QString> filesBelow(const QString &folder)
{
    QSet<QString> files;
    // Only files are listed, so an empty leftover folder goes unnoticed, while hidden and system
    // files are caught.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.insert(QDir(folder).relativeFilePath(walk.next()));
    return files;
}

enum class Daemons { LeftOut, Included };

// Processes whose command line or environment names the folder: offices, tasks or, when
// included, daemons of this test that are still running.
QStringList processesUsing(const QString &folder, Daemons daemons)
{
    QStringList found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        // Non-numeric entries convert to 0 and are skipped, as is the test's own process.
        if (pid.toLongLong() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QFile commandLine("/proc/" + pid + "/cmdline");
        QFile environment("/proc/" + pid + "/environ");
        // Processes that ended in the meantime, or whose files cannot be opened, are passed over.
        if (!commandLine.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
        // The arguments in cmdline are NUL-separated; turning the NULs into spaces makes them
        // searchable as one line.
        const QString text = QString::fromLocal8Bit(commandLine.readAll()).replace('\0', ' ');
        // Any command line containing munged or slurm counts as a daemon, so LeftOut still reports
        // converters and offices while the cluster is running.
        const bool isDaemon = text.contains("munged") || text.contains("slurm");
        if ((text.contains(folder) || QString::fromLocal8Bit(environment.readAll()).contains(folder))
            && (daemons == Daemons::Included || !isDaemon))
            found << pid + ": " + text;
    }
    return found;
}

} // namespace

class TestClusterArray : public QObject
{
    Q_OBJECT

private slots:
    void arrayConvertsEveryDocumentOnceAndResumesWithNothingToDo();
};

void TestClusterArray::arrayConvertsEveryDocumentOnceAndResumesWithNothingToDo()
{
    // Checked before anything is created, so a skipped run leaves no folders or processes behind.
    if (::geteuid() != 0)
        QSKIP("The Slurm daemons run as root and munged as the munge user; this test needs root to start them.");
    for (const QString &name : kSlurmPrograms)
        if (program(name).isEmpty())
            QSKIP(qPrintable(name + " is not installed (Debian: slurmctld slurmd slurm-client munge)."));
    // id exits non-zero when no such user exists.
    if (!output(QProcessEnvironment::systemEnvironment(), "id", {"munge"}))
        QSKIP("There is no munge user to run munged as.");

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // munged, running as its own user, must reach its folder inside.
    QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // All inputs, outputs and the cluster live inside the temporary folder, so
    // processesUsing(work.path()) covers everything this test starts.
    const QString tree = work.filePath("archive");
    const QString pdfs = work.filePath("pdf");
    const QString reports = work.filePath("reports");
    const QString temporary = work.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));

    // Twelve volumes of five documents: the same five names in every folder, two damaged.
    const QSet<QString> damaged{"series1/vol01/chapter2.odt", "series2/vol06/index.odt"};
    QMap<QString, QString> words; // document below the tree -> the word in it
    for (int volume = 0; volume < 12; ++volume) {
        for (const char *name : {"index", "chapter1", "chapter2", "chapter3", "chapter4"}) {
            // volume % 4 spreads the twelve volumes over series0..series3, three each, with
            // two-digit volume numbers; volume 6 gives series2/vol06/index.odt, one of the two
            // damaged documents.
            const QString relative = QStringLiteral("series%1/vol%2/%3.odt").arg(volume % 4).arg(volume, 2, 10, QChar('0')).arg(name);
            const QString path = tree + '/' + relative;
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // A word unique to each document, for example vol6index, later looked for in its PDF.
            const QString word = QStringLiteral("vol%1%2").arg(volume).arg(name);
            QVERIFY(damaged.contains(relative) ? testdocs::writeTruncatedOdt(path) : testdocs::writeOdt(path, word, 1));
            words.insert(relative, word);
        }
    }

    QVERIFY(QDir().mkpath(work.filePath("cluster")));
    // Held through unique_ptr so it can be destroyed at a chosen point before the final process
    // check; when a QVERIFY returns early, the destructor still stops the daemons.
    auto running = std::make_unique<PrivateCluster>(work.filePath("cluster"));
    PrivateCluster &cluster = *running;
    const QString why = cluster.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));

    QProcessEnvironment job = QProcessEnvironment::systemEnvironment();
    job.insert("SCRIVOLT_CONVERT", SCRIVOLT_CONVERT_PROGRAM);
    // TMPDIR and XDG_CACHE_HOME point inside the work folder, so files left by the converter show
    // up in filesBelow(temporary).
    job.insert("TMPDIR", temporary);
    job.insert("XDG_CACHE_HOME", work.filePath("cache"));
    const QStringList arguments{tree, pdfs, reports};

    // Damaged documents make their tasks end with status 1.
    QCOMPARE(cluster.runArray(SCRIVOLT_ARRAY_SCRIPT, arguments, job), 1);
    Reports first = readReports(reports);
    QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem + cluster.taskOutput()));

    // The reports together name every document of the plan exactly once, each task its own part.
    QMap<QString, ReportLine> bySource;
    for (const ReportLine &line : std::as_const(first.documents)) {
        // Sources are compared relative to the tree, matching the keys of words.
        const QString relative = QDir(tree).relativeFilePath(line.source);
        QVERIFY2(!bySource.contains(relative), qPrintable("reported twice: " + relative));
        bySource.insert(relative, line);
    }
    // Together with the duplicate check above, this means all 60 documents appear, each once.
    QCOMPARE(QSet<QString>(bySource.keyBegin(), bySource.keyEnd()), QSet<QString>(words.keyBegin(), words.keyEnd()));
    QCOMPARE(first.summaries.size(), kTasks);
    // The tasks' shares add up to 60, while each summary's planned count is the whole plan of 60.
    QCOMPARE(sum(first.summaries, "share"), int(words.size()));
    QSet<QString> shards;
    for (const QJsonObject &summary : std::as_const(first.summaries)) {
        QCOMPARE(summary.value("planned").toInt(), int(words.size()));
        QCOMPARE(summary.value("ending").toString(), QStringLiteral("complete"));
        shards.insert(summary.value("shard").toString());
    }
    // One summary for each shard 1/3, 2/3 and 3/3, so no task ran another's part.
    QCOMPARE(shards, QSet<QString>({"1/3", "2/3", "3/3"}));

    // Every good document has one PDF, at its path below the tree, made from it; the damaged
    // ones failed; nothing else was left in the output tree or the temporary folder.
    QSet<QString> expectedPdfs;
    for (auto document = words.cbegin(); document != words.cend(); ++document) {
        const ReportLine &line = bySource.value(document.key());
        if (damaged.contains(document.key())) {
            QCOMPARE(line.status, QStringLiteral("failed"));
            continue;
        }
        QCOMPARE(line.status, QStringLiteral("converted"));
        // chopped(4) removes ".odt": series0/vol00/index.odt becomes series0/vol00/index.pdf.
        const QString relativePdf = document.key().chopped(4) + ".pdf";
        QCOMPARE(line.target, pdfs + '/' + relativePdf);
        QVERIFY2(testdocs::pdfText(line.target).contains(document.value()), qPrintable(relativePdf));
        expectedPdfs.insert(relativePdf);
    }
    // Equal sets mean no PDF exists for a damaged document, and no stray files remain.
    QCOMPARE(filesBelow(pdfs), expectedPdfs);
    QCOMPARE(filesBelow(temporary), QSet<QString>());
    // Daemons are left out because the cluster still runs; any office or task still alive here is
    // reported.
    QCOMPARE(processesUsing(work.path(), Daemons::LeftOut), QStringList());

    // The modification times are recorded so the second run can be shown to leave every PDF
    // untouched.
    QMap<QString, QDateTime> written;
    for (const QString &pdf : std::as_const(expectedPdfs))
        written.insert(pdf, QFileInfo(pdfs + '/' + pdf).lastModified());

    // The same array again: the converted documents are up to date, the damaged ones fail again.
    QCOMPARE(cluster.runArray(SCRIVOLT_ARRAY_SCRIPT, arguments, job), 1);
    const Reports second = readReports(reports);
    QVERIFY2(second.problem.isEmpty(), qPrintable(second.problem + cluster.taskOutput()));
    // The second report again names all 60 documents, even though none of them is converted.
    QCOMPARE(second.documents.size(), words.size());
    QCOMPARE(sum(second.summaries, "converted"), 0);
    // 58 skipped and 2 failed, matching the 60 documents minus the two damaged ones.
    QCOMPARE(sum(second.summaries, "skipped"), int(expectedPdfs.size()));
    QCOMPARE(sum(second.summaries, "failed"), int(damaged.size()));
    for (const QString &pdf : std::as_const(expectedPdfs))
        QCOMPARE(QFileInfo(pdfs + '/' + pdf).lastModified(), written.value(pdf));
    QCOMPARE(filesBelow(pdfs), expectedPdfs);
    // Each part kept its first attempt's report under another name.
    for (int part = 1; part <= kTasks; ++part)
        QVERIFY(QFileInfo::exists(
            QStringLiteral("%1/part-%2-of-%3.attempt-1.jsonl").arg(reports).arg(part).arg(kTasks)));

    // One part again alone, from a task of another number: its report is still its part's,
    // and no other part's report changes.
    const auto contentsOf = [&](const QString &name) {
        // Returns an empty array when the file is missing, so the comparisons below also fail on a
        // removed report.
        QFile file(reports + '/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Taken before the lone run, to prove afterwards that part 3's report is untouched.
    const QByteArray otherPart = contentsOf(QStringLiteral("part-3-of-%1.jsonl").arg(kTasks));
    // Part 2's report from the second run, expected under the attempt-2 name after the lone run.
    const QByteArray secondAttempt = contentsOf(QStringLiteral("part-2-of-%1.jsonl").arg(kTasks));
    QProcessEnvironment alone = job;
    // SCRIVOLT_SHARD names part 2 of 3 while the array index is 7, so the part must come from the
    // variable and not from the task number.
    alone.insert("SCRIVOLT_SHARD", QStringLiteral("2/%1").arg(kTasks));
    // Its exit status is not checked; only the reports it leaves are.
    cluster.runArray(SCRIVOLT_ARRAY_SCRIPT, arguments, alone, QStringLiteral("7"));
    QCOMPARE(contentsOf(QStringLiteral("part-3-of-%1.jsonl").arg(kTasks)), otherPart);
    QCOMPARE(contentsOf(QStringLiteral("part-2-of-%1.attempt-2.jsonl").arg(kTasks)), secondAttempt);
    const Reports third = readReports(reports);
    QVERIFY2(third.problem.isEmpty(), qPrintable(third.problem));
    QCOMPARE(third.summaries.size(), kTasks);
    // 2 * 3 + 1 = 7 files: three current parts, three attempt-1 copies and the single attempt-2
    // copy of part 2.
    QCOMPARE(filesBelow(reports).size(), 2 * kTasks + 1);

    // Stopped, the cluster leaves no daemon, task or office behind.
    running.reset();
    // Daemons now count too, since the destructor should have stopped all of them.
    QCOMPARE(processesUsing(work.path(), Daemons::Included), QStringList());
}

// Runs the test without a GUI application, as it only drives processes and files.
QTEST_GUILESS_MAIN(TestClusterArray)
#include "tst_cluster_array.moc"
