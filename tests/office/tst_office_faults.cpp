#include "common/failure.h"
#include "office/libreoffice_bridge.h"
#include "support/office_documents.h"
#include "office/office_process.h"
#include "engine/pdf_export_options.h"
#include "support/processes.h"
#include "engine/property_value.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <thread>

#include <linux/landlock.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using engine::ObjectRef;
using office::LibreOfficeBridge;
using office::LibreOfficeOptions;

namespace {

const QString kSupportDir = QStringLiteral(SCRIVOLT_SUPPORT_DIR);
const QString kConnectionLost = QStringLiteral("The connection to the office was lost");

// An "soffice" in its own folder: a shell script standing in for the office.
QString writeFakeOffice(const QTemporaryDir &dir, const QByteArray &script)
{
    const QString folder = dir.filePath(QStringLiteral("fake office"));
    QDir().mkpath(folder);
    QFile program(folder + QStringLiteral("/soffice"));
    if (!program.open(QIODevice::WriteOnly))
        return QString();
    program.write(script);
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// One document through the calls the export run makes, up to and including the export.
struct OpenDocument
{
    ObjectRef document;
    ObjectRef controller;
    ObjectRef frame;
    ObjectRef dispatchHelper;
};

OpenDocument openDocument(LibreOfficeBridge &bridge, const QString &source)
{
    OpenDocument open;
    const ObjectRef serviceManager = bridge.createServiceManager();
    const ObjectRef desktop = bridge.createInstance(serviceManager, QStringLiteral("com.sun.star.frame.Desktop"));
    open.document = bridge.loadDocument(desktop, source);
    open.dispatchHelper = bridge.createInstance(serviceManager, QStringLiteral("com.sun.star.frame.DispatchHelper"));
    open.controller = bridge.getCurrentController(open.document);
    open.frame = bridge.getFrame(open.controller);
    return open;
}

engine::PdfExport exportArguments(const QString &target, bool thenClose = false)
{
    return {target, engine::pdfExportOptions(), thenClose};
}

engine::ExportResult dispatchExport(LibreOfficeBridge &bridge, const OpenDocument &open, const engine::PdfExport &pdf)
{
    return bridge.exportPdf(open.frame, pdf);
}

engine::ExportResult exportTo(LibreOfficeBridge &bridge, const OpenDocument &open, const QString &target)
{
    return dispatchExport(bridge, open, exportArguments(target));
}

QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const common::Failure &failure) {
        return failure.description();
    }
    return QString();
}

// Sets an environment variable for as long as it lives.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Threads of this process that the UNO runtime started to run the office's calls to us.
int runtimeWorkerThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("cppu_threadpool"))
            ++count;
    }
    return count;
}

// A socket file as an office's pipe leaves it behind when the office is killed.
bool makeSocketFile(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    const bool made = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return made;
}

} // namespace

// The office bridge under the faults a real office shows: hangs, long work, a closed
// connection, a start that cannot succeed, and the program ending in the middle of it all.
class TestOfficeFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void busyOfficeIsGivenTime_data();
    void busyOfficeIsGivenTime();
    void lostConnectionIsToldFromClosedDocument();
    void refusedExportSaysWhyAndCostsNothing();
    void shutdownEndsAStoppedOfficeAtOnce_data();
    void shutdownEndsAStoppedOfficeAtOnce();
    void startFailureCarriesTheReason_data();
    void startFailureCarriesTheReason();
    void shutdownInterruptsTheStart();
    void noHomeFolderFallsBackToATemporaryProfile();
    void abandonedPipesOfDeadProgramsAreRemoved();
    void terminationSignalEndsTheProgramDuringTheStart();
    void noRuntimeThreadOutlivesTheBridge_data();
    void noRuntimeThreadOutlivesTheBridge();
    void isolationIsInForceWhereTheSystemAllowsIt();
    void ownFoldersAreInTheOfficesMemory();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOfficeFaults::initTestCase()
{
    office::prepareProcess();
    QStandardPaths::setTestModeEnabled(true);
}

void TestOfficeFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOfficeFaults::cleanup()
{
    m_dir.reset();
}

void TestOfficeFaults::busyOfficeIsGivenTime_data()
{
    QTest::addColumn<int>("ceilingSeconds");
    QTest::addColumn<bool>("exports");
    // The export takes many times the 1 s limit, but the office works all along.
    QTest::newRow("working, under the ceiling") << 1800 << true;
    QTest::newRow("working, past the ceiling") << 2 << false;
}

