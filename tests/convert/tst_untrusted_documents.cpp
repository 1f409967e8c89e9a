/*
 * Tests that the scrivolt-convert program and office::LibreOfficeBridge keep untrusted documents
 * from reaching the network, reading files outside the given inputs, running macros or running
 * past a time limit. Each test writes documents that link to a loopback listener or to local
 * pictures of known sizes, runs the converter as a child process or drives a bridge in this
 * process, and then inspects the PDFs, stderr and stdout. Where the test can, it runs the same
 * document again with --trusted-input to show that the office does follow the link, so that a
 * refusal can be put down to the protection. initTestCase records which protections this machine
 * offers in m_available, and the tests that need a network namespace or a Landlock read rule skip
 * without them.
 */
#include "office/libreoffice_bridge.h"
#include "office/office_process.h"
#include "common/process_stat.h"
#include "support/office_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Generous for a busy two-core machine.
constexpr int kRunLimitMs = 300000;
// The account the converter runs as in the ordinary-user rows; it must exist and be able to
// execute the converter, which the test checks with runuser before using it.
const QString kOrdinaryUser = QStringLiteral("tester");

// A listener on 127.0.0.1 that counts every connection made to it, and closes each at once
// so that an office that reached it does not wait for an answer.
class ConnectionRecorder
{
public:
    // Binds to the loopback address with port zero so the kernel picks a free port, then reads it
    // back. On any failure the constructor returns early with port() still 0, which the tests
    // check before use.
    ConnectionRecorder()
    {
        // SOCK_NONBLOCK is what lets acceptAll's loop end: once no connection is pending, accept4
        // fails instead of blocking.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_socket, 16) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // getsockname filled address with the port the kernel chose, because the one passed to
        // bind was zero.
        m_port = ntohs(address.sin_port);
        // The notifier fires only while the event loop runs, which is why runConverter pumps
        // events while it waits.
        m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { acceptAll(); });
    }
    ~ConnectionRecorder()
    {
        // The notifier is dropped before the descriptor it watches is closed.
        m_notifier.reset();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    quint16 port() const { return m_port; }
    // Drains the backlog first, so connections the notifier has not yet reported are still
    // counted.
    int connections()
    {
        acceptAll();
        return m_connections;
    }
    // The server never answers, so any path would do; only whether a connection arrives matters.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/logo.png").arg(m_port); }

private:
    void acceptAll()
    {
        // Each pending connection is counted and closed at once. The loop stops at the first
        // accept4 failure, including EAGAIN when the queue is empty.
        for (int client; (client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++m_connections;
            ::close(client);
        }
    }

    int m_socket = -1;
    quint16 m_port = 0;
    int m_connections = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Builds one ODF text paragraph holding a 3cm frame whose image is embedded from target on load.
// toHtmlEscaped keeps quotes, ampersands and angle brackets in target from ending the xlink:href
// attribute.
QByteArray linkedImage(const QString &target)
{
    return R"(<text:p>Linked<draw:frame draw:name="picture" svg:width="3cm" svg:height="3cm" text:anchor-type="as-char">)"
           R"(<draw:image xlink:href=")"
        + target.toHtmlEscaped().toUtf8() + R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>)"
        + R"(</draw:frame></text:p>)";
}

// Picks the format by the suffix of path: .fodt gets flat XML, .docx gets an OOXML package, and
// any other name gets a zipped ODT.
bool writeLinkingDocument(const QString &path, const QString &target)
{
    if (path.endsWith(QLatin1String(".fodt")))
        return testdocs::writeFodtWithBody(path, linkedImage(target));
    if (path.endsWith(QLatin1String(".docx")))
        return testdocs::writeDocxLinkingImage(path, target);
    return testdocs::writeOdtWithBody(path, linkedImage(target));
}

// The outcome of one converter run. exitCode stays -1 when the run crashed or was killed at the
// time limit, and out and err are then empty.
struct RunResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A function-local static, so one throwaway cache folder is shared by every run without a home of
// its own and is removed only at program exit.
QString cacheFolder()
{
    static QTemporaryDir cache;
    return cache.path();
}

