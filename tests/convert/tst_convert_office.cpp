#include "filelist/file_list.h"
#include "mainwindow/main_window.h"
#include "office/libreoffice_bridge.h"
#include "support/office_documents.h"
#include "support/processes.h"
#include "support/scoped_tmpfs.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous for a busy two-core machine: several offices start and convert.
constexpr int kRunLimitMs = 300000;

struct RunResult
{
    int exitCode = -1;
    QByteArray outBytes; // as written, for a PDF on standard output
    QString out;
    QString err;
    QStringList converted; // targets, from the per-document lines
};

QString cacheFolder()
{
    static QTemporaryDir cache;
    return cache.path();
}

// scrivolt-convert as a script runs it, with a temporary folder of its own so that
// whatever it or its offices leave behind shows.
class ConvertProcess
{
public:
    // `launcher` runs the program another way (as another user, with another environment).
    ConvertProcess(const QString &temporaryFolder, const QStringList &arguments, const QStringList &launcher = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
        // The first run keeps its office profile in this cache; the later ones start from it.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder());
        m_process.setProcessEnvironment(environment);
        const QString program = QStringLiteral(SCRIVOLT_CONVERT_PROGRAM);
        if (launcher.isEmpty())
            m_process.start(program, arguments);
        else
            m_process.start(launcher.first(), launcher.mid(1) + QStringList{program} + arguments);
    }

    ~ConvertProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    qint64 pid() const { return m_process.processId(); }

    // Gives the program these bytes as its whole standard input.
    void send(const QByteArray &input)
    {
        m_process.write(input);
        m_process.closeWriteChannel();
    }

    // Waits for the given number of converted documents; false when the run ended first.
    bool waitForConverted(int count)
    {
        QDeadlineTimer deadline(kRunLimitMs);
        while (convertedLines().size() < count && !deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(200);
            m_out += m_process.readAllStandardOutput();
        }
        return convertedLines().size() >= count;
    }

    RunResult finish()
    {
        RunResult result;
        if (m_process.waitForFinished(kRunLimitMs))
            // As a shell counts it: 128 + the signal's number when the program ended by one.
            result.exitCode = m_process.exitCode() + (m_process.exitStatus() == QProcess::NormalExit ? 0 : 128);
        m_out += m_process.readAllStandardOutput();
        result.outBytes = m_out;
        result.out = QString::fromUtf8(m_out);
        result.err = QString::fromUtf8(m_process.readAllStandardError());
        result.converted = convertedLines();
        return result;
    }

private:
    QStringList convertedLines() const
    {
        static const QRegularExpression line(QStringLiteral("converted: .* -> (.*)$"),
                                             QRegularExpression::MultilineOption);
        QStringList targets;
        for (auto match = line.globalMatch(QString::fromUtf8(m_out)); match.hasNext();)
            targets << match.next().captured(1);
        return targets;
    }

    QProcess m_process;
    QByteArray m_out;
};

RunResult convertAll(const QString &temporaryFolder, const QStringList &arguments, const QStringList &launcher = {})
{
    ConvertProcess run(temporaryFolder, arguments, launcher);
    return run.finish();
}

const char kOrdinaryUser[] = "tester";

// Hands the folders to the ordinary user, and lets it through the test's own folder to them;
// false when there is no such user or we may not.
bool handToOrdinaryUser(const QTemporaryDir &testFolder, const QStringList &folders)
{
    const passwd *user = ::getpwnam(kOrdinaryUser);
    if (::geteuid() != 0 || !user)
        return false;
    // A build below a folder only root may enter (such as /root) cannot be run as the user.
    if (QProcess::execute(QStringLiteral("runuser"),
                          {QStringLiteral("-u"), QString::fromLatin1(kOrdinaryUser), QStringLiteral("--"),
                           QStringLiteral("test"), QStringLiteral("-x"), QStringLiteral(SCRIVOLT_CONVERT_PROGRAM)})
        != 0)
        return false;
    for (const QString &folder : folders) {
        if (::chown(QFile::encodeName(folder).constData(), user->pw_uid, user->pw_gid) != 0)
            return false;
    }
    return QFile::setPermissions(testFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadOther | QFile::ExeOther);
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Offices whose command line names the folder: those of one run (their profiles are in it).
QList<qint64> officesUsing(const QString &folder)
{
    QList<qint64> pids;
    for (const ProcessInfo &office : officeProcesses()) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(office.pid));
        if (office.state != QLatin1Char('Z') && commandLine.open(QIODevice::ReadOnly)
            && QString::fromUtf8(commandLine.readAll()).contains(folder))
            pids << office.pid;
    }
    return pids;
}

// What a converter may leave in a folder it wrote to: temporary PDFs, the office's lock and
// temporary files.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("lu")) || name.endsWith(QLatin1String(".tmp")))
            found << name;
    return found;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList makeDocuments(const QString &folder, int count, int pages, int filler)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        const QString path = QStringLiteral("%1/document %2.odt").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
        if (!testdocs::writeOdt(path, QStringLiteral("Word%1").arg(i), pages, filler))
            return {};
        paths << path;
    }
    return paths;
}


