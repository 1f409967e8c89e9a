/*
 * Runs the built program end to end against a real office. It exports the bundled samples to PDF
 * and checks that the office processes the program started end with it, whether it is terminated,
 * killed or loses its window. It also checks that a close during a frozen export ends everything
 * at once. The helpers read the process table to find a process's office children and to tell when
 * one is gone, and they query an X server over xcb for a process's normal top-level windows.
 * DispatchWatch forwards every bridge call to a wrapped bridge and raises a flag when exportPdf is
 * called; a timer polls that flag to know when to freeze the office.
 */
#include "common/app_paths.h"
#include "common/product.h"
#include "common/shell.h"
#include "office/libreoffice_bridge.h"
#include "office/work_ahead_bridge.h"
#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "mainwindow/responsive_office_bridge.h"
#include "mainwindow/start_up.h"
#include "support/office_documents.h"
#include "support/processes.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Folder holding the sample documents and the scrivolt executable that the tests copy or start.
const QString kSupportDir = QStringLiteral(SCRIVOLT_SUPPORT_DIR);

// The office processes that the given process started.
QList<qint64> officeChildren(qint64 parent)
{
    // Empty until the program has started an office, so callers poll it with a timeout.
    QList<qint64> children;
    for (const ProcessInfo &office : officeProcesses())
        if (office.parent == parent)
            children << office.pid;
    return children;
}

// A process is gone when /proc no longer has it, or holds only its exit status.
bool processIsGone(qint64 pid)
{
    const QList<ProcessInfo> processes = runningProcesses();
    // True when no entry has this pid in any state other than zombie.
    return std::none_of(processes.begin(), processes.end(), [&](const ProcessInfo &process) {
        return process.pid == pid && process.state != QLatin1Char('Z');
    });
}

QByteArray windowProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    // Requests up to 256 four-byte units of the property, of any type, without deleting it. A
    // failed request gives an empty array, and free accepts the null reply.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

xcb_atom_t atomNamed(xcb_connection_t *connection, const QByteArray &name)
{
    // only_if_exists is 0, so the server creates the atom if it does not exist yet; XCB_ATOM_NONE
    // comes back only when no reply arrives.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// The ordinary top-level windows (no splash) of the process on the X display.
QList<xcb_window_t> windowsOfProcess(xcb_connection_t *connection, qint64 pid)
{
    QList<xcb_window_t> found;
    // Only the first screen's root window is searched.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t pidAtom = atomNamed(connection, "_NET_WM_PID");
    const xcb_atom_t typeAtom = atomNamed(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = atomNamed(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
    // The raw host-order bytes of a 32-bit number, for comparison with the property data as the
    // server returns it.
    const auto asValue = [](quint32 number) { return QByteArray(reinterpret_cast<const char *>(&number), sizeof number); };
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            // Keeps a direct child of the root whose _NET_WM_PID equals the pid and whose first
            // listed window type is NORMAL.
            if (windowProperty(connection, children[i], pidAtom) == asValue(quint32(pid))
                && windowProperty(connection, children[i], typeAtom).startsWith(asValue(normal)))
                found << children[i];
        }
    }
    free(tree);
    return found;
}

// Tells when the export of a document has reached the office.
class DispatchWatch : public engine::OfficeBridge
{
public:
    // Shares ownership of the wrapped bridge, which the test also holds to read the office's
    // process group.
    explicit DispatchWatch(std::shared_ptr<engine::OfficeBridge> office)
        : m_office(std::move(office))
    {
    }

    // Atomic, so the GUI timer can read it whichever thread the export call runs on.
    std::atomic<bool> exporting{false};

    engine::ObjectRef createServiceManager() override { return m_office->createServiceManager(); }
    engine::ObjectRef createInstance(const engine::ObjectRef &serviceManager, const QString &name) override
    {
        return m_office->createInstance(serviceManager, name);
    }
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override
    {
        return m_office->getCurrentController(document);
    }
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override { return m_office->getFrame(controller); }
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override
    {
        return m_office->loadDocument(desktop, path);
    }
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override
    {
        // Set before forwarding, so the flag is up while the office is still working on this
        // export.
        exporting = true;
        return m_office->exportPdf(document, pdf);
    }
    void closeDocument(const engine::ObjectRef &document) override { m_office->closeDocument(document); }
    bool waitsThroughAnswerWait() const override { return m_office->waitsThroughAnswerWait(); }

private:
    std::shared_ptr<engine::OfficeBridge> m_office;
};

} // namespace