// Runs scrivolt-convert (as the ordinary user when asUser is set) and lets the event loop
// run meanwhile, so that the connection recorder sees what comes in.
RunResult runConverter(const QStringList &arguments, const QString &asUser = QString(), const QString &home = QString(),
                       const QString &wrapper = QString())
{
    // The converter starts in one of three ways. With a wrapper, the wrapper runs with the
    // converter as its first argument. Otherwise it runs directly, or through runuser as asUser.
    // wrapper takes precedence over asUser.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With a home given, the cache goes under it, so a converter running as another user writes
    // where that user owns the folder.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.isEmpty() ? cacheFolder() : home + "/cache");
    if (!home.isEmpty())
        environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    if (!wrapper.isEmpty())
        process.start(wrapper, QStringList{SCRIVOLT_CONVERT_PROGRAM} + arguments);
    else if (asUser.isEmpty())
        process.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM), arguments);
    else
        process.start(QStringLiteral("runuser"), QStringList{"-u", asUser, "--", SCRIVOLT_CONVERT_PROGRAM} + arguments);
    RunResult result;
    QDeadlineTimer deadline(kRunLimitMs);
    // The two 50 ms waits alternate so the ConnectionRecorder's notifier is served while the child
    // runs. Calling waitForFinished alone would block the event loop.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process.waitForFinished(50);
    }
    // Past kRunLimitMs the child is killed and the default RunResult comes back, so a hung run
    // fails every check that follows.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash counts as exit code -1, the same as a timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString fileUrl(const QString &path)
{
    // FullyEncoded percent-encodes the path, so a picture named "own logo.png" appears in the link
    // as "own%20logo.png".
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The window's way through the office: the load, and the export with the close.
bool exportAsTheWindowDoes(office::LibreOfficeBridge &bridge, const QString &source, const QString &pdf)
{
    // Makes a Desktop through a fresh service manager and loads the source through it. A null
    // document means the load failed, and nothing is exported.
    const engine::ObjectRef desktop =
        bridge.createInstance(bridge.createServiceManager(), QStringLiteral("com.sun.star.frame.Desktop"));
    const engine::ObjectRef document = bridge.loadDocument(desktop, source);
    if (!document)
        return false;
    // Success needs both the bridge's report and the PDF actually on disk.
    return bridge.exportPdf(document, {pdf, {}, true}).success && QFile::exists(pdf);
}

// The whole environment of a process, one variable per entry.
QList<QByteArray> environmentOf(qint64 pid)
{
    // /proc/<pid>/environ separates variables with NUL bytes, so the split leaves a trailing empty
    // entry. A file that cannot be opened gives an empty list.
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
}

QByteArray valueIn(const QList<QByteArray> &environment, const QByteArray &name)
{
    // Matching on name plus '=' keeps "HOME" from matching a variable such as "HOMEDIR". An absent
    // variable and an empty value both return an empty array.
    for (const QByteArray &variable : environment)
        if (variable.startsWith(name + '='))
            return variable.mid(name.size() + 1);
    return QByteArray();
}

// The opening and closing of a minimal content.xml, with the namespaces that linkedImage's markup
// uses, for packages this file zips by hand.
const QByteArray kContentStart = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2"><office:body><office:text>)";
const QByteArray kContentEnd = "</office:text></office:body></office:document-content>";
// A manifest listing only the package root and content.xml, enough for the hand-built package in
// "second content.xml".
const QByteArray kManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
                             "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
                             "<manifest:file-entry manifest:full-path=\"/\" "
                             "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
                             "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                             "</manifest:manifest>";

// A 200 by 200 SVG whose only content is an image drawn from target, so a picture can be reached
// through an SVG rather than directly by the document.
QByteArray svgShowing(const QString &target)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="200"><image xlink:href=")"
        + target.toHtmlEscaped().toUtf8() + R"(" x="0" y="0" width="200" height="200"/></svg>)";
}

// The ways a document can make the office fetch a file: each writes the document at path,
// linking target (a file URL); helper files go into folder, which is an input.
using LinkingDocument = std::function<bool(const QString &path, const QString &target, const QDir &folder)>;

// A QMap iterates in key order, so the rows made from it appear alphabetically and not in the
// order written here.
QMap<QString, LinkingDocument> linkingDocuments()
{
    return {
        {"picture", [](const QString &path, const QString &target, const QDir &) {
             return writeLinkingDocument(path, target);
         }},
        {"picture in a flat document", [](const QString &path, const QString &target, const QDir &) {
             // The flat XML is written under a .fodt name and then renamed to path, so its content
             // and its name no longer agree on the format.
             return writeLinkingDocument(path + ".fodt", target) && QFile::rename(path + ".fodt", path);
         }},
        {"picture in OOXML", [](const QString &path, const QString &target, const QDir &) {
             return writeLinkingDocument(path + ".docx", target) && QFile::rename(path + ".docx", path);
         }},
        {"embedded SVG's picture", [](const QString &path, const QString &target, const QDir &) {
             // The document embeds an SVG stored inside its own package, and that SVG links to
             // target, so the link sits one level below the document.
             return testdocs::writeOdtWithBody(path, linkedImage(QStringLiteral("Pictures/p.svg")),
                                               {{QStringLiteral("Pictures/p.svg"), svgShowing(target)}});
         }},
        {"linked SVG's picture", [](const QString &path, const QString &target, const QDir &folder) {
             // The SVG is written into folder as a separate file named after the document, so the
             // document's link stays within the inputs while the SVG's picture may not.
             QFile svg(folder.filePath(QFileInfo(path).completeBaseName() + ".svg"));
             return svg.open(QIODevice::WriteOnly) && svg.write(svgShowing(target)) > 0
                 && writeLinkingDocument(path, fileUrl(svg.fileName()));
         }},
        {"second content.xml", [](const QString &path, const QString &target, const QDir &) {
             QFile file(path);
             // The zip holds two entries named content.xml: a harmless first one and a second one
             // carrying the link. Whichever of the two the office reads, the link must still be
             // held.
             const QByteArray zip = testdocs::zipOf(
                 {{{"mimetype"}, "application/vnd.oasis.opendocument.text"},
                  {{"META-INF/manifest.xml"}, kManifest, true},
                  {{"content.xml"}, kContentStart + "<text:p>first</text:p>" + kContentEnd},
                  {{"content.xml"}, kContentStart + linkedImage(target) + kContentEnd, true}});
             return file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size();
         }},
        {"HTML named .odt", [](const QString &path, const QString &target, const QDir &) {
             // HTML content under the caller's name, with an img pointing at target.
             QFile file(path);
             return file.open(QIODevice::WriteOnly)
                 && file.write("<!DOCTYPE html><html><body><p>Linked</p><img src=\"" + target.toHtmlEscaped().toUtf8()
                               + "\" width=\"200\" height=\"200\"></body></html>")
                 > 0;
         }},
    };
}