// What a PDF shows of the caller's locale: its paper, its pages and the fonts it embeds.
QString pagesAndFonts(const QString &pdf)
{
    static const QRegularExpression pageSize(QStringLiteral("^Page size:.*$"), QRegularExpression::MultilineOption);
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {pdf});
    if (!fonts.waitForFinished(60000) || fonts.exitCode() != 0)
        return QString();
    QStringList names;
    // Two heading lines, then one font a line, its name first with a subset tag before a '+'.
    for (const QString &line : QString::fromUtf8(fonts.readAllStandardOutput()).split('\n').mid(2))
        if (!line.isEmpty())
            names << line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1);
    names.removeDuplicates();
    names.sort();
    return QStringLiteral("%1, %2 pages, fonts %3")
        .arg(pageSize.match(testdocs::pdfInfo(pdf)).captured(0))
        .arg(testdocs::pdfPageCount(pdf))
        .arg(names.join(QLatin1Char(' ')));
}

// The locales that this machine has, of those named.
QStringList installedLocales(const QStringList &wanted)
{
    QProcess list;
    list.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    list.waitForFinished(60000);
    const QStringList installed = QString::fromUtf8(list.readAllStandardOutput()).split('\n');
    QStringList found;
    for (const QString &locale : wanted)
        if (installed.contains(QString(locale).replace(QStringLiteral("UTF-8"), QStringLiteral("utf8"))))
            found << locale;
    return found;
}

// The socket that an office keeps in /tmp for its profile (the office's own naming: the MD5
// of the profile's URL as UTF-16 code units, each byte in hex without a leading zero).
QString officeSocketOf(const QString &profileFolder)
{
    const QString url = QUrl::fromLocalFile(profileFolder).toString(QUrl::FullyEncoded);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(url.utf16()), url.size() * 2), QCryptographicHash::Md5);
    QString hash;
    for (const char byte : digest)
        hash += QString::number(uchar(byte), 16);
    return QStringLiteral("/tmp/OSL_PIPE_%1_SingleOfficeIPC_%2").arg(::getuid()).arg(hash);
}

// The sockets of the offices whose profiles lie in a run's folder below `temporary`.
QStringList officeSocketsOfRunsIn(const QString &temporary)
{
    QStringList sockets;
    for (const QString &run : QDir(temporary).entryList({QStringLiteral("scrivolt-*")}, QDir::Dirs))
        for (const QString &profile :
             QDir(temporary + QLatin1Char('/') + run).entryList({QStringLiteral("profile-*")}, QDir::Dirs))
            sockets << officeSocketOf(temporary + QLatin1Char('/') + run + QLatin1Char('/') + profile);
    return sockets;
}

bool isSocket(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

class TestConvertOffice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mixedBatchNamesEveryFailureAndMatchesTheWindow();
    void killedOfficeCostsOneDocument();
    void terminatedRunLeavesNothingBehind_data();
    void terminatedRunLeavesNothingBehind();
    void signalsIgnoredByTheCallerStayIgnored();
    void pdfOptionsReachTheOffice_data();
    void pdfOptionsReachTheOffice();
    void pipeCarriesThePdfAloneOrNothing_data();
    void pipeCarriesThePdfAloneOrNothing();
    void outputFolderThatTakesNoFilesStopsTheRunAtOnce_data();
    void outputFolderThatTakesNoFilesStopsTheRunAtOnce();
    void failedStoreNamesTheSystemsReasonFirst();
    void fullRunFolderIsNamed();
    void userWithoutAWritableHomeConverts();
    void firstRunOnATerminalSaysWhatItWaitsFor();
    void samePagesAndFontsWhateverTheLocale_data();
    void samePagesAndFontsWhateverTheLocale();
    void noOfficeSocketOfOursStaysInTmp();
    void templateThatMakesTheOfficeStartAgain();

private:
    struct Reference
    {
        QString document;
        QString pdf; // with the default options
    };
    const Reference &reference();
    void verifySameDocument(const QString &pdf, const QStringList &readAs = {});
    void verifyNothingLeft(const QString &outputFolder);
    QString makePasswordProtected(const QString &path);
    QString windowPdf(const QString &source);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_temporary;
};

void TestConvertOffice::initTestCase()
{
    office::prepareProcess();
    QStandardPaths::setTestModeEnabled(true);
}

void TestConvertOffice::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_temporary = m_dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(m_temporary));
}

void TestConvertOffice::cleanup()
{
    m_dir.reset();
}