void TestOfficeFaults::busyOfficeIsGivenTime()
{
    QFETCH(int, ceilingSeconds);
    QFETCH(bool, exports);
    LibreOfficeOptions options;
    options.callLimit = std::chrono::seconds(1);
    options.callCeiling = std::chrono::seconds(ceilingSeconds);
    LibreOfficeBridge bridge(options);
    const QString source = m_dir->filePath(QStringLiteral("long.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Longword"), 3000, 2));
    const QString target = m_dir->filePath(QStringLiteral("long.pdf"));
    QVERIFY(bridge.createServiceManager());
    const qint64 group = bridge.officeProcessGroup();

    // Loading the long document keeps the office busy as well; the ceiling may strike there.
    engine::ExportResult result;
    qint64 exportMilliseconds = 0;
    const QString failure = failureOf([&] {
        const OpenDocument open = openDocument(bridge, source);
        QElapsedTimer timer;
        timer.start();
        result = exportTo(bridge, open, target);
        exportMilliseconds = timer.elapsed();
    });

    if (exports) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(result.success);
        // Otherwise the limit never had a chance to strike.
        QVERIFY2(exportMilliseconds > 2000, qPrintable(QString::number(exportMilliseconds)));
        QCOMPARE(testdocs::pdfPageCount(target), 3000);
        QCOMPARE(bridge.officeProcessGroup(), group);
    } else {
        QCOMPARE(failure, QStringLiteral("The document went past its time limit of 2 seconds; its office was stopped."));
        QVERIFY(groupIsGone(group));
        QVERIFY(!QFileInfo(target).exists() || testdocs::pdfPageCount(target) != 3000);
    }
}

// A call on a document that was closed fails on its own; only a dead connection is
// reported as one, and only that costs the office.
void TestOfficeFaults::lostConnectionIsToldFromClosedDocument()
{
    LibreOfficeBridge bridge;
    const QString source = m_dir->filePath(QStringLiteral("short.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Shortword"), 2));
    // Closed in the export's own exchange.
    const OpenDocument closed = openDocument(bridge, source);
    const engine::ExportResult closing =
        dispatchExport(bridge, closed, exportArguments(m_dir->filePath(QStringLiteral("closed.pdf")), true));
    QVERIFY(closing.success);
    QCOMPARE(closing.close, engine::ExportResult::Close::Closed);
    QCOMPARE(testdocs::pdfPageCount(m_dir->filePath(QStringLiteral("closed.pdf"))), 2);
    const qint64 group = bridge.officeProcessGroup();

    const QString reused = failureOf([&] { exportTo(bridge, closed, m_dir->filePath(QStringLiteral("reused.pdf"))); });
    QVERIFY(!reused.isEmpty());
    QVERIFY2(!reused.startsWith(kConnectionLost), qPrintable(reused));
    QCOMPARE(bridge.officeProcessGroup(), group);
    const OpenDocument next = openDocument(bridge, source);
    QVERIFY(exportTo(bridge, next, m_dir->filePath(QStringLiteral("next.pdf"))).success);
    QCOMPARE(bridge.officeProcessGroup(), group);

    const auto arguments = exportArguments(m_dir->filePath(QStringLiteral("lost.pdf")));
    ::kill(-pid_t(group), SIGKILL);
    const QString lost = failureOf([&] { dispatchExport(bridge, next, arguments); });
    QVERIFY2(lost.startsWith(kConnectionLost), qPrintable(lost));
    // The next document gets a fresh office.
    const OpenDocument fresh = openDocument(bridge, source);
    QVERIFY(bridge.officeProcessGroup() != group);
    QVERIFY(exportTo(bridge, fresh, m_dir->filePath(QStringLiteral("fresh.pdf"))).success);
    QCOMPARE(testdocs::pdfPageCount(m_dir->filePath(QStringLiteral("fresh.pdf"))), 2);

    // Killed between two documents, before anyone noticed: the next document costs nothing.
    bridge.closeDocument(fresh.document);
    const qint64 freshGroup = bridge.officeProcessGroup();
    ::kill(-pid_t(freshGroup), SIGKILL);
    QString failure = failureOf([&] {
        const OpenDocument after = openDocument(bridge, source);
        QVERIFY(exportTo(bridge, after, m_dir->filePath(QStringLiteral("after.pdf"))).success);
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(bridge.officeProcessGroup() != freshGroup);
}

// An export the office refuses (its target is a folder) is answered, not thrown, with the
// office's reason; the document and the office stay usable.
void TestOfficeFaults::refusedExportSaysWhyAndCostsNothing()
{
    LibreOfficeBridge bridge;
    const QString source = m_dir->filePath(QStringLiteral("short.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Shortword"), 2));
    const OpenDocument open = openDocument(bridge, source);
    const qint64 group = bridge.officeProcessGroup();
    const QString taken = m_dir->filePath(QStringLiteral("taken.pdf"));
    QVERIFY(QDir().mkpath(taken));

    engine::ExportResult refused;
    const QString failure = failureOf([&] { refused = exportTo(bridge, open, taken); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!refused.success);
    QVERIFY(!refused.detail.trimmed().isEmpty());

    const QString target = m_dir->filePath(QStringLiteral("short.pdf"));
    QVERIFY(exportTo(bridge, open, target).success);
    QCOMPARE(testdocs::pdfPageCount(target), 2);
    QCOMPARE(bridge.officeProcessGroup(), group);
}

void TestOfficeFaults::shutdownEndsAStoppedOfficeAtOnce_data()
{
    QTest::addColumn<bool>("callWaiting");
    QTest::newRow("while a call waits") << true;
    QTest::newRow("between calls") << false;
}

// The program's end must not wait out the call limit (two minutes) on a hung office.
void TestOfficeFaults::shutdownEndsAStoppedOfficeAtOnce()
{
    QFETCH(bool, callWaiting);
    LibreOfficeBridge bridge;
    const ObjectRef serviceManager = bridge.createServiceManager();
    const qint64 group = bridge.officeProcessGroup();
    ::kill(-pid_t(group), SIGSTOP);

    QString failure;
    std::thread caller;
    if (callWaiting) {
        caller = std::thread([&] {
            failure = failureOf([&] { bridge.createInstance(serviceManager, QStringLiteral("com.sun.star.frame.Desktop")); });
        });
        // The call is under way once the runner has handed it to the (stopped) office.
        QTest::qWait(1000);
    }
    QElapsedTimer timer;
    timer.start();
    bridge.shutdown();
    if (caller.joinable())
        caller.join();

    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(groupIsGone(group));
    if (callWaiting)
        QVERIFY(!failure.isEmpty());
}

void TestOfficeFaults::startFailureCarriesTheReason_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the office's own fatal error")
        << QByteArray("#!/bin/sh\necho 'warming up' >&2\n"
                      "printf 'LibreOffice 7.4 - Fatal Error: The application cannot be started. \\n"
                      "User installation could not be completed. \\n' >&2\nexit 77\n")
        << QStringLiteral("The office did not start: The application cannot be started. User installation could "
                          "not be completed.");
    QTest::newRow("an exit without a word")
        << QByteArray("#!/bin/sh\nexit 3\n")
        << QStringLiteral("The office did not start: it ended during its start (exit status 3).");
    QTest::newRow("a program that cannot be run")
        << QByteArray("#!/nonexistent/interpreter\n")
        << QStringLiteral("could not be run: No such file or directory");
}