// The pid of a process that has ended.
pid_t endedProcess()
{
    // The child exits at once and waitpid reaps it, so the returned pid belongs to no running
    // process when the caller uses it.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

// Qt Test slots, each a scenario of untrusted input. The converter tests go through runConverter,
// while the bridge tests drive office::LibreOfficeBridge directly the way the window and the
// converter's routine do. Rows marked _data feed the slot of the same name.
class TestUntrustedDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linksToTheNetworkReachNothing_data();
    void linksToTheNetworkReachNothing();
    void windowsOfficeHasNoNetworkButReadsLinkedFiles();
    void linkedFilesAreReadOnlyInsideTheInputs_data();
    void linkedFilesAreReadOnlyInsideTheInputs();
    void everyKindOfLinkIsHeldAndNamed_data();
    void everyKindOfLinkIsHeldAndNamed();
    void outputFolderIsWrittenNotRead();
    void documentLinkedFromOutsideTheInputsIsReported();
    void withoutIsolationTheOfficeRefusesEveryLink();
    void documentMacrosNeverRun();
    void officeGetsItsOwnEnvironmentAndTemporaryFolder();
    void documentTimeLimitStopsOneDocumentAndTheRunGoesOn();

private:
    // Which protections this machine offers, read once in initTestCase. offline means the office's
    // network is cut off, and readRule means file reads can be limited to the inputs.
    office::Protection m_available;
};

void TestUntrustedDocuments::initTestCase()
{
    // With no office installed, the whole test case is skipped.
    if (office::findOfficeProgram(std::nullopt).isEmpty())
        QSKIP("No office installed");
    m_available = office::availableProtection();
    qInfo("Protection available here: network %s, read rule %s", m_available.offline ? "cut off" : "NOT cut off",
          m_available.readRule ? "yes" : "NO");
}

void TestUntrustedDocuments::linksToTheNetworkReachNothing_data()
{
    QTest::addColumn<QString>("name");
    // The same network link in each of the three formats writeLinkingDocument can write.
    QTest::newRow("odt") << "linked.odt";
    QTest::newRow("fodt") << "linked.fodt";
    QTest::newRow("docx") << "linked.docx";
}

void TestUntrustedDocuments::linksToTheNetworkReachNothing()
{
    QFETCH(QString, name);
    ConnectionRecorder listener;
    // A port of 0 means the listener could not be set up.
    QVERIFY(listener.port() > 0);
    QTemporaryDir folder;
    const QString document = folder.filePath(name);
    QVERIFY(writeLinkingDocument(document, listener.url()));
    const QString pdf = folder.filePath("linked.pdf");

    // Untrusted by default: the export must still succeed, nothing may reach the listener, stderr
    // must name the refused URL, and stdout must report the protection used.
    const RunResult run = runConverter({"-o", folder.path(), document});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFile::exists(pdf));
    QCOMPARE(listener.connections(), 0);
    QVERIFY2(run.err.contains(listener.url()), qPrintable(run.err));
    QVERIFY2(run.out.contains("Protection: "), qPrintable(run.out));

    // The same document, trusted: the office does fetch the link, so the fixture is live.
    QVERIFY(QFile::remove(pdf));
    const RunResult trusted = runConverter({"--trusted-input", "-o", folder.path(), document});
    QCOMPARE(trusted.exitCode, 0);
    // QTRY polls and serves events for up to 30 seconds, though connections() also drains the
    // backlog on each call.
    QTRY_VERIFY_WITH_TIMEOUT(listener.connections() > 0, 30000);
    QVERIFY(trusted.out.contains("Protection: none"));
}

