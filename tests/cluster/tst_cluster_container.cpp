#include "support/office_documents.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>

namespace {

// One office converting a few dozen documents on a busy two-core machine.
constexpr int kRunLimitMs = 600000;

// The Job's container, as the manifest has it: its command and its environment.
struct Container
{
    QStringList command;
    QMap<QString, QString> environment;
    QString problem;
};

Container containerOf(const QString &manifest)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {{}, {}, QStringLiteral("python3 is not installed")};
    QProcess read;
    read.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import json, sys, yaml\n"
                                       "job = next(d for d in yaml.safe_load_all(open(sys.argv[1])) if d['kind'] == 'Job')\n"
                                       "c = job['spec']['template']['spec']['containers'][0]\n"
                                       "print(json.dumps({'command': c['command'], 'env': c.get('env', [])}))\n"),
                        manifest});
    if (!read.waitForFinished(60000) || read.exitCode() != 0)
        return {{}, {}, QStringLiteral("the manifest could not be read (python3-yaml?): ")
                            + QString::fromUtf8(read.readAllStandardError())};
    const QJsonObject parsed = QJsonDocument::fromJson(read.readAllStandardOutput()).object();
    Container container;
    for (const QJsonValue &word : parsed.value(QStringLiteral("command")).toArray())
        container.command << word.toString();
    for (const QJsonValue &variable : parsed.value(QStringLiteral("env")).toArray())
        container.environment.insert(variable[QStringLiteral("name")].toString(),
                                     variable[QStringLiteral("value")].toString());
    return container;
}

QList<QJsonObject> reportLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// The first child of a process: under unshare --fork, PID 1 of the new namespace.
qint64 firstChildOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return children.readAll().trimmed().split(' ').value(0).toLongLong();
}

// Processes whose command line or environment names the folder.
QStringList processesUsing(const QString &folder)
{
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = commandLine.readAll() + environment.readAll();
        if (text.contains(folder.toUtf8()))
            found << pid;
    }
    return found;
}

} // namespace

class TestClusterContainer : public QObject
{
    Q_OBJECT

private slots:
    void podsSigtermEndsTheRunWithAWholeReport();
};

// The Kubernetes Job's own command, run as a pod runs it: in a PID namespace of its own, its
// first word as PID 1. The pod's SIGTERM (sent to PID 1, as the kubelet does) must reach the
// converter, which stops, removes what it made and ends its report with the summary.
void TestClusterContainer::podsSigtermEndsTheRunWithAWholeReport()
{
    const Container container = containerOf(QStringLiteral(SCRIVOLT_INDEXED_JOB));
    if (!container.problem.isEmpty())
        QSKIP(qPrintable(container.problem));
    QVERIFY(container.command.size() >= 2);
    if (!QFileInfo(container.command.first()).isExecutable())
        QSKIP(qPrintable(container.command.first() + QStringLiteral(" is not installed (Debian: tini)")));
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare is not installed");
    // A PID namespace needs root or a user namespace; where neither may be made, say so.
    if (QProcess::execute(unshare, {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                    QStringLiteral("true")})
        != 0)
        QSKIP("unshare --pid --fork --mount-proc is not allowed here (needs root, or user namespaces)");

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString data = work.filePath(QStringLiteral("data"));
    for (int i = 1; i <= 40; ++i) {
        const QString folder = QStringLiteral("%1/archive/part%2").arg(data).arg(i % 3);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(testdocs::writeOdt(QStringLiteral("%1/document %2.odt").arg(folder).arg(i),
                                   QStringLiteral("Word%1").arg(i), 10, 8));
    }
    const QString bin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM), bin + QStringLiteral("/scrivolt-convert")));
    const QString temporary = work.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));

    // The pod's volume is the test's folder; one part, so that this pod has every document;
    // its temporary folder is the test's, so that what is left shows.
    QStringList command = container.command;
    command.last().replace(QStringLiteral("/data"), data);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto variable = container.environment.cbegin(); variable != container.environment.cend(); ++variable)
        environment.insert(variable.key(), variable.value());
    environment.insert(QStringLiteral("SCRIVOLT_PARTS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("0"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), work.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    QProcess pod;
    pod.setProcessEnvironment(environment);
    pod.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    pod.start(unshare, QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                   QStringLiteral("--kill-child"), QStringLiteral("--")}
                           + command);
    QVERIFY(pod.waitForStarted());

    const QString report = data + QStringLiteral("/reports/part-1-of-1.jsonl");
    QDeadlineTimer deadline(kRunLimitMs);
    while (reportLines(report).isEmpty() && pod.state() != QProcess::NotRunning && !deadline.hasExpired())
        pod.waitForFinished(200);
    QVERIFY2(pod.state() == QProcess::Running,
             qPrintable(QString::fromUtf8(pod.readAllStandardOutput() + pod.readAllStandardError())));
    const qint64 init = firstChildOf(pod.processId());
    QVERIFY(init > 0);
    ::kill(pid_t(init), SIGTERM);
    QVERIFY(pod.waitForFinished(kRunLimitMs));
    const QString out = QString::fromUtf8(pod.readAllStandardOutput());
    const QString err = QString::fromUtf8(pod.readAllStandardError());

    // A whole report: one line for every document, then the summary of an interrupted run.
    const QList<QJsonObject> lines = reportLines(report);
    QVERIFY(lines.size() >= 2);
    const QJsonObject summary = lines.last();
    QVERIFY2(summary.value(QStringLiteral("summary")).toBool(), qPrintable(out + err));
    QCOMPARE(summary.value(QStringLiteral("ending")).toString(), QStringLiteral("interrupted"));
    QCOMPARE(summary.value(QStringLiteral("share")).toInt(), 40);
    QCOMPARE(lines.size(), 41);
    QVERIFY(summary.value(QStringLiteral("converted")).toInt() >= 1);
    QCOMPARE(summary.value(QStringLiteral("protection")).toString(), QStringLiteral("isolated"));
    QVERIFY2(out.contains(QStringLiteral("Interrupted: ")), qPrintable(out + err));
    // Nothing left running or lying in the temporary folder.
    QCOMPARE(processesUsing(work.path()), QStringList());
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    // Ended by the signal, as its caller sees it: 143 (128 + SIGTERM), also from PID 1.
    QCOMPARE(pod.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pod.exitCode(), 128 + SIGTERM);
}

QTEST_GUILESS_MAIN(TestClusterContainer)
#include "tst_cluster_container.moc"