void TestConvertOffice::verifyNothingLeft(const QString &outputFolder)
{
    QCOMPARE(leftovers(outputFolder), QStringList());
    QCOMPARE(officesUsing(m_temporary), QList<qint64>());
    // Profiles, pipes and the offices' own temporary files are all gone.
    QCOMPARE(QDir(m_temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

// The window's engine, on its own office, writes the reference PDF.
QString TestConvertOffice::windowPdf(const QString &source)
{
    const QString folder = m_dir->filePath(QStringLiteral("window"));
    QDir().mkpath(folder);
    office::LibreOfficeOptions options;
    options.profileFolder = m_dir->filePath(QStringLiteral("window-profile"));
    ScriptedPrompts prompts;
    mainwindow::MainWindow form(std::make_shared<office::LibreOfficeBridge>(options));
    filelist::addEntry(form.fileList(), source);
    form.saveToFolderOption()->setChecked(true);
    form.outputFolderEdit()->setText(folder);
    form.startExport();
    return folder + QLatin1Char('/') + QFileInfo(source).completeBaseName() + QStringLiteral(".pdf");
}

// An .odt that opens only with its password, made by the office itself.
QString TestConvertOffice::makePasswordProtected(const QString &path)
{
    const QString plain = path + QStringLiteral(".plain.odt");
    if (!testdocs::writeOdt(plain, QStringLiteral("Secretword"), 1))
        return QString();
    office::LibreOfficeOptions options;
    options.profileFolder = m_dir->filePath(QStringLiteral("window-profile"));
    office::LibreOfficeBridge bridge(options);
    const auto serviceManager = bridge.createServiceManager();
    const auto desktop = bridge.createInstance(serviceManager, QStringLiteral("com.sun.star.frame.Desktop"));
    const auto document = bridge.loadDocument(desktop, plain);
    bridge.storeToURL(document, QUrl::fromLocalFile(path).toString(),
                      {{"FilterName", QStringLiteral("writer8")}, {"Password", QStringLiteral("secret")}});
    bridge.closeDocument(document);
    QFile::remove(plain);
    return path;
}

void TestConvertOffice::mixedBatchNamesEveryFailureAndMatchesTheWindow()
{
    const QString batch = m_dir->filePath(QStringLiteral("batch"));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(batch + QStringLiteral("/sub")) && QDir().mkpath(out));
    const QString good = batch + QStringLiteral("/good.odt");
    const QString oddName = batch + QStringLiteral("/with spaces #1 50% Grüße.odt");
    QVERIFY(testdocs::writeOdt(good, QStringLiteral("Goodword"), 3, 4));
    QVERIFY(testdocs::writeOdt(oddName, QStringLiteral("Oddword"), 2));
    QVERIFY(testdocs::writeOdt(batch + QStringLiteral("/sub/good.odt"), QStringLiteral("Subword"), 1));
    QVERIFY(writeBytes(batch + QStringLiteral("/empty.odt"), QByteArray()));
    // The same noise every run: a few percent of all random files are not read by the office
    // at all (neither by its own command line), and this one must be read as text.
    QRandomGenerator noiseSource(20261213);
    QByteArray noise(4096, '\0');
    for (char &byte : noise)
        byte = char(noiseSource.bounded(256));
    QVERIFY(writeBytes(batch + QStringLiteral("/random.odt"), noise));
    QVERIFY(testdocs::writeTruncatedOdt(batch + QStringLiteral("/truncated.odt")));
    QVERIFY(!makePasswordProtected(batch + QStringLiteral("/locked.odt")).isEmpty());
    const QStringList sourcesBefore = QDir(batch).entryList(QDir::Files | QDir::Hidden);
    const QString profileTemplate = cacheFolder() + QStringLiteral("/Marrowick/scrivolt-convert/office-profile");
    QDir(profileTemplate).removeRecursively();

    const RunResult run = convertAll(m_temporary, {QStringLiteral("-j2"), QStringLiteral("-o"), out, batch});
    // Kept for the runs that follow.
    QVERIFY(QFileInfo(profileTemplate + QStringLiteral("/user/registrymodifications.xcu")).isFile());

    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(QStringLiteral("4 of 7 documents converted, 3 failed")), qPrintable(run.out));
    // Every failure named with its file; the later of two "good" documents names the target.
    const QStringList failures = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(failures.size(), 3);
    for (const QString &name : {QStringLiteral("/truncated.odt: "), QStringLiteral("/locked.odt: "),
                                QStringLiteral("/sub/good.odt: ")})
        QVERIFY2(run.err.contains(batch + name), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("exported earlier in this run: ") + out + QStringLiteral("/good.pdf")),
             qPrintable(run.err));
    // The office reads empty and random files as plain text, as its own command line does.
    QCOMPARE(QDir(out).entryList(QDir::Files),
             QStringList({"empty.pdf", "good.pdf", "random.pdf", "with spaces #1 50% Grüße.pdf"}));
    QCOMPARE(testdocs::pdfText(out + QStringLiteral("/good.pdf")).count(QStringLiteral("Goodword")), 3);

    // The same PDF as the window's export: pages and text.
    for (const QString &source : {good, oddName}) {
        const QString ours = out + QLatin1Char('/') + QFileInfo(source).completeBaseName() + QStringLiteral(".pdf");
        const QString theirs = windowPdf(source);
        QVERIFY(testdocs::pdfPageCount(ours) > 0);
        QCOMPARE(testdocs::pdfPageCount(ours), testdocs::pdfPageCount(theirs));
        QCOMPARE(testdocs::pdfText(ours), testdocs::pdfText(theirs));
    }
    verifyNothingLeft(out);
    QCOMPARE(QDir(batch).entryList(QDir::Files | QDir::Hidden), sourcesBefore);
}