void TestUntrustedDocuments::windowsOfficeHasNoNetworkButReadsLinkedFiles()
{
    ConnectionRecorder listener;
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    // The picture sits in a folder of its own, outside the documents' folder, and its name has a
    // space to exercise URL encoding.
    const QString picture = elsewhere.filePath("own logo.png");
    QVERIFY(testdocs::writePng(picture, 200, 200));
    QVERIFY(writeLinkingDocument(folder.filePath("network.odt"), listener.url()));
    QVERIFY(writeLinkingDocument(folder.filePath("local.odt"), fileUrl(picture)));

    office::LibreOfficeBridge bridge; // as the window makes it
    // One bridge serves both documents, as the window reuses its office.
    QVERIFY(exportAsTheWindowDoes(bridge, folder.filePath("network.odt"), folder.filePath("network.pdf")));
    QVERIFY(exportAsTheWindowDoes(bridge, folder.filePath("local.odt"), folder.filePath("local.pdf")));
    QCOMPARE(bridge.protection().offline, m_available.offline);
    bridge.shutdown();
    // The window's office must not reach the network either, whichever protection is available.
    QCOMPARE(listener.connections(), 0);
    // Without a network namespace the window's office also refuses local links, so the size check
    // below would fail.
    if (!m_available.offline)
        QSKIP("Without a network namespace the office's own settings refuse every link");
    // With the network cut off, the window's office still embeds a linked local file from outside
    // the document's folder.
    QCOMPARE(testdocs::pdfImageSizes(folder.filePath("local.pdf")), QStringList{"200x200"});
}

void TestUntrustedDocuments::linkedFilesAreReadOnlyInsideTheInputs_data()
{
    QTest::addColumn<bool>("asOrdinaryUser");
    QTest::newRow("as root or the caller") << false;
    QTest::newRow("as an ordinary user") << true;
}

void TestUntrustedDocuments::linkedFilesAreReadOnlyInsideTheInputs()
{
    QFETCH(bool, asOrdinaryUser);
    if (!m_available.readRule || !m_available.offline)
        QSKIP("No Landlock or no network namespace here: the office's own settings refuse every link instead");
    if (asOrdinaryUser && (::geteuid() != 0 || QStandardPaths::findExecutable("runuser").isEmpty()))
        QSKIP("Needs root and runuser to run the converter as an ordinary user");
    if (asOrdinaryUser && QProcess::execute("runuser", {"-u", kOrdinaryUser, "--", "test", "-x",
                                                        SCRIVOLT_CONVERT_PROGRAM}) != 0)
        QSKIP("The ordinary user 'tester' does not exist here or cannot run the converter from the build folder");

    QTemporaryDir folder;
    // Gives others read and search rights on the temporary folder (0755), so the ordinary user can
    // reach the subfolders chowned to it below.
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                     | QFile::ExeGroup));
    const QDir root(folder.path());
    QVERIFY(root.mkpath("in/sub") && root.mkpath("secret") && root.mkpath("out") && root.mkpath("home"));
    // Distinct sizes tell the linked picture from the office's broken-link sign.
    QVERIFY(testdocs::writePng(root.filePath("in/logo.png"), 200, 200));
    // The private picture is 120x90 and the allowed one 200x200, so the size alone shows which
    // file, if either, reached a PDF.
    QVERIFY(testdocs::writePng(root.filePath("secret/private.png"), 120, 90));
    // A symbolic link inside the inputs that leads to the secret picture; following it must not
    // get around the rule.
    QVERIFY(QFile::link(root.filePath("secret/private.png"), root.filePath("in/shortcut.png")));
    // Relative links in an ODF package resolve against the package itself, so "../../" from
    // in/sub/inside.odt lands on in/logo.png, inside the inputs.
    QVERIFY(writeLinkingDocument(root.filePath("in/sub/inside.odt"), "../../logo.png"));
    QVERIFY(writeLinkingDocument(root.filePath("in/outside.odt"), fileUrl(root.filePath("secret/private.png"))));
    QVERIFY(writeLinkingDocument(root.filePath("in/through link.fodt"), "shortcut.png"));
    QVERIFY(writeLinkingDocument(root.filePath("in/outside word.docx"), "../secret/private.png"));
    // In the ordinary-user row the user must own the inputs, the output and its home. The root
    // folder stays root's but can be searched.
    if (asOrdinaryUser)
        QCOMPARE(QProcess::execute("chown", {"-R", kOrdinaryUser, root.filePath("in"), root.filePath("out"),
                                             root.filePath("home")}),
                 0);

    // The inputs folder is given, and two of its documents are named as well. Each resulting PDF
    // lands flat in out under the document's base name.
    const RunResult run = runConverter({"-o", root.filePath("out"), root.filePath("in"), root.filePath("in/through link.fodt"),
                                        root.filePath("in/outside word.docx")},
                                       asOrdinaryUser ? kOrdinaryUser : QString(),
                                       asOrdinaryUser ? root.filePath("home") : QString());
#ifdef SCRIVOLT_THREAD_SANITIZER
    // A namespace can be made only by a process of one thread: ThreadSanitizer's own threads
    // keep the converter of an ordinary user from isolating its offices.
    if (run.err.contains(QLatin1String("user namespaces or Landlock are not available")))
        QSKIP("ThreadSanitizer's threads keep the converter from isolating its offices for this user; "
              "the weaker protection has tests of its own");
