#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "common/failure.h"
#include "convert/profile_template.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace convert;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Stands in for an office: "bad" documents fail, "short" ones leave an incomplete PDF.
class FakeConverter : public DocumentConverter
{
public:
    std::atomic<int> *restarts = nullptr;
    // "slow" documents wait for this before they finish.
    std::atomic<bool> *release = nullptr;
    std::atomic<int> documentsSinceRestart{0};
    std::atomic<int> mostOnOneOffice{0};

    bool officeWillNotStart = false;

    qint64 prepare() override
    {
        if (officeWillNotStart)
            throw Failure(QStringLiteral("The office program (soffice) could not be found."));
        return 0;
    }

    void convert(const QString &source, const std::function<QString()> &pdfPath) override
    {
        const int count = ++documentsSinceRestart;
        if (count > mostOnOneOffice)
            mostOnOneOffice = count;
        const QString name = QFileInfo(source).fileName();
        if (name.startsWith(QLatin1String("bad")))
            throw Failure(QStringLiteral("refused by the office"));
        while (name.startsWith(QLatin1String("slow")) && release && !*release)
            QThread::msleep(1);
        writeFile(pdfPath(), name.startsWith(QLatin1String("short")) ? QByteArray("%PDF-1.4\n1 0 obj")
                                                                   : QByteArray("%PDF-1.4\n" + name.toUtf8() + "\n%%EOF\n"));
    }

    void restart() override
    {
        documentsSinceRestart = 0;
        if (restarts)
            ++*restarts;
    }
};

QStringList hiddenFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression(QStringLiteral("^\\.")));
}

struct Outcome
{
    QStringList converted;
    QMap<QString, QString> failed; // file name -> problem
};

Outcome runToEnd(ConvertRun &run)
{
    Outcome outcome;
    QList<RunEvent> events;
    run.start();
    QDeadlineTimer deadline(30000);
    while (!run.isFinished() && !deadline.hasExpired()) {
        events += run.takeEvents();
        QThread::msleep(5);
    }
    run.join();
    events += run.takeEvents();
    for (const RunEvent &event : std::as_const(events)) {
        const QString name = QFileInfo(run.documents().at(event.index).source).fileName();
        if (event.kind == RunEvent::Kind::Converted)
            outcome.converted << name;
        else if (event.kind == RunEvent::Kind::Failed)
            outcome.failed.insert(name, event.problem);
    }
    outcome.converted.sort();
    return outcome;
}

} // namespace

class TestConvertLogic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("scrivolt-convert"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    }
    void commandLine_data();
    void commandLine();
    void protectionOptions();
    void planFollowsTheWalkAndNamesEveryProblem();
    void duplicatesMayOverwriteWhenAsked();
    void onlyCompletePdfsArePutInPlace();
    void officeRestartsAfterTheGivenNumberOfDocuments();
    void noOfficeForDocumentsThatCannotBeConverted();
    void profileTemplateIsKeptOnceAndSeedsNewProfiles();
    void cancelledRunPutsNothingInPlaceAndStartsNothingNew();
    void runStopsWhenTheOfficeWillNotStart();
};