void TestConvertOffice::killedOfficeCostsOneDocument()
{
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const QStringList sources = makeDocuments(m_dir->filePath(QStringLiteral("sources")), 12, 20, 8);
    QCOMPARE(sources.size(), 12);

    ConvertProcess run(m_temporary, QStringList{QStringLiteral("-j2"), QStringLiteral("--timeout"),
                                                QStringLiteral("60"), QStringLiteral("-o"), out}
                                        + sources);
    QVERIFY(run.waitForConverted(2));
    const QList<qint64> offices = officesUsing(m_temporary);
    QVERIFY(!offices.isEmpty());
    ::kill(pid_t(offices.first()), SIGKILL);
    const RunResult result = run.finish();

    const QStringList failures = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(failures.size() <= 1, qPrintable(result.err));
    QCOMPARE(result.exitCode, failures.isEmpty() ? 0 : 1);
    QCOMPARE(result.converted.size(), sources.size() - failures.size());
    for (const QString &pdf : result.converted)
        QCOMPARE(testdocs::pdfPageCount(pdf), 20);
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), result.converted.size());
    verifyNothingLeft(out);
}

void TestConvertOffice::terminatedRunLeavesNothingBehind_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("officesStopped");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, offices stopped with SIGSTOP") << int(SIGTERM) << true;
}

void TestConvertOffice::terminatedRunLeavesNothingBehind()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, officesStopped);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir(out).removeRecursively() && QDir().mkpath(out));
    const QString sourceFolder = m_dir->filePath(QStringLiteral("sources"));
    const QStringList sources = makeDocuments(sourceFolder, 30, 10, 8);
    QCOMPARE(sources.size(), 30);
    const QString reportFile =
        m_dir->filePath(QStringLiteral("report-%1-%2.jsonl").arg(signalNumber).arg(int(officesStopped)));

    ConvertProcess run(m_temporary,
                       {QStringLiteral("-j2"), QStringLiteral("--report"), reportFile, QStringLiteral("-o"), out,
                        sourceFolder});
    QVERIFY(run.waitForConverted(1));
    if (officesStopped) {
        const QList<qint64> offices = officesUsing(m_temporary);
        QVERIFY(!offices.isEmpty());
        for (const qint64 office : offices)
            ::kill(pid_t(office), SIGSTOP);
    }
    ::kill(pid_t(run.pid()), signalNumber);
    const RunResult result = run.finish();

    // Ended by the signal itself, as a shell sees it (130 after Ctrl+C), with its summary.
    QCOMPARE(result.exitCode, 128 + signalNumber);
    QVERIFY2(result.out.contains(QStringLiteral("Interrupted: ")), qPrintable(result.out));
    QVERIFY(result.converted.size() < sources.size());
    QFile report(reportFile);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), sources.size() + 1);
    QVERIFY2(lines.last().contains(R"("ending":"interrupted")"), lines.last().constData());
    // Only the finished PDFs are there, each complete.
    QStringList expected;
    for (const QString &pdf : result.converted) {
        expected << QFileInfo(pdf).fileName();
        QCOMPARE(testdocs::pdfPageCount(pdf), 10);
    }
    expected.sort();
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), expected);
    verifyNothingLeft(out);
    QCOMPARE(leftovers(sourceFolder), QStringList());
}

// As nohup leaves SIGHUP, and a shell without job control leaves SIGINT for a command in the
// background: ignored, so the run goes on to its end.
void TestConvertOffice::signalsIgnoredByTheCallerStayIgnored()
{
    const QString out = m_dir->filePath(QStringLiteral("out"));
    const QString sourceFolder = m_dir->filePath(QStringLiteral("sources"));
    const QStringList sources = makeDocuments(sourceFolder, 6, 2, 2);
    QCOMPARE(sources.size(), 6);

    ConvertProcess run(m_temporary, {QStringLiteral("-o"), out, sourceFolder},
                       {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("trap '' INT HUP; exec \"$0\" \"$@\"")});
    QVERIFY(run.waitForConverted(1));
    ::kill(pid_t(run.pid()), SIGINT);
    ::kill(pid_t(run.pid()), SIGHUP);
    const RunResult result = run.finish();

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.converted.size(), sources.size());
}

// A document of a few pages and its PDF with the default options, made once.
const TestConvertOffice::Reference &TestConvertOffice::reference()
{
    static QTemporaryDir folder;
    static Reference made;
    if (made.pdf.isEmpty()) {
        const QString document = folder.filePath(QStringLiteral("reference.odt"));
        if (!testdocs::writeOdt(document, QStringLiteral("Referenceword"), 3, 2))
            return made;
        const RunResult run = convertAll(m_temporary, {QStringLiteral("-o"), folder.path(), document});
        if (run.exitCode == 0)
            made = {document, folder.filePath(QStringLiteral("reference.pdf"))};
    }
    return made;
}

// The same pages and text as the reference's default PDF.
void TestConvertOffice::verifySameDocument(const QString &pdf, const QStringList &readAs)
{
    const QString text = testdocs::pdfText(pdf, readAs);
    QVERIFY2(text.count(QStringLiteral("Referenceword")) == 3, qPrintable(text));
    QCOMPARE(text, testdocs::pdfText(reference().pdf));
    static const QRegularExpression threePages(QStringLiteral("^Pages:\\s+3$"), QRegularExpression::MultilineOption);
    QVERIFY(testdocs::pdfInfo(pdf, readAs).contains(threePages));
}

const QString kPasswordFilePlaceholder = QStringLiteral("file:<password file>");
const QString kOpenPassword = QStringLiteral("open sesame");