// The program as a user meets it: start with the real office, load the samples, export
// them into a folder, and read the PDFs back.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void samplesExportToPdf();
    void officeEndsWithTheProgram_data();
    void officeEndsWithTheProgram();
    void closingDuringAStoppedExportEndsAtOnce();
    void windowDestroyedFromOutsideEndsTheProgram();

private:
    QTemporaryDir m_root;
};

void TestEndToEnd::initTestCase()
{
    // Runs before anything else in the test process touches the office.
    office::prepareProcess();
    // Test mode points Qt's standard writable locations at test folders, away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Clears stored settings so that no earlier run influences the window's start-up.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, common::product::kOrganisation, common::product::kName)
        .clear();
    // Every number draw returns 1, so each run takes the same path.
    mainwindow::setNumberDraw([] { return 1; });
}

void TestEndToEnd::cleanupTestCase()
{
    common::apppaths::setApplicationFolder({});
    QSettings(QSettings::NativeFormat, QSettings::UserScope, common::product::kOrganisation, common::product::kName)
        .clear();
}

void TestEndToEnd::samplesExportToPdf()
{
    // The program installed in a folder whose name is not plain ASCII, writing into another.
    const QString appFolder = m_root.filePath(QStringLiteral("Scrivolt – Programme"));
    const QString outFolder = m_root.filePath(QStringLiteral("PDF Ausgabe #1"));
    QVERIFY(QDir().mkpath(appFolder + QStringLiteral("/Samples")));
    QVERIFY(QDir().mkpath(outFolder));
    const QStringList samples = QDir(kSupportDir + QStringLiteral("/Samples")).entryList(QDir::Files);
    // The support folder must hold exactly three samples; the expected PDFs below assume them.
    QCOMPARE(samples.size(), 3);
    for (const QString &name : samples)
        QVERIFY(QFile::copy(kSupportDir + QStringLiteral("/Samples/") + name, appFolder + QStringLiteral("/Samples/") + name));
    common::apppaths::setApplicationFolder(appFolder);

    ScriptedPrompts prompts;
    // The first yes/no question is answered No.
    prompts.yesNoAnswers = {false};
    // The office as the program makes it: a second one starts with this run of three.
    mainwindow::MainWindow form(std::make_shared<mainwindow::ResponsiveOfficeBridge>(office::makeWindowOffice()));
    form.load();
    // Start-up neither asked to end the program nor showed any message; the message texts are
    // printed on failure.
    QCOMPARE(prompts.endProgramRequests, 0);
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.messageTexts().join(QLatin1Char('\n'))));

    form.loadSamples();
    QCOMPARE(filelist::count(form.fileList()), 3);
    // Selects writing into a chosen folder, given here with a trailing slash.
    form.saveToFolderOption()->click();
    form.outputFolderEdit()->setText(outFolder + QLatin1Char('/'));

    // Clearing first leaves only the export's own messages, which must be the single Done.
    prompts.shown.clear();
    form.startExport();
    QCOMPARE(prompts.messageTexts(), QStringList{QStringLiteral("Done.")});

    struct Expected
    {
        QString document;
        QStringList phrases;
    };
    const QList<Expected> expected{
        {QStringLiteral("Letter"),
         {QStringLiteral("Hollowmere Garden Society"), QStringLiteral("Your talk at the spring meeting"),
          QStringLiteral("Yours sincerely,"), QStringLiteral("Thomas Wrenfield")}},
        {QStringLiteral("Quarterly Report"),
         {QStringLiteral("Quarterly Report"), QStringLiteral("Refurbished bicycles sold"),
          QStringLiteral("32,725"), QStringLiteral("Figure 1: Repairs per month"), QStringLiteral("Next quarter")}},
        {QStringLiteral("Hello World in Many Scripts"),
         {QStringLiteral("Hello, World"), QStringLiteral("Witaj, świecie!"), QStringLiteral("Γειά σου, κόσμε!"),
          QStringLiteral("Здравствуй, мир!"), QStringLiteral("Привіт, світе!"), QStringLiteral("გამარჯობა")}},
    };
    // There must be as many PDFs as expected documents, and no more.
    QCOMPARE(QDir(outFolder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), expected.size());
    for (const Expected &document : expected) {
        const QString pdf = outFolder + QLatin1Char('/') + document.document + QStringLiteral(".pdf");
        QVERIFY2(QFile::exists(pdf), qPrintable(pdf));
        // Line breaks fall where the layout puts them; compare the words only.
        const QString text = testdocs::pdfText(pdf).simplified();
        for (const QString &phrase : document.phrases)
            QVERIFY2(text.contains(phrase), qPrintable(document.document + QStringLiteral(": ") + phrase));
    }
    // The samples themselves are untouched and nothing else was written beside them.
    QCOMPARE(QDir(appFolder + QStringLiteral("/Samples")).entryList(QDir::Files), samples);
}