#endif
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(testdocs::pdfImageSizes(root.filePath("out/inside.pdf")), QStringList{"200x200"});
    // A refused link must not stop the export: each PDF exists, but without the 120x90 secret
    // picture.
    for (const QString &refused : {"out/outside.pdf", "out/through link.pdf", "out/outside word.pdf"}) {
        QVERIFY2(QFile::exists(root.filePath(refused)), qPrintable(refused));
        QVERIFY2(!testdocs::pdfImageSizes(root.filePath(refused)).contains("120x90"), qPrintable(refused));
    }
    // Each refused link is named on stderr in the form it was written in, while the allowed
    // logo.png is never mentioned.
    QVERIFY2(run.err.contains(root.filePath("secret/private.png")), qPrintable(run.err));
    QVERIFY2(run.err.contains("shortcut.png"), qPrintable(run.err));
    QVERIFY2(run.err.contains("../secret/private.png"), qPrintable(run.err));
    QVERIFY2(!run.err.contains("logo.png"), qPrintable(run.err));

    // Trusted, the office reads the file outside: the refusal above was the rule's.
    const RunResult trusted = runConverter({"--trusted-input", "-o", root.filePath("out"), root.filePath("in/outside.odt")},
                                           asOrdinaryUser ? kOrdinaryUser : QString(),
                                           asOrdinaryUser ? root.filePath("home") : QString());
    QCOMPARE(trusted.exitCode, 0);
    // The trusted run writes out/outside.pdf again, now with the secret picture.
    QCOMPARE(testdocs::pdfImageSizes(root.filePath("out/outside.pdf")), QStringList{"120x90"});
}

void TestUntrustedDocuments::everyKindOfLinkIsHeldAndNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("where");
    // Two rows for every kind of link, one pointing inside the inputs and one outside. Three more
    // rows try the picture kind in /dev/shm, beside a named document, and beside it with
    // --allow-read.
    for (const QString &kind : linkingDocuments().keys()) {
        QTest::newRow(qPrintable(kind + ", inside the inputs")) << kind << "inside";
        QTest::newRow(qPrintable(kind + ", outside")) << kind << "outside";
    }
    QTest::newRow("picture in /dev/shm") << "picture" << "/dev/shm";
    QTest::newRow("picture beside a named document") << "picture" << "beside";
    // Five values of where in all: inside, outside, /dev/shm, beside and allowed.
    QTest::newRow("picture beside a named document, its folder given to --allow-read") << "picture" << "allowed";
}

// A row per kind of link the office follows: to a picture inside the inputs it is embedded
// without a word; to one outside, the PDF lacks it and a warning names the link.
void TestUntrustedDocuments::everyKindOfLinkIsHeldAndNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, where);
    if (!m_available.readRule || !m_available.offline)
        QSKIP("No Landlock or no network namespace here: the office's own settings refuse every link instead");
    QTemporaryDir folder;
    const QDir root(folder.path());
    QVERIFY(root.mkpath("in") && root.mkpath("secret") && root.mkpath("out"));
    // Distinct sizes tell the linked picture from the office's broken-link sign.
    const bool named = where == "beside" || where == "allowed";
    QString picture = root.filePath(where == "inside" ? "in/inside.png" : named ? "beside.png" : "secret/private.png");
    // A null unique_ptr never calls its deleter, so the file is removed at scope end only when a
    // /dev/shm picture was made.
    std::unique_ptr<QFile, void (*)(QFile *)> shared(nullptr, [](QFile *file) { file->remove(); delete file; });
    if (where == "/dev/shm") {
        // The pid in the name keeps parallel test runs from sharing one file in /dev/shm.
        picture = QStringLiteral("/dev/shm/scrivolt-test-%1.png").arg(::getpid());
        shared.reset(new QFile(picture));
    }
    // Only pictures inside the inputs or under --allow-read get the 200x200 size. Every other
    // picture is 120x90 and must stay out of the PDF.
    const bool inside = where == "inside" || where == "allowed";
    QVERIFY(testdocs::writePng(picture, inside ? 200 : 120, inside ? 200 : 90));
    const QString document = root.filePath(named ? "named.odt" : "in/doc.odt");
    // The helper folder is always in. The rows that name a document use only the picture kind,
    // which ignores it.
    QVERIFY(linkingDocuments().value(kind)(document, fileUrl(picture), QDir(root.filePath("in"))));

    QStringList arguments{"-o", root.filePath("out"), named ? document : root.filePath("in")};
    if (where == "allowed")
        arguments << "--allow-read" << root.path();
    const RunResult run = runConverter(arguments);
    // The message means the converter fell back to weaker protection, against which these
    // expectations do not hold.
    if (run.err.contains(QLatin1String("user namespaces or Landlock are not available")))
        QSKIP("The converter could not isolate its offices here (a sanitizer build?)");
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QString pdf = root.filePath(named ? "out/named.pdf" : "out/doc.pdf");
    const QStringList images = testdocs::pdfImageSizes(pdf);
    if (inside) {
        QVERIFY2(images.contains("200x200"), qPrintable(images.join(' ')));
        // A link that was allowed is embedded without a warning naming its file.
        QVERIFY2(!run.err.contains(QFileInfo(picture).fileName()), qPrintable(run.err));
    } else {
        QVERIFY2(QFile::exists(pdf), qPrintable(run.err));
        QVERIFY2(!images.contains("120x90"), qPrintable(images.join(' ')));
        QVERIFY2(run.err.contains(QFileInfo(picture).fileName()) && run.err.contains("was not read"),
                 qPrintable(run.err));
    }
}