void TestConvertOffice::pdfOptionsReachTheOffice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("readAs"); // what poppler needs to open the PDF
    QTest::addColumn<QStringList>("shows"); // patterns in what pdfinfo tells, none in the default PDF's

    // The office claims level A for PDF/A-1 (it tags every PDF/A), which includes level b.
    const QString pdfa = QStringLiteral("<pdfaid:part>%1</pdfaid:part>\\s*<pdfaid:conformance>[AB]</pdfaid:conformance>");
    QTest::newRow("PDF/A-1") << QStringList{"--pdfa", "1"} << QStringList() << QStringList{pdfa.arg(1)};
    QTest::newRow("PDF/A-2") << QStringList{"--pdfa", "2"} << QStringList() << QStringList{pdfa.arg(2)};
    QTest::newRow("PDF/A-3") << QStringList{"--pdfa", "3"} << QStringList() << QStringList{pdfa.arg(3)};
    QTest::newRow("PDF/UA") << QStringList{"--pdfua"} << QStringList()
                            << QStringList{"Tagged:\\s+yes", "<pdfuaid:part>1</pdfuaid:part>"};
    QTest::newRow("tagged through a PDF option") << QStringList{"--pdf-option", "UseTaggedPDF=true"} << QStringList()
                                                 << QStringList{"Tagged:\\s+yes"};
    QTest::newRow("open password from a file") << QStringList{"--open-password", kPasswordFilePlaceholder}
                                               << QStringList{"-upw", kOpenPassword}
                                               << QStringList{"Encrypted:\\s+yes"};
    QTest::newRow("permission password from the environment")
        << QStringList{"--permission-password", "env:SCRIVOLT_TEST_PERMISSION_PASSWORD", "--pdf-option", "Printing=0"}
        << QStringList() << QStringList{"Encrypted:\\s+yes \\(print:no"};
}

void TestConvertOffice::pdfOptionsReachTheOffice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, readAs);
    QFETCH(QStringList, shows);
    QVERIFY(!reference().pdf.isEmpty());
    const QString passwordFile = m_dir->filePath(QStringLiteral("password"));
    QVERIFY(writeBytes(passwordFile, kOpenPassword.toUtf8() + '\n'));
    arguments.replaceInStrings(kPasswordFilePlaceholder, QStringLiteral("file:") + passwordFile);
    qputenv("SCRIVOLT_TEST_PERMISSION_PASSWORD", "no printing");
    // The output folder does not exist yet.
    const QString out = m_dir->filePath(QStringLiteral("out/made/by the run"));

    const RunResult run =
        convertAll(m_temporary, arguments + QStringList{QStringLiteral("-o"), out, reference().document});

    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString pdf = out + QStringLiteral("/reference.pdf");
    // pdfinfo tells tagging and encryption; with -meta, only the XMP metadata.
    const auto infoAndMetadata = [](const QString &file, const QStringList &options) {
        return testdocs::pdfInfo(file, options) + testdocs::pdfInfo(file, QStringList{QStringLiteral("-meta")} + options);
    };
    const QString info = infoAndMetadata(pdf, readAs);
    const QString defaultInfo = infoAndMetadata(reference().pdf, {});
    for (const QString &pattern : shows) {
        const QRegularExpression expected(pattern);
        QVERIFY2(info.contains(expected), qPrintable(pattern + QLatin1Char('\n') + info));
        QVERIFY2(!defaultInfo.contains(expected), qPrintable(pattern));
    }
    if (!readAs.isEmpty())
        QCOMPARE(testdocs::pdfInfo(pdf), QString()); // no way in without the password
    verifySameDocument(pdf, readAs);
    verifyNothingLeft(out);
}

void TestConvertOffice::pipeCarriesThePdfAloneOrNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("input"); // the reference document, a damaged one, or nothing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // on standard error

    QTest::newRow("document, verbose") << QStringList{"-v", "--stdout", "-"} << "reference" << 0
                                       << "converted: standard input -> standard output";
    QTest::newRow("named document") << QStringList{"--stdout", "<reference>"} << "" << 0 << "reference.odt -> standard output";
    QTest::newRow("document the office cannot load") << QStringList{"--stdout", "-"} << "damaged" << 1
                                                     << "standard input: The office could not load the document";
    QTest::newRow("empty input") << QStringList{"--stdout", "-"} << "" << 1 << "standard input was empty";
    // The reader of the PDF is gone before it comes: the document failed, and the count says so.
    QTest::newRow("reader gone") << QStringList{"--stdout", "<reference>"} << "reader gone" << 1
                                 << "reference.odt: cannot write the PDF to standard output: Broken pipe\n"
                                    "(.|\n)*0 of 1 documents converted, 1 failed";
}

