#include "app_title.h"
#include "error_report.h"
#include "file_list.h"
#include "form1.h"
#include "libreoffice_bridge.h"
#include "office_check.h"
#include "office_documents.h"
#include "product.h"
#include "scripted_prompts.h"
#include "shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <csignal>

using office::LibreOfficeBridge;
using office::ObjectRef;
using office::PropertyValue;

namespace {

// Passes every call on to the real office, and lets a test act just before one.
class InterceptingBridge : public office::OfficeBridge
{
public:
    explicit InterceptingBridge(std::shared_ptr<LibreOfficeBridge> office) : real(std::move(office)) {}

    std::shared_ptr<LibreOfficeBridge> real;
    std::function<void(const QString &call)> before;

    ObjectRef createServiceManager() override
    {
        notify("createServiceManager");
        return real->createServiceManager();
    }
    ObjectRef createInstance(const ObjectRef &sm, const QString &name) override
    {
        notify("createInstance");
        return real->createInstance(sm, name);
    }
    ObjectRef loadComponentFromURL(const ObjectRef &desktop, const QString &url, const QString &frame,
                                   qint16 flags, const QList<PropertyValue> &arguments) override
    {
        notify("loadComponentFromURL");
        return real->loadComponentFromURL(desktop, url, frame, flags, arguments);
    }
    ObjectRef getCurrentController(const ObjectRef &document) override
    {
        notify("getCurrentController");
        return real->getCurrentController(document);
    }
    ObjectRef getFrame(const ObjectRef &controller) override
    {
        notify("getFrame");
        return real->getFrame(controller);
    }
    office::DispatchResult executeDispatch(const ObjectRef &helper, const ObjectRef &frame, const QString &command,
                                           const QString &target, qint16 flags,
                                           const QList<PropertyValue> &arguments) override
    {
        notify("executeDispatch");
        return real->executeDispatch(helper, frame, command, target, flags, arguments);
    }
    void close(const ObjectRef &document, bool deliverOwnership) override
    {
        notify("close");
        real->close(document, deliverOwnership);
    }

private:
    void notify(const char *call)
    {
        if (before)
            before(QString::fromLatin1(call));
    }
};

struct SourceDocument
{
    QString name;
    QString word;
    int pages;
};

const QList<SourceDocument> kDocuments{
    {"plain.odt", "Plainword", 1},
    {"with spaces in it.odt", "Spacedword", 3},
    {"hash #1.odt", "Hashword", 2},
    {"50% off.odt", "Percentword", 2},
    {"Grüße, čaj.odt", "Unicodeword", 4},
};

bool groupIsGone(qint64 group)
{
    return group <= 0 || (::kill(-pid_t(group), 0) != 0 && errno == ESRCH);
}

QList<int> reportedLines(const ScriptedPrompts &prompts)
{
    QList<int> lines;
    static const QRegularExpression atLine(QStringLiteral("at line (\\d+)"));
    for (const MessageRequest &message : prompts.messages())
        if (message.title == kErrorReportTitle)
            lines << atLine.match(message.text).captured(1).toInt();
    return lines;
}

} // namespace

class TestOfficeExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void exportsDocumentsWithUnusualNames_data();
    void exportsDocumentsWithUnusualNames();
    void damagedDocumentCostsOnlyItself();
    void documentLockedByAnotherUserExports();
    void killedOfficeCostsOneDocument();
    void stoppedOfficeCostsOneDocumentAfterTheLimit();
    void noOfficeOutlivesTheBridge();
    void startsWithANewProfile();
    void presenceCheckStartsTheOfficeAndKeepsItUp();
    void presenceCheckWithoutOfficeEndsTheProgram();

private:
    QString makeDocument(const QString &folder, const SourceDocument &document);
    std::unique_ptr<Form1> makeForm(std::shared_ptr<office::OfficeBridge> bridge);
    void verifyPdf(const QString &pdf, const SourceDocument &document);

    std::shared_ptr<LibreOfficeBridge> m_shared;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
};

void TestOfficeExport::initTestCase()
{
    office::prepareProcess();
    QStandardPaths::setTestModeEnabled(true);
    setApplicationTitle(product::kName);
    m_shared = std::make_shared<LibreOfficeBridge>();
}

void TestOfficeExport::cleanupTestCase()
{
    m_shared.reset();
}

void TestOfficeExport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prompts = std::make_unique<ScriptedPrompts>();
}

void TestOfficeExport::cleanup()
{
    m_prompts.reset();
    m_dir.reset();
}

QString TestOfficeExport::makeDocument(const QString &folder, const SourceDocument &document)
{
    QDir().mkpath(m_dir->filePath(folder));
    const QString path = m_dir->filePath(folder + "/" + document.name);
    if (!testdocs::writeOdt(path, document.word, document.pages))
        return QString();
    return path;
}