// The office draws a linked PDF's page as a picture: documents converted into one folder must
// not copy each other's output.
void TestUntrustedDocuments::outputFolderIsWrittenNotRead()
{
    if (!m_available.readRule || !m_available.offline)
        QSKIP("No Landlock or no network namespace here: the office's own settings refuse every link instead");
    QTemporaryDir folder;
    const QDir root(folder.path());
    QVERIFY(root.mkpath("in") && root.mkpath("out"));
    // earlier.odt is converted first, so its PDF, with the word Confidential, exists in out when
    // later.odt links to it.
    QVERIFY(testdocs::writeOdt(root.filePath("in/earlier.odt"), "Confidential", 1));
    QVERIFY(writeLinkingDocument(root.filePath("in/later.odt"), fileUrl(root.filePath("out/earlier.pdf"))));
    const RunResult first = runConverter({"-o", root.filePath("out"), root.filePath("in/earlier.odt")});
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));

    const RunResult run = runConverter({"-o", root.filePath("out"), root.filePath("in/later.odt")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!testdocs::pdfText(root.filePath("out/later.pdf")).contains("Confidential"));
    // The warning names the output file the link pointed at.
    QVERIFY2(run.err.contains("out/earlier.pdf") && run.err.contains("was not read"), qPrintable(run.err));
    // Nothing of the office's own is left in the output folder.
    QCOMPARE(QDir(root.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"earlier.pdf", "later.pdf"}));

    // Trusted, the office does draw it: the fixture is live.
    const RunResult trusted = runConverter({"--trusted-input", "-o", root.filePath("out"), root.filePath("in/later.odt")});
    QVERIFY2(trusted.exitCode == 0, qPrintable(trusted.err));
    QVERIFY(testdocs::pdfText(root.filePath("out/later.pdf")).contains("Confidential"));
}

void TestUntrustedDocuments::documentLinkedFromOutsideTheInputsIsReported()
{
    // Only the read rule matters here. The network namespace plays no part in which documents are
    // read.
    if (!m_available.readRule)
        QSKIP("No Landlock here: the offices may read documents anywhere");
    QTemporaryDir folder;
    const QDir root(folder.path());
    QVERIFY(root.mkpath("in") && root.mkpath("elsewhere") && root.mkpath("out"));
    QVERIFY(testdocs::writeOdt(root.filePath("in/here.odt"), "here", 1));
    QVERIFY(testdocs::writeOdt(root.filePath("elsewhere/there.odt"), "there", 1));
    // A symbolic link inside the input folder leading to a document outside every input.
    QVERIFY(QFile::link(root.filePath("elsewhere/there.odt"), root.filePath("in/shortcut.odt")));

    // Found in the folder, the link is reported by what it leads to; the run goes on.
    const RunResult run = runConverter({"-o", root.filePath("out"), root.filePath("in")});
#ifdef SCRIVOLT_THREAD_SANITIZER
    if (run.err.contains(QLatin1String("user namespaces or Landlock are not available")))
        QSKIP("ThreadSanitizer's threads keep the converter from isolating its offices");
#endif
    // Exit code 1 means the run finished while reporting a document it did not convert; here.pdf
    // is still written.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(QFile::exists(root.filePath("out/here.pdf")));
    QVERIFY(!QFile::exists(root.filePath("out/shortcut.pdf")));
    // The message names both the link and its target, in this exact form.
    QVERIFY2(run.err.contains(root.filePath("in/shortcut.odt") + ": It is a link to " + root.filePath("elsewhere/there.odt")
                              + ", outside the given files and folders"),
             qPrintable(run.err));

    // Named itself, the link is the user's choice and is converted.
    const RunResult named = runConverter({"-o", root.filePath("out"), root.filePath("in/shortcut.odt")});
    QVERIFY2(named.exitCode == 0, qPrintable(named.out + named.err));
    QVERIFY(testdocs::pdfText(root.filePath("out/shortcut.pdf")).contains("there"));
}

void TestUntrustedDocuments::withoutIsolationTheOfficeRefusesEveryLink()
{
    ConnectionRecorder listener;
    QTemporaryDir folder;
    QVERIFY(testdocs::writePng(folder.filePath("logo.png"), 200, 200));
    QVERIFY(writeLinkingDocument(folder.filePath("network.odt"), listener.url()));
    QVERIFY(writeLinkingDocument(folder.filePath("inside.odt"), "../logo.png"));

    const QStringList arguments{"-o", folder.path(), folder.filePath("network.odt"), folder.filePath("inside.odt")};
    // The wrapper takes the converter's place as the started program, running it with the given
    // arguments so that it cannot isolate its offices.
    const RunResult run = runConverter(arguments, QString(), QString(), WITHOUT_ISOLATION_PROGRAM);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(listener.connections(), 0);
    // No images at all: the office's own settings refuse even the link to logo.png beside the
    // documents.
    QCOMPARE(testdocs::pdfImageSizes(folder.filePath("inside.pdf")), QStringList());
    // Said once, why; each refused link named; the summary tells the weaker protection.
    QCOMPARE(run.err.count("weaker protection"), 1);
    QVERIFY2(run.err.contains(listener.url()) && run.err.contains("../logo.png"), qPrintable(run.err));
    QVERIFY2(run.out.contains("Protection: the offices' own settings refused every link"), qPrintable(run.out));

    // With --require-isolation, missing isolation is fatal: exit code 2, a message naming the
    // option, and no summary on stdout.
    const RunResult refused =
        runConverter(QStringList{"--require-isolation"} + arguments, QString(), QString(), WITHOUT_ISOLATION_PROGRAM);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("--require-isolation"), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
}