void TestEndToEnd::officeEndsWithTheProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    // SIGTERM lets the program shut down in its own way; SIGKILL ends it with no chance to run its
    // cleanup.
    QTest::newRow("asked to end") << int(SIGTERM);
    QTest::newRow("killed") << int(SIGKILL);
}

// However the program ends, the office it started goes with it.
void TestEndToEnd::officeEndsWithTheProgram()
{
    QFETCH(int, signalNumber);
    // A fresh home keeps the child's settings apart from this test's and from any earlier run.
    QTemporaryDir home;
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(environmentWithOwnHome(home.path()));
    // The child's output goes straight to the test log.
    scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
    scrivolt.start(kSupportDir + QStringLiteral("/scrivolt"));
    QVERIFY(scrivolt.waitForStarted());

    // The presence check at start-up starts the office and keeps it for the first export.
    QList<qint64> offices;
    // Polls for up to two minutes; the assignment in the condition keeps the last list found.
    QTRY_VERIFY_WITH_TIMEOUT(!(offices = officeChildren(scrivolt.processId())).isEmpty(), 120000);
    QCOMPARE(scrivolt.state(), QProcess::Running);

    // Read before the kill, because QProcess reports 0 once the process has ended.
    const qint64 pid = scrivolt.processId();
    ::kill(pid_t(pid), signalNumber);
    QVERIFY(scrivolt.waitForFinished(30000));
    // Every office child found must vanish within ten seconds, even after SIGKILL.
    for (const qint64 office : offices)
        QTRY_VERIFY_WITH_TIMEOUT(processIsGone(office), 10000);
    if (signalNumber != SIGKILL) {
        // Asked politely, it shuts the office down in order and leaves no pipe behind.
        QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
        // Pipe names carry the user id and the program's pid. QDir::System is needed to list such
        // non-regular entries.
        const QString pipes = QStringLiteral("OSL_PIPE_%1_scrivolt-%2-*").arg(::getuid()).arg(pid);
        QVERIFY(QDir(QStringLiteral("/tmp")).entryList({pipes}, QDir::System).isEmpty());
    }
}

// The window system destroys the window without asking it to close (xdotool windowclose, a
// window manager's "destroy"): the program ends with its office as for a close.
void TestEndToEnd::windowDestroyedFromOutsideEndsTheProgram()
{
    QProcess xvfb;
    // -displayfd 1 makes Xvfb choose a free display and print its number on stdout, and -nolisten
    // tcp keeps it off the network.
    xvfb.start(QStringLiteral(SCRIVOLT_XVFB), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
    QVERIFY(xvfb.waitForStarted());
    // Ends Xvfb however the test is left, including after a failed check.
    const auto endXvfb = qScopeGuard([&] {
        xvfb.terminate();
        xvfb.waitForFinished(10000);
    });
    // Stops waiting when the number arrives or Xvfb has exited; in the second case the empty read
    // fails the size check.
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() != QProcess::Running, 30000);
    const QByteArray display = ':' + xvfb.readLine().trimmed();
    QVERIFY(display.size() > 1);

    QTemporaryDir home;
    QProcessEnvironment environment = environmentWithOwnHome(home.path());
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    // Forces the X11 platform, so the program's windows exist on this Xvfb display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(environment);
    scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
    scrivolt.start(kSupportDir + QStringLiteral("/scrivolt"));
    QVERIFY(scrivolt.waitForStarted());

    // The test's own connection, closed by the guard at scope exit.
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const auto disconnect = qScopeGuard([&] { xcb_disconnect(connection); });
    QVERIFY(!xcb_connection_has_error(connection));
    QList<qint64> offices;
    QTRY_VERIFY_WITH_TIMEOUT(!(offices = officeChildren(scrivolt.processId())).isEmpty(), 120000);
    QList<xcb_window_t> windows;
    // The main window, once the start-up's splash has made way for it.
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = windowsOfProcess(connection, scrivolt.processId())).isEmpty(), 60000);

    // The server destroys the windows directly, so the program gets no close request, only the
    // loss of its windows.
    for (const xcb_window_t window : windows)
        xcb_destroy_window(connection, window);
    // xcb buffers requests until they are flushed.
    xcb_flush(connection);

    // The program must notice the loss and end on its own, normally, within thirty seconds.
    QVERIFY2(scrivolt.waitForFinished(30000), "the program went on without its window");
    QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
    for (const qint64 office : offices)
        QTRY_VERIFY_WITH_TIMEOUT(processIsGone(office), 10000);
}