void TestOfficeFaults::startFailureCarriesTheReason()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    LibreOfficeOptions options;
    options.searchFolders = QStringList{writeFakeOffice(*m_dir, script)};
    options.profileFolder = m_dir->filePath(QStringLiteral("profile"));
    LibreOfficeBridge bridge(options);

    const QString failure = failureOf([&] { bridge.createServiceManager(); });

    QVERIFY2(failure.contains(reason), qPrintable(failure));
    QCOMPARE(bridge.officeProcessGroup(), 0);
}

// The start waits up to two minutes for an answer; ending the program must not.
void TestOfficeFaults::shutdownInterruptsTheStart()
{
    LibreOfficeOptions options;
    options.searchFolders = QStringList{writeFakeOffice(*m_dir, "#!/bin/sh\nexec sleep 300\n")};
    options.profileFolder = m_dir->filePath(QStringLiteral("profile"));
    LibreOfficeBridge bridge(options);
    QString failure;
    QElapsedTimer timer;
    timer.start();
    std::thread starter([&] { failure = failureOf([&] { bridge.createServiceManager(); }); });
    QTRY_VERIFY_WITH_TIMEOUT(bridge.officeProcessGroup() > 0, 30000);
    const qint64 group = bridge.officeProcessGroup();

    bridge.shutdown();
    starter.join();

    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!failure.isEmpty());
    QVERIFY(groupIsGone(group));
}