void TestConvertOffice::pipeCarriesThePdfAloneOrNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QVERIFY(!reference().pdf.isEmpty());
    arguments.replaceInStrings(QStringLiteral("<reference>"), reference().document);
    QByteArray bytes;
    if (input == QLatin1String("reference")) {
        QFile document(reference().document);
        QVERIFY(document.open(QIODevice::ReadOnly));
        bytes = document.readAll();
    } else if (input == QLatin1String("damaged")) {
        const QString damaged = m_dir->filePath(QStringLiteral("damaged.odt"));
        QVERIFY(testdocs::writeTruncatedOdt(damaged));
        QFile document(damaged);
        QVERIFY(document.open(QIODevice::ReadOnly));
        bytes = document.readAll();
    }

    // Standard output into a pipe whose reader has ended; the program's own exit status comes back.
    const QStringList readerGone{QStringLiteral("bash"), QStringLiteral("-c"),
                                 QStringLiteral("\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}")};
    ConvertProcess process(m_temporary, arguments, input == QLatin1String("reader gone") ? readerGone : QStringList());
    process.send(bytes);
    const RunResult run = process.finish();

    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.err.contains(QRegularExpression(says)), qPrintable(run.err));
    if (exitCode == 0) {
        // The PDF and nothing else: no line of the report before or after it.
        QVERIFY(run.outBytes.startsWith("%PDF-"));
        QVERIFY(run.outBytes.trimmed().endsWith("%%EOF"));
        const QString pdf = m_dir->filePath(QStringLiteral("piped.pdf"));
        QVERIFY(writeBytes(pdf, run.outBytes));
        verifySameDocument(pdf);
    } else {
        QCOMPARE(run.outBytes, QByteArray());
    }
    verifyNothingLeft(m_temporary);
}


void TestConvertOffice::outputFolderThatTakesNoFilesStopsTheRunAtOnce_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("error");
    QTest::newRow("read-only file system") << "read-only" << EROFS;
    QTest::newRow("full disk") << "full" << ENOSPC;
    QTest::newRow("another user's folder") << "other user" << EACCES;
}

void TestConvertOffice::outputFolderThatTakesNoFilesStopsTheRunAtOnce()
{
    QFETCH(QString, obstacle);
    QFETCH(int, error);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    const QString source = m_dir->filePath(QStringLiteral("source.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Sourceword"), 1));
    QStringList launcher;
    std::unique_ptr<ScopedTmpfs> disk;
    if (obstacle == QLatin1String("other user")) {
        QVERIFY(QDir().mkpath(out));
        if (!handToOrdinaryUser(*m_dir, {m_temporary}))
            QSKIP("Needs root, the ordinary user 'tester' and a build that user may run");
        launcher = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QString::fromLatin1(kOrdinaryUser),
                               QStringLiteral("--")};
    } else {
        disk = std::make_unique<ScopedTmpfs>(out, "256k");
        if (!disk->mounted())
            QSKIP("A small file system can be mounted only by the superuser");
        QVERIFY(obstacle == QLatin1String("full") ? disk->fill() : disk->makeReadOnly());
    }

    const RunResult run = convertAll(m_temporary, {QStringLiteral("-o"), out, source}, launcher);

    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QStringLiteral("scrivolt-convert: the output folder %1 cannot be written: %2\n")
                          .arg(out, systemWords(error)));
    // No office was started: nothing of one in the run's temporary folder.
    QCOMPARE(QDir(m_temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestConvertOffice::failedStoreNamesTheSystemsReasonFirst()
{
    const QString out = m_dir->filePath(QStringLiteral("out"));
    ScopedTmpfs disk(out, "160k");
    if (!disk.mounted())
        QSKIP("A small file system can be mounted only by the superuser");
    const QString large = m_dir->filePath(QStringLiteral("large.odt"));
    QVERIFY(testdocs::writeOdt(large, QStringLiteral("Largeword"), 300, 2));

    const RunResult run = convertAll(m_temporary, {QStringLiteral("-o"), out, large});

    QCOMPARE(run.exitCode, 1);
    const QString expected = QStringLiteral("scrivolt-convert: %1: %2: %3 (the office said: ")
                                 .arg(large, out, systemWords(ENOSPC));
    QVERIFY2(run.err.startsWith(expected), qPrintable(run.err));
    verifyNothingLeft(out);
}

// The office writes each PDF into the run's own folder first: a full one is named as such.
void TestConvertOffice::fullRunFolderIsNamed()
{
    const QString temporary = m_dir->filePath(QStringLiteral("small tmp"));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(out));
    // Room for the office's profile, not for a PDF of some 1.6 MB.
    ScopedTmpfs disk(temporary, "1500k");
    if (!disk.mounted())
        QSKIP("A small file system can be mounted only by the superuser");
    QByteArray paragraphs;
    for (int i = 0; i < 45000; ++i)
        paragraphs += "<text:p>Paragraph " + QByteArray::number(i)
            + " with some text to lay out and fill the page with words words words words words words.</text:p>";
    const QString large = m_dir->filePath(QStringLiteral("large.fodt"));
    QVERIFY(testdocs::writeFodtWithBody(large, paragraphs));

    const RunResult run = convertAll(temporary, {QStringLiteral("-o"), out, large});

    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("The office could not write the PDF into the run's folder %1/").arg(temporary))
                 && run.err.contains(systemWords(ENOSPC)),
             qPrintable(run.err));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// An ordinary user whose HOME cannot be written, or is not set at all: the office runs on a