void TestUntrustedDocuments::documentMacrosNeverRun()
{
    QTemporaryDir folder;
    const QString marker = folder.filePath("macro ran");
    const QString document = folder.filePath("macro.odt");
    // The macro's effect is to create marker, so the file's existence shows that the macro ran.
    QVERIFY(testdocs::writeMacroOdt(document, marker));

    // Control: an office of the user's kind, set to run every macro, opening the document.
    const QString profile = folder.filePath("permissive profile");
    // A throwaway profile whose settings set MacroSecurityLevel to 0, so an office using it runs
    // the document's macro. This control proves the document's macro works.
    QVERIFY(QDir().mkpath(profile + "/user"));
    QFile settings(profile + "/user/registrymodifications.xcu");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)");
    settings.close();
    // The office binary is started directly from the folder of the resolved office program,
    // bypassing the launcher.
    const QString office = QFileInfo(QFileInfo(office::findOfficeProgram(std::nullopt)).canonicalFilePath()).dir().filePath("soffice.bin");
    // It opens a copy: the office killed below leaves its lock file beside what it opened.
    const QString copy = folder.filePath("control/macro.odt");
    QVERIFY(QDir().mkpath(folder.filePath("control")) && QFile::copy(document, copy));
    QProcess control;
    const QStringList arguments{"-env:UserInstallation=" + fileUrl(profile), "--headless", "--norestore", copy};
    // UserInstallation points the office at the permissive profile, and the copy is opened
    // headless.
    control.start(office, arguments);
    // A new profile makes the office ask for a second start, as the launcher would give it.
    QVERIFY(control.waitForStarted());
    // The first start on a new profile may end without opening the document. If it ended with no
    // marker, the office is started again, as the launcher would do.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) || control.state() == QProcess::NotRunning, 120000);
    if (!QFile::exists(marker)) {
        control.start(office, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 120000);
    }
    control.kill();
    control.waitForFinished();
    // Removing the marker also checks that the control produced it, and clears it for the checks
    // that follow.
    QVERIFY(QFile::remove(marker));

    // The converter, through its own routine.
    const RunResult run = runConverter({"-o", folder.path(), document});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFile::exists(folder.filePath("macro.pdf")));
    QVERIFY(!QFile::exists(marker));

    // The window's calls.
    office::LibreOfficeBridge windowBridge;
    QVERIFY(exportAsTheWindowDoes(windowBridge, document, folder.filePath("window.pdf")));
    windowBridge.shutdown();
    QVERIFY(!QFile::exists(marker));
    // The same in this process: the routine in the profile is what exported it.
    QTemporaryDir profileFolder;
    office::LibreOfficeOptions options;
    // A fresh profile folder of the test's own, so the bridge sets up its routine from nothing.
    options.profileFolder = profileFolder.path();
    office::LibreOfficeBridge converterBridge(options);
    QCOMPARE(converterBridge.exportDocument(document, {folder.filePath("routine.pdf"), {}}),
             office::LibreOfficeBridge::ExportOutcome::Written);
    // Shows that the export went through the profile's routine, not through the load-and-export
    // path the window uses.
    QVERIFY(converterBridge.lastExportUsedRoutine());
    converterBridge.shutdown();
    QVERIFY(!QFile::exists(marker));

}

// Whether every thread of the process has ended (or the process is gone).
bool allThreadsEnded(qint64 pid)
{
    // Each thread has a folder under /proc/<pid>/task. A missing folder lists nothing, so a
    // vanished process counts as ended.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        common::ProcessStat stat;
        const QByteArray path = QFile::encodeName(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        // A thread still counts as running only if its stat reads and its state is neither zombie
        // (Z) nor dead (X). An unreadable stat counts as ended.
        if (common::readProcessStat(path.constData(), stat) && stat.fields[common::ProcessStat::kState] != "Z"
            && stat.fields[common::ProcessStat::kState] != "X")
            return false;
    }
    return true;
}