void TestConvertLogic::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");

    const QString existing = QDir::tempPath();
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--next-to-source";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "scrivolt-convert 1.0";
    QTest::newRow("no input") << QStringList{"-o", existing} << 2 << "no file or folder";
    QTest::newRow("no destination") << QStringList{"a.odt"} << 2 << "--outdir DIR or --next-to-source";
    QTest::newRow("two destinations") << QStringList{"-o", existing, "--next-to-source", "a.odt"} << 2
                                      << "cannot be used together";
    QTest::newRow("missing output folder") << QStringList{"-o", existing + "/no such folder", "a.odt"} << 2
                                           << "output folder does not exist";
    QTest::newRow("no jobs") << QStringList{"-j", "0", "--next-to-source", "a.odt"} << 2 << "--jobs";
    QTest::newRow("jobs not a number") << QStringList{"--jobs=two", "--next-to-source", "a.odt"} << 2 << "'two'";
    QTest::newRow("negative timeout") << QStringList{"--timeout", "-5", "--next-to-source", "a.odt"} << 2
                                      << "--timeout";
    QTest::newRow("restart-after zero") << QStringList{"--restart-after", "0", "--next-to-source", "a.odt"} << 2
                                        << "--restart-after";
    QTest::newRow("wildcard extension") << QStringList{"--extension", "*", "--next-to-source", "a.odt"} << 2
                                        << "--extension";
    QTest::newRow("unknown option") << QStringList{"--fast", "--next-to-source", "a.odt"} << 2 << "fast";
    QTest::newRow("memory limit in words") << QStringList{"--memory-limit", "lots", "--next-to-source", "a.odt"} << 2
                                           << "--memory-limit";
    QTest::newRow("no time for a document")
        << QStringList{"--document-time-limit", "0", "--next-to-source", "a.odt"} << 2 << "--document-time-limit";
}

void TestConvertLogic::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    const CommandLine result = parseCommandLine(QStringList{"scrivolt-convert"} + arguments, 4);
    QCOMPARE(result.exitStatus, status);
    QVERIFY(!result.options);
    QVERIFY2(result.text.contains(says), qPrintable(result.text));
}

void TestConvertLogic::protectionOptions()
{
    const CommandLine defaults = parseCommandLine({"scrivolt-convert", "--next-to-source", "a.odt"}, 4);
    QVERIFY(defaults.options);
    QVERIFY(!defaults.options->trustedInput && !defaults.options->requireIsolation);
    QCOMPARE(defaults.options->memoryLimitMiB, 4096);
    QCOMPARE(defaults.options->documentTimeLimit, std::chrono::seconds(1800));

    const CommandLine given =
        parseCommandLine({"scrivolt-convert", "--trusted-input", "--require-isolation", "--memory-limit", "0",
                          "--document-time-limit", "90", "--next-to-source", "a.odt"},
                         4);
    QVERIFY(given.options);
    QVERIFY(given.options->trustedInput && given.options->requireIsolation);
    QCOMPARE(given.options->memoryLimitMiB, 0);
    QCOMPARE(given.options->documentTimeLimit, std::chrono::seconds(90));
}

void TestConvertLogic::planFollowsTheWalkAndNamesEveryProblem()
{
    QTemporaryDir work;
    const QString tree = work.filePath("tree");
    for (const char *name : {"a/report.odt", "b/report.odt", "a/.hidden.odt", "a/~lock.odt", "a/notes.txt",
                             "a/Upper.ODT", "loose.odt"})
        QVERIFY(writeFile(tree + '/' + name, "x"));
    const QString output = work.filePath("out");
    QVERIFY(QDir().mkpath(output));

    const CommandLine commandLine = parseCommandLine(
        {"scrivolt-convert", "-o", output, "-j", "3", "--timeout", "7", tree, tree + "/loose.odt",
         work.filePath("missing.odt")},
        1);
    QVERIFY(commandLine.options);
    QCOMPARE(commandLine.options->jobs, 3);
    QCOMPARE(commandLine.options->timeout, std::chrono::seconds(7));
    const Plan plan = planDocuments(*commandLine.options);

    QMap<QString, QString> problems; // path below the work folder -> problem
    for (const Document &document : plan.documents) {
        if (document.problem.isEmpty())
            QCOMPARE(document.target, output + '/' + QFileInfo(document.source).completeBaseName() + ".pdf");
        problems.insert(QDir(work.path()).relativeFilePath(document.source), document.problem);
    }
    // loose.odt comes once although it is given twice; hidden, "~" and other names stay out.
    QCOMPARE(problems.keys(), QStringList({"missing.odt", "tree/a/Upper.ODT", "tree/a/report.odt",
                                           "tree/b/report.odt", "tree/loose.odt"}));
    QCOMPARE(problems.value("missing.odt"), QStringLiteral("No such file or folder."));
    QCOMPARE(problems.value("tree/loose.odt"), QString());
    // The later of two documents with one target fails, naming the target.
    const QString &first = plan.documents.at(0).source.endsWith("a/report.odt") ? "tree/a/report.odt" : "tree/b/report.odt";
    const QString &second = first == "tree/a/report.odt" ? "tree/b/report.odt" : "tree/a/report.odt";
    QCOMPARE(problems.value(first), QString());
    QVERIFY2(problems.value(second).contains(output + "/report.pdf"), qPrintable(problems.value(second)));
}