// The office stops answering in the middle of a long export, and the user closes the
// window: the program ends at once with its office, as the window system's close is
// served while the call is outstanding.
void TestEndToEnd::closingDuringAStoppedExportEndsAtOnce()
{
    const QString docs = m_root.filePath(QStringLiteral("stopped/docs"));
    const QString out = m_root.filePath(QStringLiteral("stopped/out"));
    // The app folder is a directory inside docs, so the file listing of docs below sees only files
    // left beside the source.
    QVERIFY(QDir().mkpath(docs + QStringLiteral("/app/Samples")));
    QVERIFY(QDir().mkpath(out));
    common::apppaths::setApplicationFolder(docs + QStringLiteral("/app"));
    const QString source = docs + QStringLiteral("/long.odt");
    // A long document, so the export is still running when the office is frozen.
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Longword"), 300, 3));

    ScriptedPrompts prompts;
    // Kept separately so the timer can read the office's process group.
    auto real = std::make_shared<office::LibreOfficeBridge>();
    auto watch = std::make_shared<DispatchWatch>(real);
    mainwindow::MainWindow form(std::make_shared<mainwindow::ResponsiveOfficeBridge>(watch));
    form.load();
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.messageTexts().join(QLatin1Char('\n'))));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    filelist::addEntry(form.fileList(), source);
    form.saveToFolderOption()->click();
    form.outputFolderEdit()->setText(out + QLatin1Char('/'));

    QElapsedTimer sinceClose;
    qint64 stoppedGroup = 0;
    qint64 endRequestedAfter = -1;
    qint64 endedAfter = -1;
    QStringList leftInOutput;
    QStringList leftBesideSource;
    // Called where the program would end. It runs the shutdown hooks in place and records the
    // times and the leftover files at that moment, because this test process itself goes on.
    prompts.onEndProgram = [&] {
        endRequestedAfter = sinceClose.elapsed();
        common::runShutdownHooks();
        endedAfter = sinceClose.elapsed();
        // What the program leaves behind when it ends here.
        leftInOutput = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System);
        leftBesideSource = QDir(docs).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    QTimer stopAndClose;
    // Polls every 20 ms until the export has reached the office, then acts once.
    stopAndClose.setInterval(20);
    connect(&stopAndClose, &QTimer::timeout, [&] {
        if (!watch->exporting)
            return;
        stopAndClose.stop();
        stoppedGroup = real->officeProcessGroup();
        ::kill(-pid_t(stoppedGroup), SIGSTOP);
        sinceClose.start();
        // Queued as the window system would deliver a close, so it must be served while the export
        // call is still outstanding.
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(form.windowHandle());
    });
    stopAndClose.start();
    // The timer and the close fire while this call runs; the checks below read what they recorded.
    form.startExport();

    // Zero would mean the export never reached the office, so nothing was frozen.
    QVERIFY(stoppedGroup > 0);
    // The end was requested within two seconds of the close, despite the frozen office.
    QVERIFY2(endRequestedAfter >= 0 && endRequestedAfter < 2000, qPrintable(QString::number(endRequestedAfter)));
    QVERIFY2(endedAfter < 10000, qPrintable(QString::number(endedAfter)));
    // No process of the frozen group is left.
    QVERIFY(groupIsGone(stoppedGroup));
    // Nothing of the interrupted export is left: no piece of a PDF, none of the office's
    // temporary or lock files, and no lock beside the document.
    QVERIFY2(leftInOutput.isEmpty(), qPrintable(leftInOutput.join(QLatin1Char(' '))));
    // Hidden and system entries are listed too, so a hidden lock file beside the document would
    // appear here.
    QCOMPARE(leftBesideSource, QStringList{QStringLiteral("long.odt")});
    // The office here was started by this test process, so the pattern uses the test's own pid.
    const QString pipes = QStringLiteral("OSL_PIPE_%1_scrivolt-%2-*").arg(::getuid()).arg(QCoreApplication::applicationPid());
    QVERIFY(QDir(QStringLiteral("/tmp")).entryList({pipes}, QDir::System).isEmpty());
}

// Creates the application object and runs every private slot. The moc include is needed because
// the QObject class is declared in this .cpp file.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