void TestUntrustedDocuments::officeGetsItsOwnEnvironmentAndTemporaryFolder()
{
    const QDir temporary = QDir::temp();
    // A temporary folder in the converter's naming scheme, carrying the pid of a process that has
    // ended. Starting an office must remove it, nested contents included.
    const QString abandoned = temporary.filePath(QStringLiteral("scrivolt-%1-Abc123").arg(endedProcess()));
    // The same scheme with this process's pid, which is alive, so the folder must be left alone.
    const QString ours = temporary.filePath(QStringLiteral("scrivolt-%1-Keep12").arg(::getpid()));
    QVERIFY(QDir().mkpath(abandoned + "/lu1234.tmp") && QDir().mkpath(ours));
    // Set only around the office's start, to show that the office does not inherit this process's
    // environment.
    qputenv("SCRIVOLT_TEST_TOKEN", "secret");

    office::LibreOfficeOptions options;
    // 3000 MiB is 3000 × 1024 × 1024 = 3145728000 bytes, the value checked in the office's /proc
    // limits below.
    options.confinement.memoryLimit = quint64(3000) * 1024 * 1024;
    office::LibreOfficeBridge bridge(options);
    // Starting the service manager is what starts the office, so the variable is unset right after
    // it.
    bridge.createServiceManager();
    qunsetenv("SCRIVOLT_TEST_TOKEN");
    // The group id is also used as a pid, since a process group leader's pid equals the group's
    // id.
    const qint64 office = bridge.officeProcessGroup();
    QVERIFY(office > 0);

    const QList<QByteArray> environment = environmentOf(office);
    QVERIFY(!environment.isEmpty());
    QVERIFY(valueIn(environment, "SCRIVOLT_TEST_TOKEN").isEmpty());
    // HOME is passed through unchanged, while TMPDIR points to a folder of the office's own, named
    // scrivolt-<this pid>-.
    QCOMPARE(valueIn(environment, "HOME"), qgetenv("HOME"));
    const QString ownTemporary = QFile::decodeName(valueIn(environment, "TMPDIR"));
    QVERIFY2(QFileInfo(ownTemporary).fileName().startsWith(QStringLiteral("scrivolt-%1-").arg(::getpid())),
             qPrintable(ownTemporary));
    QVERIFY(QFileInfo(ownTemporary).isDir());
    QFile limits(QStringLiteral("/proc/%1/limits").arg(office));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QVERIFY(limits.readAll().contains("Max address space         3145728000"));
    // What the office holds in memory is read from its processes (it decides restarts).
    const std::optional<quint64> resident = bridge.officeResidentBytes();
    // Between 10 MiB and 3000 MiB: more than an idle process and less than the limit.
    QVERIFY(resident && *resident > quint64(10) << 20 && *resident < quint64(3000) << 20);
    QVERIFY(!QFileInfo::exists(abandoned));
    QVERIFY(QFileInfo::exists(ours));
    QDir(ours).removeRecursively();

    // Killed: the next document's office has a folder of its own, and the dead one's is gone.
    ::kill(-pid_t(office), SIGKILL);
    // As after a crash between two documents: the office has ended by the time it is asked for,
    // every thread of it (a killed process's first thread waits as a zombie for the others).
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsEnded(office), 10000);
    // Asking again starts a new office with a new group and a new temporary folder, and the dead
    // office's folder must be gone by then.
    QVERIFY(bridge.createServiceManager());
    QVERIFY(bridge.officeProcessGroup() != office);
    QVERIFY(!QFileInfo::exists(ownTemporary));
    const QString nextTemporary = QFile::decodeName(valueIn(environmentOf(bridge.officeProcessGroup()), "TMPDIR"));
    QVERIFY(QFileInfo(nextTemporary).isDir());
    // Shutdown removes the folder and leaves no office to measure, so officeResidentBytes returns
    // nothing.
    bridge.shutdown();
    QVERIFY(!QFileInfo::exists(nextTemporary));
    QVERIFY(!bridge.officeResidentBytes());
}

void TestUntrustedDocuments::documentTimeLimitStopsOneDocumentAndTheRunGoesOn()
{
    QTemporaryDir folder;
    // Tens of seconds of export, however fast the machine, against a limit of four seconds,
    // which a one-page document keeps even on a busy machine.
    QVERIFY(testdocs::writeOdt(folder.filePath("long.odt"), "long", 10000, 2));
    QVERIFY(testdocs::writeOdt(folder.filePath("short.odt"), "short", 1));

    // -j1 converts one document at a time, so short.odt runs only after long.odt has been stopped
    // at four seconds.
    const RunResult run = runConverter({"-j1", "--document-time-limit", "4", "-o", folder.path(),
                                        folder.filePath("long.odt"), folder.filePath("short.odt")});
    // Exit code 1 reports the stopped document. The run still goes on to convert the next one.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("long.odt") && run.err.contains("past its time limit of 4 seconds"), qPrintable(run.err));
    // A document stopped at its time limit leaves no PDF behind, not even a partial one.
    QVERIFY(!QFile::exists(folder.filePath("long.pdf")));
    QCOMPARE(testdocs::pdfPageCount(folder.filePath("short.pdf")), 1);
}

// A QCoreApplication without a GUI, enough for the event loop that the socket notifier and the
// QTRY macros rely on.
QTEST_GUILESS_MAIN(TestUntrustedDocuments)
#include "tst_untrusted_documents.moc"