void TestOfficeFaults::noHomeFolderFallsBackToATemporaryProfile()
{
    // A home below a plain file can be made by nobody, root included.
    QFile plainFile(m_dir->filePath(QStringLiteral("not a folder")));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const QString temporary = m_dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    const ScopedEnvironment home("HOME", QFile::encodeName(plainFile.fileName() + QStringLiteral("/home")));
    const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(temporary));

    {
        LibreOfficeBridge bridge;
        QVERIFY(bridge.createServiceManager());
        const QStringList profiles = QDir(temporary).entryList({QStringLiteral("scrivolt-office-profile-*")}, QDir::Dirs);
        QCOMPARE(profiles.size(), 1);
        QVERIFY(QFileInfo(temporary + QLatin1Char('/') + profiles.first() + QStringLiteral("/user")).isDir());
    }
    // The profile was for this run only.
    QCOMPARE(QDir(temporary).entryList({QStringLiteral("scrivolt-office-profile-*")}, QDir::Dirs), QStringList());
}

void TestOfficeFaults::abandonedPipesOfDeadProgramsAreRemoved()
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const QString unique = QFileInfo(m_dir->path()).fileName();
    const QString prefix = QStringLiteral("/tmp/OSL_PIPE_%1_scrivolt-").arg(::getuid());
    const QString ofDeadProgram = prefix + QStringLiteral("%1-%2").arg(dead).arg(unique);
    const QString ofLiveProgram = prefix + QStringLiteral("%1-%2").arg(::getpid()).arg(unique);
    const QString notASocket = prefix + QStringLiteral("%1-%2-file").arg(dead).arg(unique);
    const QString otherName = QStringLiteral("/tmp/OSL_PIPE_%1_other-%2-%3").arg(::getuid()).arg(dead).arg(unique);
    QVERIFY(makeSocketFile(ofDeadProgram));
    QVERIFY(makeSocketFile(ofLiveProgram));
    QVERIFY(makeSocketFile(otherName));
    QFile file(notASocket);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    office::removeAbandonedPipes();

    const bool deadRemoved = !QFileInfo::exists(ofDeadProgram);
    const QStringList kept{ofLiveProgram, notASocket, otherName};
    bool allKept = true;
    for (const QString &path : kept) {
        allKept = allKept && QFileInfo::exists(path);
        QFile::remove(path);
    }
    QFile::remove(ofDeadProgram);
    QVERIFY(deadRemoved);
    QVERIFY(allKept);
}

// SIGTERM during a start that never answers: the program ends within seconds, not after
// the two-minute start limit, and the office goes with it.
void TestOfficeFaults::terminationSignalEndsTheProgramDuringTheStart()
{
    const QString fakeFolder = writeFakeOffice(*m_dir, "#!/bin/sh\nexec sleep 300\n");
    QProcessEnvironment environment = environmentWithOwnHome(m_dir->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("PATH"), fakeFolder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(environment);
    scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
    scrivolt.start(kSupportDir + QStringLiteral("/scrivolt"));
    QVERIFY(scrivolt.waitForStarted());
    const qint64 pid = scrivolt.processId();
    qint64 office = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const ProcessInfo &process : runningProcesses())
                                     if (process.parent == pid)
                                         office = process.pid;
                                 return office > 0;
                             }()),
                             60000);

    ::kill(pid_t(pid), SIGTERM);

    QVERIFY(scrivolt.waitForFinished(20000));
    QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY_WITH_TIMEOUT(groupIsGone(office), 10000);
}

void TestOfficeFaults::noRuntimeThreadOutlivesTheBridge_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("office ended by the bridge") << false;
    QTest::newRow("office killed during a document") << true;
}

// The office's calls to us (the calls on its main thread come that way) run on threads of the
// UNO runtime. Once the bridge is gone none may be left: the program then takes the runtime
// down, or ends, under any that still ran.
void TestOfficeFaults::noRuntimeThreadOutlivesTheBridge()
{
    QFETCH(bool, killed);
    const QString source = m_dir->filePath(QStringLiteral("short.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Shortword"), 2));
    {
        LibreOfficeBridge bridge;
        const OpenDocument open = openDocument(bridge, source);
        QVERIFY(exportTo(bridge, open, m_dir->filePath(QStringLiteral("short.pdf"))).success);
        QVERIFY(runtimeWorkerThreads() > 0);
        if (killed) {
            const auto arguments = exportArguments(m_dir->filePath(QStringLiteral("lost.pdf")));
            ::kill(-pid_t(bridge.officeProcessGroup()), SIGKILL);
            QVERIFY(!failureOf([&] { dispatchExport(bridge, open, arguments); }).isEmpty());
        }
    }
    QCOMPARE(runtimeWorkerThreads(), 0);
}

QTEST_MAIN(TestOfficeFaults)
// Asked of the system itself, not of the code under test: whether a process may make a user
// namespace with a network namespace of its own, and whether Landlock is there.
static QString whatTheSystemLacksForIsolation()
{
    QStringList lacking;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lacking << QStringLiteral("user and network namespaces");
    if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        lacking << QStringLiteral("Landlock");
    return lacking.join(QStringLiteral(" and "));
}