std::unique_ptr<Form1> TestOfficeExport::makeForm(std::shared_ptr<office::OfficeBridge> bridge)
{
    return std::make_unique<Form1>(std::move(bridge));
}

void TestOfficeExport::verifyPdf(const QString &pdf, const SourceDocument &document)
{
    QVERIFY2(QFile::exists(pdf), qPrintable(pdf + " " + m_prompts->messageTexts().join("\n---\n")));
    QCOMPARE(testdocs::pdfPageCount(pdf), document.pages);
    QVERIFY2(testdocs::pdfText(pdf).contains(document.word), qPrintable(document.word));
}

void TestOfficeExport::exportsDocumentsWithUnusualNames_data()
{
    QTest::addColumn<bool>("intoChosenFolder");
    QTest::newRow("into a chosen folder") << true;
    QTest::newRow("next to the sources") << false;
}

void TestOfficeExport::exportsDocumentsWithUnusualNames()
{
    QFETCH(bool, intoChosenFolder);
    auto form = makeForm(m_shared);
    // The chosen folder's own name needs escaping too.
    const QString outFolder = m_dir->filePath("PDF out #2 %");
    QVERIFY(QDir().mkpath(outFolder));
    for (const SourceDocument &document : kDocuments) {
        const QString source = makeDocument("Docs ä", document);
        QVERIFY(!source.isEmpty());
        filelist::addEntry(form->ListView1, source);
    }
    (intoChosenFolder ? form->Option1 : form->Option2)->setChecked(true);
    form->Text1->setText(outFolder + "/");

    form->PushButton2_Click();

    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    const QString pdfFolder = intoChosenFolder ? outFolder : m_dir->filePath("Docs ä");
    for (const SourceDocument &document : kDocuments)
        verifyPdf(pdfFolder + "/" + QString(document.name).replace(".odt", ".pdf"), document);
    // Every document was closed again: no lock file of the office is left with the sources.
    QCOMPARE(QDir(m_dir->filePath("Docs ä")).entryList({".~lock*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestOfficeExport::damagedDocumentCostsOnlyItself()
{
    auto form = makeForm(m_shared);
    const QString damaged = m_dir->filePath("damaged.odt");
    QVERIFY(testdocs::writeTruncatedOdt(damaged));
    const SourceDocument good{"good.odt", "Goodword", 2};
    filelist::addEntry(form->ListView1, damaged);
    filelist::addEntry(form->ListView1, makeDocument(".", good));
    form->Option2->setChecked(true);

    form->PushButton2_Click();

    const QList<int> lines = reportedLines(*m_prompts);
    QCOMPARE(lines.first(), 126);
    QVERIFY(lines.contains(154));
    QVERIFY(lines.contains(156));
    QVERIFY(m_prompts->messageTexts().first().startsWith("The document could not be loaded: " + damaged));
    QVERIFY(!QFile::exists(m_dir->filePath("damaged.pdf")));
    verifyPdf(m_dir->filePath("good.pdf"), good);
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
}

void TestOfficeExport::documentLockedByAnotherUserExports()
{
    auto form = makeForm(m_shared);
    const SourceDocument document{"in use.odt", "Lockedword", 2};
    const QString source = makeDocument(".", document);
    // The lock file an office on another computer keeps while the document is open there.
    QFile lock(m_dir->filePath(".~lock.in use.odt#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("Someone Else,otherhost,otherhost,12.12.2026 10:00,file:///home/else/.config/libreoffice/4;");
    lock.close();
    filelist::addEntry(form->ListView1, source);
    form->Option2->setChecked(true);

    form->PushButton2_Click();

    QCOMPARE(m_prompts->messageTexts(), QStringList{"Done."});
    verifyPdf(m_dir->filePath("in use.pdf"), document);
    QVERIFY(lock.exists());
}

void TestOfficeExport::killedOfficeCostsOneDocument()
{
    auto real = std::make_shared<LibreOfficeBridge>();
    auto bridge = std::make_shared<InterceptingBridge>(real);
    auto form = makeForm(bridge);
    const QList<SourceDocument> documents{{"one.odt", "Firstword", 1}, {"two.odt", "Secondword", 2},
                                          {"three.odt", "Thirdword", 3}};
    for (const SourceDocument &document : documents)
        filelist::addEntry(form->ListView1, makeDocument(".", document));
    form->Option2->setChecked(true);
    int dispatches = 0;
    qint64 killedGroup = 0;
    bridge->before = [&](const QString &call) {
        if (call == "executeDispatch" && ++dispatches == 2) {
            killedGroup = real->officeProcessGroup();
            ::kill(-pid_t(killedGroup), SIGKILL);
        }
    };

    form->PushButton2_Click();

    QVERIFY(killedGroup > 0);
    const QList<int> lines = reportedLines(*m_prompts);
    QVERIFY2(lines.contains(152) && lines.contains(154), qPrintable(m_prompts->messageTexts().join('|')));
    verifyPdf(m_dir->filePath("one.pdf"), documents[0]);
    QVERIFY(!QFile::exists(m_dir->filePath("two.pdf")));
    verifyPdf(m_dir->filePath("three.pdf"), documents[2]);
    QVERIFY(real->officeProcessGroup() != killedGroup);
    QCOMPARE(m_prompts->messageTexts().last(), QStringLiteral("Done."));
}

void TestOfficeExport::stoppedOfficeCostsOneDocumentAfterTheLimit()
{
    office::LibreOfficeOptions options;
    options.callLimit = std::chrono::seconds(3);
    auto real = std::make_shared<LibreOfficeBridge>(options);
    auto bridge = std::make_shared<InterceptingBridge>(real);
    auto form = makeForm(bridge);
    const QList<SourceDocument> documents{{"first.odt", "Firstword", 1}, {"second.odt", "Secondword", 1},
                                          {"third.odt", "Thirdword", 2}};
    for (const SourceDocument &document : documents)
        filelist::addEntry(form->ListView1, makeDocument(".", document));
    form->Option2->setChecked(true);
    int loads = 0;
    qint64 stoppedGroup = 0;
    bridge->before = [&](const QString &call) {
        if (call == "loadComponentFromURL" && ++loads == 2) {
            stoppedGroup = real->officeProcessGroup();
            ::kill(-pid_t(stoppedGroup), SIGSTOP);
        }
    };

    QElapsedTimer timer;
    timer.start();
    form->PushButton2_Click();

    QVERIFY(stoppedGroup > 0);
    QVERIFY(timer.elapsed() >= 3000);
    QVERIFY(m_prompts->messageTexts().first().startsWith(
        "The office did not answer within 3 seconds and was stopped."));
    QCOMPARE(reportedLines(*m_prompts).first(), 126);
    verifyPdf(m_dir->filePath("first.pdf"), documents[0]);
    QVERIFY(!QFile::exists(m_dir->filePath("second.pdf")));
    verifyPdf(m_dir->filePath("third.pdf"), documents[2]);
    QVERIFY(groupIsGone(stoppedGroup));
}

void TestOfficeExport::noOfficeOutlivesTheBridge()
{
    qint64 group = 0;
    {
        LibreOfficeBridge bridge;
        QVERIFY(bridge.createServiceManager());
        group = bridge.officeProcessGroup();
        QVERIFY(group > 0);
        QVERIFY(!groupIsGone(group));
    }
    QVERIFY(groupIsGone(group));

    // Ending the program at once goes through the shutdown hooks.
    LibreOfficeBridge bridge;
    QVERIFY(bridge.createServiceManager());
    group = bridge.officeProcessGroup();
    runShutdownHooks();
    QVERIFY(groupIsGone(group));
    QCOMPARE(bridge.officeProcessGroup(), 0);
}

void TestOfficeExport::startsWithANewProfile()
{
    office::LibreOfficeOptions options;
    options.profileFolder = m_dir->filePath("new profile #1");
    LibreOfficeBridge bridge(options);
    QVERIFY(bridge.createServiceManager());
    QVERIFY(QFileInfo(options.profileFolder + "/user").isDir());
}

void TestOfficeExport::presenceCheckStartsTheOfficeAndKeepsItUp()
{
    LibreOfficeBridge bridge;
    office::CheckOfficeInstalled(nullptr, bridge);
    QVERIFY(m_prompts->shown.isEmpty());
    QCOMPARE(m_prompts->endProgramRequests, 0);
    QVERIFY(!groupIsGone(bridge.officeProcessGroup()));
}

void TestOfficeExport::presenceCheckWithoutOfficeEndsTheProgram()
{
    office::LibreOfficeOptions options;
    options.searchFolders = QStringList{m_dir->path()};
    LibreOfficeBridge bridge(options);
    m_prompts->yesNoAnswers = {false};

    office::CheckOfficeInstalled(nullptr, bridge);

    QCOMPARE(m_prompts->messageTexts().size(), 1);
    QVERIFY(m_prompts->messageTexts().first().startsWith("Error 214878392\r\n\r\nOpenOffice is required"));
    QVERIFY(m_prompts->openedUrls.isEmpty());
    QCOMPARE(m_prompts->endProgramRequests, 1);
}

QTEST_MAIN(TestOfficeExport)
#include "tst_office_export.moc"