void TestConvertLogic::duplicatesMayOverwriteWhenAsked()
{
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("a/report.odt"), "x"));
    QVERIFY(writeFile(work.filePath("b/report.odt"), "x"));
    QVERIFY(writeFile(work.filePath("c/report.pdf"), "x"));
    ConvertOptions options;
    options.outputFolder = work.path();
    options.inputs = QStringList{work.filePath("a/report.odt"), work.filePath("b/report.odt")};
    options.overwriteDuplicates = true;
    for (const Document &document : planDocuments(options).documents)
        QCOMPARE(document.problem, QString());

    // A PDF given as its own source would be replaced by its own conversion.
    options.outputFolder.clear();
    options.nextToSource = true;
    options.inputs = QStringList{work.filePath("c/report.pdf")};
    const QList<Document> documents = planDocuments(options).documents;
    QCOMPARE(documents.size(), 1);
    QVERIFY(documents.at(0).problem.contains("replace the document itself"));
}

void TestConvertLogic::onlyCompletePdfsArePutInPlace()
{
    QTemporaryDir work;
    const QString out = work.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(writeFile(out + "/short.pdf", "the PDF of an earlier run"));
    QList<Document> documents;
    for (const char *name : {"good1.odt", "bad.odt", "short.odt", "good2.odt", "good3.odt"})
        documents.append({work.filePath(name), out + '/' + pdfNameFor(name), QString()});
    documents.append({work.filePath("gone.odt"), QString(), QStringLiteral("No such file or folder.")});

    ConvertRun run(documents, 2, 200, [] { return std::make_unique<FakeConverter>(); });
    const Outcome outcome = runToEnd(run);

    QCOMPARE(outcome.converted, QStringList({"good1.odt", "good2.odt", "good3.odt"}));
    QCOMPARE(outcome.failed.value("bad.odt"), QStringLiteral("refused by the office"));
    QVERIFY(outcome.failed.value("short.odt").contains(out + "/short.pdf"));
    QCOMPARE(outcome.failed.value("gone.odt"), QStringLiteral("No such file or folder."));
    QCOMPARE(outcome.failed.size(), 3);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"good1.pdf", "good2.pdf", "good3.pdf", "short.pdf"}));
    // The incomplete PDF did not replace the earlier one, and no temporary file stays.
    QFile earlier(out + "/short.pdf");
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("the PDF of an earlier run"));
    QCOMPARE(hiddenFiles(out), QStringList());
}

void TestConvertLogic::officeRestartsAfterTheGivenNumberOfDocuments()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (int i = 0; i < 7; ++i)
        documents.append({work.filePath(QStringLiteral("d%1.odt").arg(i)), work.filePath(QStringLiteral("d%1.pdf").arg(i)),
                          QString()});
    std::atomic<int> restarts{0};
    FakeConverter *converter = nullptr;
    ConvertRun run(documents, 1, 3, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->restarts = &restarts;
        converter = made.get();
        return made;
    });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(outcome.converted.size(), 7);
    QCOMPARE(converter->mostOnOneOffice.load(), 3);
    // After documents 3 and 6, and once more when the run ends.
    QCOMPARE(restarts.load(), 3);
}

void TestConvertLogic::noOfficeForDocumentsThatCannotBeConverted()
{
    const QList<Document> documents{{"/missing/a.odt", QString(), "No such file or folder."},
                                    {"/missing/b.odt", "/out/b.pdf", "It has the same name as ..."}};
    int made = 0;
    ConvertRun run(documents, 2, 200, [&] {
        ++made;
        return std::make_unique<FakeConverter>();
    });
    const Outcome outcome = runToEnd(run);
    QCOMPARE(made, 0);
    QCOMPARE(outcome.converted, QStringList());
    QCOMPARE(outcome.failed.keys(), QStringList({"a.odt", "b.odt"}));
}