void TestOfficeFaults::isolationIsInForceWhereTheSystemAllowsIt()
{
    if (const QString lacking = whatTheSystemLacksForIsolation(); !lacking.isEmpty())
        QSKIP(qPrintable(QStringLiteral("This system does not allow %1").arg(lacking)));
    const office::Protection available = office::availableProtection();
    QVERIFY(available.offline);
    QVERIFY(available.readRule);

    // An office started with both rules runs under both, in a network namespace of its own.
    const QString program = office::findOfficeProgram(std::nullopt);
    if (program.isEmpty())
        QSKIP("No office installed");
    office::OfficeProcess process;
    office::OfficeConfinement confinement;
    confinement.readable = QStringList{m_dir->path()};
    process.start(program, m_dir->filePath(QStringLiteral("profile")), QStringLiteral("scrivolt-isolation-test-%1")
                                                                        .arg(::getpid()),
                  confinement);
    QVERIFY(process.protection().offline);
    QVERIFY(process.protection().readRule);
    const QString ownNetwork = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const QString officeNetwork =
        QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(process.processGroup()));
    QVERIFY(!officeNetwork.isEmpty());
    QVERIFY(officeNetwork != ownNetwork);
    process.kill();
}

// In a namespace of its own the office's temporary folder and its profile, copied from the
// template with the empty files asked for, are in memory that it alone sees; on disk both
// folders stay empty.
void TestOfficeFaults::ownFoldersAreInTheOfficesMemory()
{
    if (const QString lacking = whatTheSystemLacksForIsolation(); !lacking.isEmpty())
        QSKIP(qPrintable(QStringLiteral("This system does not allow %1").arg(lacking)));
    if (!office::availableProtection().privateFolders)
        QSKIP("This system does not give an office a mount namespace of its own");
    const QString program = office::findOfficeProgram(std::nullopt);
    if (program.isEmpty())
        QSKIP("No office installed");
    const QDir work(m_dir->filePath(QStringLiteral("own folders")));
    QVERIFY(work.mkpath(QStringLiteral("template/user/basic")));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(work.filePath(QStringLiteral("template/user/registrymodifications.xcu")), "settings"));
    QVERIFY(write(work.filePath(QStringLiteral("template/user/basic/script.xlc")), "libraries"));
    QVERIFY(write(work.filePath(QStringLiteral("template/.lock")), "another office's"));
    QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), work.filePath(QStringLiteral("template/user/link"))));
    const QString profile = work.filePath(QStringLiteral("profile"));
    QVERIFY(work.mkpath(QStringLiteral("profile")));

    office::OfficeProcess process;
    office::OfficeConfinement confinement;
    confinement.readable = QStringList{m_dir->path()};
    office::OwnFolders seed;
    seed.profileTemplate = work.filePath(QStringLiteral("template"));
    seed.emptyFiles = QStringList{QStringLiteral("user/temp/embeddedfonts")};
    process.start(program, profile, QStringLiteral("scrivolt-own-folders-test-%1").arg(::getpid()), confinement, seed);
    // Held still while it is looked at: an office on a profile like this one makes its own
    // and starts again.
    ::kill(-process.processGroup(), SIGSTOP);
    QVERIFY(process.protection().foldersInMemory);
    const QString inOffice = QStringLiteral("/proc/%1/root").arg(process.processGroup()) + profile;
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    QCOMPARE(read(inOffice + QStringLiteral("/user/registrymodifications.xcu")), QByteArray("settings"));
    QCOMPARE(read(inOffice + QStringLiteral("/user/basic/script.xlc")), QByteArray("libraries"));
    QCOMPARE(read(inOffice + QStringLiteral("/user/temp/embeddedfonts")), QByteArray());
    QVERIFY(!QFileInfo::exists(inOffice + QStringLiteral("/.lock")));
    QVERIFY(!QFileInfo(inOffice + QStringLiteral("/user/link")).isSymLink());
    QCOMPARE(QDir(profile).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The office's temporary folder is reached through its root, and is empty on disk.
    const QString temporary = process.temporaryFolder();
    QVERIFY2(temporary.startsWith(QStringLiteral("/proc/%1/root/").arg(process.processGroup())), qPrintable(temporary));
    QVERIFY(QFileInfo(temporary).isDir());
    const QString onDisk = temporary.mid(temporary.indexOf(QStringLiteral("/root/")) + 5);
    QCOMPARE(QDir(onDisk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    process.kill();
}

#include "tst_office_faults.moc"