// profile of the run, and nothing is written outside the run's own folders.
void TestConvertOffice::userWithoutAWritableHomeConverts()
{
    const QString work = m_dir->filePath(QStringLiteral("work"));
    const QString out = work + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    const QString source = work + QStringLiteral("/source.odt");
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Homelessword"), 2));
    if (!handToOrdinaryUser(*m_dir, {work, out, m_temporary}))
        QSKIP("Needs root, the ordinary user 'tester' and a build that user may run");
    const QStringList asUser{QStringLiteral("runuser"), QStringLiteral("-u"), QString::fromLatin1(kOrdinaryUser),
                             QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("XDG_CACHE_HOME")};

    for (const QStringList &home : {QStringList{QStringLiteral("HOME=/nonexistent")}, QStringList{QStringLiteral("-u"), QStringLiteral("HOME")}}) {
        QFile::remove(out + QStringLiteral("/source.pdf"));
        const RunResult run = convertAll(m_temporary, {QStringLiteral("-o"), out, source}, asUser + home);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(testdocs::pdfText(out + QStringLiteral("/source.pdf")).count(QStringLiteral("Homelessword")), 2);
        verifyNothingLeft(out);
    }
}

// The first run's offices make a profile before they convert anything, the longest wait of
// a small run: the bar says what it waits for instead of standing at nought.
void TestConvertOffice::firstRunOnATerminalSaysWhatItWaitsFor()
{
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const QString source = m_dir->filePath(QStringLiteral("source.odt"));
    QVERIFY(testdocs::writeOdt(source, QStringLiteral("Sourceword"), 1));
    const auto quoted = [](const QString &text) { return QLatin1Char('\'') + text + QLatin1Char('\''); };

    QProcess terminal;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_temporary);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("empty cache")));
    terminal.setProcessEnvironment(environment);
    // `script` gives the run a terminal of its own.
    terminal.start(QStringLiteral("script"),
                   {QStringLiteral("-qec"),
                    QStringList{quoted(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM)), QStringLiteral("-o"), quoted(out),
                                quoted(source)}
                        .join(QLatin1Char(' ')),
                    QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(kRunLimitMs));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    QCOMPARE(terminal.exitCode(), 0);
    QVERIFY2(shown.contains(QLatin1String("[0/1] the office is making its profile")), qPrintable(shown));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/source.pdf")));
}


// The offices run with C.UTF-8 whatever the caller's locale, or none (cron, services,
// containers): a name outside ASCII opens, and the paper, the fonts and so the pages of a
// document are the same whoever converts it.
void TestConvertOffice::samePagesAndFontsWhateverTheLocale_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::newRow("no locale") << QStringList();
    QTest::newRow("C") << QStringList{QStringLiteral("LANG=C")};
    QTest::newRow("POSIX over a UTF-8 LANG")
        << QStringList{QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_ALL=POSIX")};
    // Letter paper, and another script's fonts, where the machine has them.
    for (const QString &locale : installedLocales({QStringLiteral("en_US.UTF-8"), QStringLiteral("ja_JP.UTF-8"),
                                                   QStringLiteral("de_DE.UTF-8")}))
        QTest::newRow(qPrintable(locale)) << QStringList{QStringLiteral("LANG=") + locale};
    const QStringList letterPaper = installedLocales({QStringLiteral("en_US.UTF-8")});
    if (!letterPaper.isEmpty())
        QTest::newRow("paper alone") << QStringList{QStringLiteral("LANG=C.UTF-8"),
                                                    QStringLiteral("LC_PAPER=") + letterPaper.first()};
}