void TestConvertLogic::profileTemplateIsKeptOnceAndSeedsNewProfiles()
{
    QTemporaryDir work;
    const ProfileTemplate profileTemplate(work.filePath("cache/office-profile"));
    const QString fresh = work.filePath("fresh");
    QVERIFY(QDir().mkpath(fresh));
    QVERIFY(!profileTemplate.seed(fresh));

    // A profile the office has not finished making is not kept.
    const QString unfinished = work.filePath("unfinished");
    QVERIFY(writeFile(unfinished + "/user/config/x.xcu", "x"));
    profileTemplate.keep(unfinished);
    QVERIFY(!QFileInfo::exists(work.filePath("cache/office-profile")));

    const QString made = work.filePath("made");
    QVERIFY(writeFile(made + "/user/registrymodifications.xcu", "first"));
    QVERIFY(writeFile(made + "/user/extensions/bundled/index.db", "db"));
    QVERIFY(writeFile(made + "/.lock", "held by the office"));
    profileTemplate.keep(made);
    QVERIFY(writeFile(work.filePath("other/user/registrymodifications.xcu"), "second"));
    profileTemplate.keep(work.filePath("other"));

    QVERIFY(profileTemplate.seed(fresh));
    QFile settings(fresh + "/user/registrymodifications.xcu");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("first"));
    QVERIFY(QFileInfo::exists(fresh + "/user/extensions/bundled/index.db"));
    QVERIFY(!QFileInfo::exists(fresh + "/.lock"));
    // Nothing half-made stays beside the template.
    QCOMPARE(QDir(work.filePath("cache")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"office-profile"}));
}

void TestConvertLogic::cancelledRunPutsNothingInPlaceAndStartsNothingNew()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (const char *name : {"slow.odt", "next1.odt", "next2.odt"})
        documents.append({work.filePath(name), work.filePath(pdfNameFor(name)), QString()});
    std::atomic<bool> release{false};
    ConvertRun run(documents, 1, 200, [&] {
        auto made = std::make_unique<FakeConverter>();
        made->release = &release;
        return made;
    });
    run.start();
    QList<RunEvent> events;
    QTRY_VERIFY_WITH_TIMEOUT((events += run.takeEvents(), !events.isEmpty()), 10000);
    run.cancel();
    release = true; // the document being converted finishes only after the interruption
    run.join();
    events += run.takeEvents();

    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).kind, RunEvent::Kind::Started);
    QCOMPARE(events.at(1).kind, RunEvent::Kind::Failed);
    QCOMPARE(events.at(1).index, 0);
    QCOMPARE(events.at(1).problem, QStringLiteral("The run was interrupted."));
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestConvertLogic::runStopsWhenTheOfficeWillNotStart()
{
    QTemporaryDir work;
    QList<Document> documents;
    for (int i = 1; i <= 6; ++i)
        documents.append({work.filePath(QStringLiteral("d%1.odt").arg(i)), work.filePath(QStringLiteral("d%1.pdf").arg(i)),
                          QString()});
    ConvertRun run(documents, 1, 200, [] {
        auto made = std::make_unique<FakeConverter>();
        made->officeWillNotStart = true;
        return made;
    });
    const Outcome outcome = runToEnd(run);
    // Each failed start is reported with its document, and then the run gives up.
    QCOMPARE(outcome.failed.keys(), QStringList({"d1.odt", "d2.odt", "d3.odt"}));
    QCOMPARE(outcome.failed.value("d3.odt"), QStringLiteral("The office program (soffice) could not be found."));
    QCOMPARE(run.stopReason(), QStringLiteral("The office program (soffice) could not be found."));
    QVERIFY(!run.isInterrupted());
}

QTEST_GUILESS_MAIN(TestConvertLogic)
#include "tst_convert_logic.moc"
