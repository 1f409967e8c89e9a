#include "app_paths.h"
#include "file_list.h"
#include "form1.h"
#include "libreoffice_bridge.h"
#include "processes.h"
#include "product.h"
#include "scripted_prompts.h"
#include "start_up.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace {

const QString kSupportDir = QStringLiteral(SCRIVOLT_SUPPORT_DIR);

QString pdfText(const QString &pdf)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        return {};
    // Line breaks fall where the layout puts them; compare the words only.
    return QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
}

// The office processes that the given process started.
QList<qint64> officeChildren(qint64 parent)
{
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
    return std::none_of(processes.begin(), processes.end(), [&](const ProcessInfo &process) {
        return process.pid == pid && process.state != QLatin1Char('Z');
    });
}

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

private:
    QTemporaryDir m_root;
};

void TestEndToEnd::initTestCase()
{
    office::prepareProcess();
    QStandardPaths::setTestModeEnabled(true);
    QSettings(QSettings::NativeFormat, QSettings::UserScope, product::kOrganisation, product::kName).clear();
    startup::setNumberDraw([] { return 1; });
}

void TestEndToEnd::cleanupTestCase()
{
    apppaths::setApplicationFolder({});
    QSettings(QSettings::NativeFormat, QSettings::UserScope, product::kOrganisation, product::kName).clear();
}

void TestEndToEnd::samplesExportToPdf()
{
    // The program installed in a folder whose name is not plain ASCII, writing into another.
    const QString appFolder = m_root.filePath(QStringLiteral("Scrivolt – Programme"));
    const QString outFolder = m_root.filePath(QStringLiteral("PDF Ausgabe #1"));
    QVERIFY(QDir().mkpath(appFolder + QStringLiteral("/Samples")));
    QVERIFY(QDir().mkpath(outFolder));
    const QStringList samples = QDir(kSupportDir + QStringLiteral("/Samples")).entryList(QDir::Files);
    QCOMPARE(samples.size(), 3);
    for (const QString &name : samples)
        QVERIFY(QFile::copy(kSupportDir + QStringLiteral("/Samples/") + name, appFolder + QStringLiteral("/Samples/") + name));
    apppaths::setApplicationFolder(appFolder);

    ScriptedPrompts prompts;
    prompts.yesNoAnswers = {false};
    Form1 form(office::makeLibreOfficeBridge());
    form.Form_Load();
    QCOMPARE(prompts.endProgramRequests, 0);
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.messageTexts().join(QLatin1Char('\n'))));

    form.PushButton9_Click();
    QCOMPARE(filelist::count(form.ListView1), 3);
    form.Option1->click();
    form.Text1->setText(outFolder + QLatin1Char('/'));

    prompts.shown.clear();
    form.PushButton2_Click();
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
    QCOMPARE(QDir(outFolder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), expected.size());
    for (const Expected &document : expected) {
        const QString pdf = outFolder + QLatin1Char('/') + document.document + QStringLiteral(".pdf");
        QVERIFY2(QFile::exists(pdf), qPrintable(pdf));
        const QString text = pdfText(pdf);
        for (const QString &phrase : document.phrases)
            QVERIFY2(text.contains(phrase), qPrintable(document.document + QStringLiteral(": ") + phrase));
    }
    // The samples themselves are untouched and nothing else was written beside them.
    QCOMPARE(QDir(appFolder + QStringLiteral("/Samples")).entryList(QDir::Files), samples);
}

void TestEndToEnd::officeEndsWithTheProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("asked to end") << int(SIGTERM);
    QTest::newRow("killed") << int(SIGKILL);
}

// However the program ends, the office it started goes with it.
void TestEndToEnd::officeEndsWithTheProgram()
{
    QFETCH(int, signalNumber);
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(environment);
    scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
    scrivolt.start(kSupportDir + QStringLiteral("/scrivolt"));
    QVERIFY(scrivolt.waitForStarted());

    // The presence check at start-up starts the office and keeps it for the first export.
    QList<qint64> offices;
    QTRY_VERIFY_WITH_TIMEOUT(!(offices = officeChildren(scrivolt.processId())).isEmpty(), 120000);
    QCOMPARE(scrivolt.state(), QProcess::Running);

    const qint64 pid = scrivolt.processId();
    ::kill(pid_t(pid), signalNumber);
    QVERIFY(scrivolt.waitForFinished(30000));
    for (const qint64 office : offices)
        QTRY_VERIFY_WITH_TIMEOUT(processIsGone(office), 10000);
    if (signalNumber != SIGKILL) {
        // Asked politely, it shuts the office down in order and leaves no pipe behind.
        QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
        const QString pipes = QStringLiteral("OSL_PIPE_%1_scrivolt-%2-*").arg(::getuid()).arg(pid);
        QVERIFY(QDir(QStringLiteral("/tmp")).entryList({pipes}, QDir::System).isEmpty());
    }
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