void TestConvertOffice::samePagesAndFontsWhateverTheLocale()
{
    QFETCH(QStringList, locale);
    // No page style: the office takes the paper from the locale. Latin, Cyrillic and Han text.
    QByteArray body;
    for (int i = 0; i < 60; ++i)
        body += "<text:p>Gr\xc3\xbc\xc3\x9f\x65 \xd0\xaf\xd1\x80\xd0\xbe\xd1\x81\xd0\xbb\xd0\xb0\xd0\xb2 "
                "\xe6\xbc\xa2\xe5\xad\x97\xe7\x9b\xb4\xe9\xaa\xa8 paragraph " + QByteArray::number(i)
            + " of some length, so that a line breaks where the paper's width says.</text:p>";
    const QString source = m_dir->filePath(QStringLiteral("\u00dcbersicht \u6f22\u5b57.odt"));
    QVERIFY(testdocs::writeOdtWithBody(source, body));

    static QString reference;
    const QStringList withoutLocale{QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("LANG"),
                                    QStringLiteral("-u"), QStringLiteral("LANGUAGE"), QStringLiteral("-u"),
                                    QStringLiteral("LC_ALL"), QStringLiteral("-u"), QStringLiteral("LC_CTYPE"),
                                    QStringLiteral("-u"), QStringLiteral("LC_PAPER"), QStringLiteral("-u"),
                                    QStringLiteral("LC_MESSAGES")};
    const QString out = m_dir->filePath(QStringLiteral("out"));
    if (reference.isEmpty()) {
        const RunResult run =
            convertAll(m_temporary, {QStringLiteral("-o"), out + QStringLiteral("-reference"), source},
                       withoutLocale + QStringList{QStringLiteral("LANG=C.UTF-8")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        reference = pagesAndFonts(run.converted.value(0));
        QVERIFY2(reference.contains(QStringLiteral("A4")), qPrintable(reference));
    }
    const RunResult run = convertAll(m_temporary, {QStringLiteral("-o"), out, source}, withoutLocale + locale);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.converted.size(), 1);
    QCOMPARE(QFileInfo(run.converted.first()).fileName(), QStringLiteral("\u00dcbersicht \u6f22\u5b57.pdf"));
    QCOMPARE(pagesAndFonts(run.converted.first()), reference);
    verifyNothingLeft(out);
}

// The office keeps a socket in /tmp, whatever TMPDIR says, named for its profile: an office
// killed with its run leaves it there. The next run removes those of the killed run, and a
// run that ends in order leaves none of its own.
void TestConvertOffice::noOfficeSocketOfOursStaysInTmp()
{
    const QString out = m_dir->filePath(QStringLiteral("out"));
    const QStringList sources = makeDocuments(m_dir->filePath(QStringLiteral("sources")), 12, 10, 8);
    QCOMPARE(sources.size(), 12);

    QStringList killedRuns;
    QList<qint64> killedOffices;
    {
        ConvertProcess run(m_temporary, QStringList{QStringLiteral("-j2"), QStringLiteral("-o"), out} + sources);
        QVERIFY(run.waitForConverted(1));
        killedRuns = officeSocketsOfRunsIn(m_temporary);
        killedOffices = officesUsing(m_temporary);
        ::kill(pid_t(run.pid()), SIGKILL);
        run.finish();
    }
    QVERIFY(!killedRuns.isEmpty());
    // The offices die with the run; their sockets stay. A dying office still listens on its
    // socket after its command line is gone: it counts as gone once it is a zombie or reaped.
    const auto ended = [&] {
        const QList<ProcessInfo> processes = runningProcesses();
        return std::none_of(processes.begin(), processes.end(), [&](const ProcessInfo &process) {
            return killedOffices.contains(process.pid) && process.state != QLatin1Char('Z');
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended() && officesUsing(m_temporary).isEmpty(), 60000);
    QStringList left;
    for (const QString &socket : std::as_const(killedRuns))
        if (isSocket(socket))
            left << socket;
    QVERIFY2(!left.isEmpty(), "a killed office left no socket: this test no longer shows the clean-up");

    // A run without a template ends its offices as asked and keeps a profile as the template;
    // a run with one throws its profiles away and ends its offices at once. Either way the
    // offices' sockets go, and so does everything else of theirs.
    const QString profileTemplate = cacheFolder() + QStringLiteral("/Marrowick/scrivolt-convert/office-profile");
    QDir(profileTemplate).removeRecursively();
    for (const bool templateThere : {false, true}) {
        QCOMPARE(QFileInfo::exists(profileTemplate), templateThere);
        QStringList ofThisRun;
        {
            ConvertProcess run(m_temporary, QStringList{QStringLiteral("-j2"), QStringLiteral("-o"), out} + sources);
            QVERIFY(run.waitForConverted(1));
            ofThisRun = officeSocketsOfRunsIn(m_temporary);
            const RunResult result = run.finish();
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(result.converted.size(), sources.size());
        }
        QVERIFY(!ofThisRun.isEmpty());
        for (const QString &socket : std::as_const(killedRuns) + ofThisRun)
            QVERIFY2(!isSocket(socket), qPrintable(socket));
        QCOMPARE(QDir(m_temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(QFileInfo(profileTemplate + QStringLiteral("/user/registrymodifications.xcu")).isFile());
    }
}

// A template that an older office made (here: one without the record of the office's
// extensions) makes every office on a copy of it ask to be started again: the run still
// converts every document, and leaves the profile of its office as the template instead.
void TestConvertOffice::templateThatMakesTheOfficeStartAgain()
{
    const QString profileTemplate = cacheFolder() + QStringLiteral("/Marrowick/scrivolt-convert/office-profile");
    const QString out = m_dir->filePath(QStringLiteral("again"));
    QStringList sources;
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        sources << m_dir->filePath(name + QStringLiteral(".odt"));
        QVERIFY(testdocs::writeOdt(sources.last(), QStringLiteral("Againword"), 1));
    }
    if (!QFileInfo(profileTemplate + QStringLiteral("/user/registrymodifications.xcu")).isFile())
        QCOMPARE(convertAll(m_temporary, {QStringLiteral("-o"), out, sources.first()}).exitCode, 0);
    QVERIFY(QDir(profileTemplate + QStringLiteral("/user/extensions")).removeRecursively());

    const RunResult run = convertAll(m_temporary, QStringList{QStringLiteral("-j2"), QStringLiteral("-o"), out} + sources);

    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")})
        QCOMPARE(testdocs::pdfText(out + QLatin1Char('/') + name + QStringLiteral(".pdf")).count(QStringLiteral("Againword")), 1);
    QVERIFY(QFileInfo(profileTemplate + QStringLiteral("/user/extensions")).isDir());
    QVERIFY(QFileInfo(profileTemplate + QStringLiteral("/user/registrymodifications.xcu")).isFile());
    QCOMPARE(QDir(QFileInfo(profileTemplate).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("office-profile")});
}

QTEST_MAIN(TestConvertOffice)
#include "tst_convert_office.moc"
