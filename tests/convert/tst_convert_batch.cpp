/*
 * Tests of the batch converter, most of them in-process. They cover command-line parsing and its
 * usage errors, the choice of shard from array-job variables, the plan built from folders, lists
 * and links (targets, same-name problems, extensions), splitting a plan into shares, resume
 * checks, the JSON-lines run report, progress lines with escaped names, and the time-left
 * estimate. Others start the built program as a child process to check its exit status and output.
 * Most tests parse arguments with parse(), build a plan with planDocuments, and reduce it with
 * targetsBelow to short relative source-to-target text. The anonymous-namespace helpers set task
 * variables for one test, write files with chosen times, read report lines back, and run the
 * program, optionally as an unprivileged account through runuser.
 */
#include "convert/batch_options.h"
#include "convert/command_line.h"
#include "convert/conversion_plan.h"
#include "convert/file_names.h"
#include "convert/progress_report.h"
#include "convert/run_record.h"
#include "convert/run_report.h"
#include "convert/time_left.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace convert;

namespace {

// Every variable TaskVariables clears, so a variable left by the environment or by an earlier row
// cannot change the shard a test sees.
const char *const kTaskVariables[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_STEP",
                                      "SLURM_ARRAY_TASK_COUNT", "JOB_COMPLETION_INDEX"};

// Creates the parent folders first. Returns true only when the file opened and every byte was
// written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file has to be opened for writing before Qt will set its time. A file that cannot be opened
// gives false.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The task variables of a cluster job, set for one test and gone afterwards.
class TaskVariables
{
public:
    // Clears every task variable first, so only the given assignments are set. Assignments are
    // space-separated NAME=VALUE words, each of which must contain '='. An empty string sets
    // nothing.
    explicit TaskVariables(const QString &assignments)
    {
        clear();
        for (const QString &assignment : assignments.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList parts = assignment.split(QLatin1Char('='));
            qputenv(parts.at(0).toLatin1().constData(), parts.at(1).toLatin1());
        }
    }
    // Clears the variables again so the next test starts without them.
    ~TaskVariables() { clear(); }

private:
    static void clear()
    {
        for (const char *name : kTaskVariables)
            qunsetenv(name);
    }
};

// Puts the program name in front as argv[0] before handing the list to the parser.
Parsed<CommandLine> parse(const QStringList &arguments)
{
    return parseCommandLine(QStringList{"scrivolt-convert"} + arguments, 2);
}

// Below `root`, source -> target for every planned document (problems as "!problem").
QMap<QString, QString> targetsBelow(const QString &root, const QList<Document> &documents)
{
    // Keys are sources relative to root, and values are targets relative to root or "!" followed
    // by the problem. A source planned twice ends up as one key, since QMap::insert replaces the
    // value.
    QMap<QString, QString> targets;
    for (const Document &document : documents)
        targets.insert(QDir(root).relativeFilePath(document.source),
                       document.problem.isEmpty() ? QDir(root).relativeFilePath(document.target)
                                                  : QLatin1Char('!') + document.problem);
    return targets;
}

// Returns an empty list when the file cannot be opened. Each non-empty line is parsed as JSON, and
// a line that is not a JSON object gives an empty object.
QList<QJsonObject> reportLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

// Flushes pending writes and rewinds to the start, so everything written so far is read. It then
// reads 4 KiB chunks until fread returns 0.
QString readAllOf(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, stream))
        bytes.append(buffer, qsizetype(read));
    return QString::fromLocal8Bit(bytes);
}


// A socket file at path, bound and left there.
bool makeSocketFile(const QString &path)
{
    // The path must fit in sun_path with room left for the terminating NUL, which the zeroed
    // address already provides.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A successful bind creates the socket file, and closing the socket leaves that file on disk.
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return bound;
}

// A file whose name is not UTF-8, which QTemporaryDir cannot remove: gone with the test.
class RawNamedFile
{
public:
    // Creates the file from its raw bytes, with no Qt name conversion in between, and records
    // whether that worked. The destructor unlinks the same bytes. Copying is deleted so the unlink
    // happens once.
    explicit RawNamedFile(const QByteArray &path)
        : m_path(path)
    {
        const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        m_made = made >= 0;
        if (m_made)
            ::close(made);
    }
    ~RawNamedFile() { ::unlink(m_path.constData()); }
    RawNamedFile(const RawNamedFile &) = delete;
    RawNamedFile &operator=(const RawNamedFile &) = delete;

    bool made() const { return m_made; }

private:
    QByteArray m_path;
    bool m_made = false;
};

// status stays -1 when the program did not finish within the wait or did not exit normally.
struct ProgramRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// scrivolt-convert in `folder`, its temporary folder and cache as given; `launcher` runs it
// another way (as the ordinary user).
ProgramRun runProgram(const QString &folder, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QStringList &launcher = {})
{
    QProcess program;
    program.setWorkingDirectory(folder);
    program.setProcessEnvironment(environment);
    if (launcher.isEmpty())
        program.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM), arguments);
    else
        program.start(launcher.first(), launcher.mid(1) + QStringList{SCRIVOLT_CONVERT_PROGRAM} + arguments);
    ProgramRun run;
    // Waits at most 60 seconds. Only a normal exit gives an exit code.
    if (program.waitForFinished(60000) && program.exitStatus() == QProcess::NormalExit)
        run.status = program.exitCode();
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

// The unprivileged account the permission test runs the program as.
const char kOrdinaryUser[] = "tester";

// runuser for the ordinary user, or empty when there is none or we may not.
QStringList asOrdinaryUser()
{
    if (::geteuid() != 0 || !::getpwnam(kOrdinaryUser))
        return {};
    const QStringList launcher{"runuser", "-u", kOrdinaryUser, "--"};
    // Runs `test -x` on the program as that account. A non-zero result means the account cannot
    // reach or run the build, so the launcher is not offered.
    if (QProcess::execute(launcher.first(), launcher.mid(1) + QStringList{"test", "-x", SCRIVOLT_CONVERT_PROGRAM}) != 0)
        return {};
    return launcher;
}

} // namespace

// The in-process tests call the parsers and planners directly, and the others run the built
// program as a child process in a temporary folder.
class TestConvertBatch : public QObject
{
    Q_OBJECT

private slots:
    // Sets the name and version the in-process code runs under.
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("scrivolt-convert"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    }
    void usageErrors_data();
    void usageErrors();
    void programEndsAsItsCommandLineAsks_data();
    void programEndsAsItsCommandLineAsks();
    void shardOfTheTask_data();
    void shardOfTheTask();
    void keptTreeMirrorsTheFolderEachDocumentWasFoundIn();
    void listsOfFilesAndTheirRoot();
    void linksLeadToOneDocumentAndOneTarget();
    void extensionsListOrEveryFile_data();
    void extensionsListOrEveryFile();
    void shardsSplitThePlanIntoDisjointPartsWhateverItsOrder();
    void sameNameDecisionsAreTakenOnTheWholePlan();
    void resumeSkipsOnlyPdfsNewerThanTheirDocument();
    void reportHasAWholeLinePerDocumentAsItEnds();
    void namesWithControlCharactersStayOnOneLine_data();
    void namesWithControlCharactersStayOnOneLine();
    void timeLeftFollowsTheRecentDocuments();
    void exitStatusWhenNothingIsLeftToConvert_data();
    void exitStatusWhenNothingIsLeftToConvert();
    void entriesThatCannotBeReadFailWithTheSystemsReason_data();
    void entriesThatCannotBeReadFailWithTheSystemsReason();
    void unreadableFilesAndFoldersFailForTheOrdinaryUser();
    void namesThatAreNotUtf8KeepTheirBytes();
    void dryRunMakesNothing();
    void reportOnStandardOutputIsTheJsonAlone();
    void gluedShortOptionsStillWork();
    void everyOptionOfTheHelpHasItsManPageEntry();
};

// Each row gives the arguments, the task variables to set, and text the parser's error message
// must contain.
void TestConvertBatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("says");

    // An existing folder for -o, so that the row's own mistake is the one reported.
    const QString existing = QDir::tempPath();
    QTest::newRow("tree without an output folder") << QStringList{"--keep-tree", "--next-to-source", "a.odt"} << ""
                                                   << "need --outdir";
    QTest::newRow("tree root missing") << QStringList{"--tree-root", existing + "/no such", "-o", existing, "a.odt"}
                                       << "" << "--tree-root is not a folder";
    // K must run from 1 to N, and the message quotes the text exactly as it was given.
    QTest::newRow("shard zero") << QStringList{"--shard", "0/3", "-o", existing, "a.odt"} << "" << "'0/3'";
    QTest::newRow("shard past the count") << QStringList{"--shard", "4/3", "-o", existing, "a.odt"} << "" << "'4/3'";
    QTest::newRow("shard not a fraction") << QStringList{"--shard", "half", "-o", existing, "a.odt"} << "" << "'half'";
    // An index variable with no count, and "auto" with no /N: the message asks for auto/N, because
    // nothing gives the count.
    QTest::newRow("auto outside an array") << QStringList{"--shard", "auto", "-o", existing, "a.odt"}
                                           << "JOB_COMPLETION_INDEX=1" << "auto/N";
    // Indexes count from 0, so with three tasks the allowed indexes are 0 to 2, and 3 is past the
    // end.
    QTest::newRow("index past the count") << QStringList{"--shard", "auto/3", "-o", existing, "a.odt"}
                                          << "JOB_COMPLETION_INDEX=3" << "not from 0 to 2";
    QTest::newRow("count not the array's") << QStringList{"--shard", "auto/4", "-o", existing, "a.odt"}
                                           << "SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3"
                                           << "has 3 tasks, not 4";
    // Tasks from 1 in steps of 2 with a count of 3 have the ids 1, 3 and 5, so id 4 is none of
    // them.
    QTest::newRow("array task between the steps")
        << QStringList{"--shard", "auto", "-o", existing, "a.odt"}
        << "SLURM_ARRAY_TASK_ID=4 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=3"
        << "SLURM_ARRAY_TASK_ID=4";
    QTest::newRow("list that cannot be read") << QStringList{"--files-from", existing + "/no such list", "-o", existing}
                                              << "" << "cannot read the list";
    // An extension that holds a folder separator, and an empty item between two commas, are both
    // refused.
    QTest::newRow("extension with a folder") << QStringList{"--extension", "odt,a/b", "-o", existing, "a.odt"} << ""
                                             << "--extension";
    QTest::newRow("extension list with a gap") << QStringList{"--extension", "odt,,docx", "-o", existing, "a.odt"}
                                               << "" << "--extension";
    // As soffice users type them: -outdir would otherwise be -o utdir.
    QTest::newRow("long option after one dash") << QStringList{"-outdir", existing, "a.odt"} << ""
                                                << "long options take two dashes: --outdir";
    // A long option with "=value" after a single dash is caught too.
    QTest::newRow("long option with a value after one dash") << QStringList{"-o", existing, "-shard=1/2", "a.odt"}
                                                             << "" << "--shard";
    QTest::newRow("soffice's format option") << QStringList{"-convert-to", "pdf", "-o", existing, "a.odt"} << ""
                                             << "an option of soffice";
    QTest::newRow("soffice's headless option") << QStringList{"-headless", "-o", existing, "a.odt"} << ""
                                               << "an option of soffice";
    // Qt would write into the folder of the name with U+FFFD in place of the byte.
    QTest::newRow("output folder not UTF-8")
        << QStringList{"-o", filenames::fromBytes(QFile::encodeName(existing) + "/out\xff"), "a.odt"} << ""
        << "not valid UTF-8, which the offices cannot write into: " + existing + "/out\\xff";
    // A report on "-" and PDFs on standard output cannot share the one stream.
    QTest::newRow("report and PDF both on standard output") << QStringList{"--stdout", "--report", "-", "a.odt"}
                                                            << "" << "--report -";
}

// Parsing must fail with a message containing the row's text. QVERIFY2 prints the actual message
// when it does not.
void TestConvertBatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, variables);
    QFETCH(QString, says);
    // Lives for this row only, so the variables are gone when the next row runs.
    const TaskVariables task(variables);
    const Parsed<CommandLine> result = parse(arguments);
    QVERIFY(!result);
    QVERIFY2(result.error().contains(says), qPrintable(result.error()));
}

// The parsers only describe a mistake; the program itself prints it with the hint and ends
// with the usage status, and prints what --version asks for on standard output.
void TestConvertBatch::programEndsAsItsCommandLineAsks_data()
{
    // Exit status, the start of standard output, and the exact text of standard error.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outStart"); // empty: nothing on standard output
    QTest::addColumn<QString>("err");

    // The hint line follows every usage message on standard error.
    const QString hint = QStringLiteral("Try 'scrivolt-convert --help' for more information.\n");
    // --version exits 0, writes a line on standard output that starts with the program name and a
    // space and ends with a newline, and writes nothing on standard error.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "scrivolt-convert "
                             << "";
    // -v alone gives no input, which the command line itself rejects with status 2.
    QTest::newRow("a mistake of the command line itself") << QStringList{"-v"} << 2 << ""
                                                          << "scrivolt-convert: no file or folder to convert\n" + hint;
    QTest::newRow("a mistake found by the batch options")
        << QStringList{"--shard", "0/3", "-o", QDir::tempPath(), "a.odt"} << 2 << ""
        << "scrivolt-convert: --shard takes K/N (K from 1 to N), auto or auto/N, not '0/3'\n" + hint;
    QTest::newRow("a mistake found by the PDF options")
        << QStringList{"--pdf-option", "Quality", "--next-to-source", "a.odt"} << 2 << ""
        << "scrivolt-convert: --pdf-option takes NAME=VALUE, not 'Quality'\n" + hint;
}

// Runs the built program in a fresh, empty folder with the system environment.
void TestConvertBatch::programEndsAsItsCommandLineAsks()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, outStart);
    QFETCH(QString, err);
    QTemporaryDir work;
    const ProgramRun run = runProgram(work.path(), arguments, QProcessEnvironment::systemEnvironment());
    QCOMPARE(run.status, status);
    QCOMPARE(QString::fromLocal8Bit(run.err), err);
    if (outStart.isEmpty())
        QCOMPARE(run.out, QByteArray());
    else
        QVERIFY2(run.out.startsWith(outStart.toLocal8Bit()) && run.out.endsWith('\n'), run.out.constData());
}

// expected is the K/N that shard.text() gives, counted from 1. Empty means no splitting was asked
// for.
void TestConvertBatch::shardOfTheTask_data()
{
    QTest::addColumn<QString>("shard");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("expected"); // K/N counted from 1, or "" for the whole plan

    const QString array = "SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=3";
    // An explicit K/N is used as given, even with array variables set.
    QTest::newRow("given") << "2/7" << array << "2/7";
    // Task 0 of 4 is the first share, 1/4.
    QTest::newRow("array from 0") << "auto" << "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_COUNT=4" << "1/4";
    // Ids 1, 3 and 5 from min 1 in steps of 2: id 5 is (5 - 1) / 2 = index 2, the third of three,
    // so 3/3.
    QTest::newRow("array from 1 in steps of 2") << "auto" << array << "3/3";
    // Index 2 counted from 0 is the third share of the four given, so 3/4.
    QTest::newRow("indexed job") << "auto/4" << "JOB_COMPLETION_INDEX=2" << "3/4";
    QTest::newRow("count given in an array") << "auto/3" << array << "3/3";
    // An array script that gives each task its own inputs is not split behind its back.
    QTest::newRow("array variables not asked for") << "" << array << "";
}

// Parses with or without --shard, under the row's task variables.
void TestConvertBatch::shardOfTheTask()
{
    QFETCH(QString, shard);
    QFETCH(QString, variables);
    QFETCH(QString, expected);
    const TaskVariables task(variables);
    QStringList arguments{"-o", QDir::tempPath(), "a.odt"};
    if (!shard.isEmpty())
        arguments << "--shard" << shard;
    const Parsed<CommandLine> result = parse(arguments);
    QVERIFY2(result && result->options, qPrintable(result.error()));
    // shard.asked tells whether splitting was requested at all. Only then is its text compared.
    QCOMPARE(result->options->batch.shard.asked, !expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(result->options->batch.shard.text(), expected);
}

// With --keep-tree, each named folder's documents keep their paths relative to that folder.
// other/d/index.odt and loose/index.odt both map to out/index.pdf, which in/index.odt already
// takes, so those two get a same-name problem. The byte order rule in
// sameNameDecisionsAreTakenOnTheWholePlan ("in" sorts before "loose" and "other") decides the
// winner.
void TestConvertBatch::keptTreeMirrorsTheFolderEachDocumentWasFoundIn()
{
    QTemporaryDir work;
    for (const char *name : {"in/index.odt", "in/a/index.odt", "in/a/b/index.odt", "in/c/index.odt", "other/d/index.odt",
                             "loose/index.odt"})
        QVERIFY(writeFile(work.filePath(name), "x"));
    QVERIFY(QDir().mkpath(work.filePath("out")));

    const Parsed<CommandLine> commandLine = parse({"--keep-tree", "-o", work.filePath("out"), work.filePath("in"),
                                                   work.filePath("other/d"), work.filePath("loose/index.odt")});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    const QMap<QString, QString> targets = targetsBelow(work.path(), planDocuments(*commandLine->options).documents);

    // Every folder's documents below the output folder as they lie below the folder named;
    // the file named directly goes straight into the output folder, where the top-level
    // index.pdf of "in" is already planned.
    QCOMPARE(targets.value("in/index.odt"), QStringLiteral("out/index.pdf"));
    QCOMPARE(targets.value("in/a/index.odt"), QStringLiteral("out/a/index.pdf"));
    QCOMPARE(targets.value("in/a/b/index.odt"), QStringLiteral("out/a/b/index.pdf"));
    QCOMPARE(targets.value("in/c/index.odt"), QStringLiteral("out/c/index.pdf"));
    QVERIFY2(targets.value("other/d/index.odt").contains("same name"), qPrintable(targets.value("other/d/index.odt")));
    QVERIFY2(targets.value("loose/index.odt").contains("same name"), qPrintable(targets.value("loose/index.odt")));
    // All six documents are in the plan, the ones with problems included.
    QCOMPARE(targets.size(), 6);
}

void TestConvertBatch::listsOfFilesAndTheirRoot()
{
    QTemporaryDir work;
    // One name holds a newline, which only the NUL-separated list can carry, and one lies outside
    // the later tree root.
    const QStringList names{"in/a/index.odt", "in/b/index.odt", "in/b/new\nline.odt", "elsewhere/x.odt"};
    for (const QString &name : names)
        QVERIFY(writeFile(work.filePath(name), "x"));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    QByteArray list;
    for (const QString &name : names)
        list += QFile::encodeName(work.filePath(name)) + '\0';
    QVERIFY(writeFile(work.filePath("list0"), list));
    // The line list holds only the first two names. The empty line between them adds no entry.
    QVERIFY(writeFile(work.filePath("list"), QFile::encodeName(work.filePath(names.at(0))) + "\n\n"
                                                  + QFile::encodeName(work.filePath(names.at(1))) + "\n"));

    // A list taken line by line, without a root: each file straight into the output folder.
    Parsed<CommandLine> commandLine = parse({"--files-from", work.filePath("list"), "-o", work.filePath("out")});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    QMap<QString, QString> targets = targetsBelow(work.path(), planDocuments(*commandLine->options).documents);
    // The empty line gave no document.
    QCOMPARE(targets.keys(), QStringList({"in/a/index.odt", "in/b/index.odt"}));
    QCOMPARE(targets.value("in/a/index.odt"), QStringLiteral("out/index.pdf"));
    // Without a root, both index.odt files map to out/index.pdf, so the second gets a problem
    // marked with '!'.
    QVERIFY(targets.value("in/b/index.odt").startsWith('!'));

    // NUL-separated, with a root to cut: a newline in a name is just a character, and a file
    // outside the root is refused rather than written somewhere unexpected.
    commandLine = parse({"--files-from", work.filePath("list0"), "--null", "--tree-root", work.filePath("in"), "-o",
                         work.filePath("out")});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    // Giving --tree-root turns on keeping the tree without --keep-tree.
    QVERIFY(commandLine->options->batch.keepTree);
    targets = targetsBelow(work.path(), planDocuments(*commandLine->options).documents);
    QCOMPARE(targets.value("in/a/index.odt"), QStringLiteral("out/a/index.pdf"));
    QCOMPARE(targets.value("in/b/index.odt"), QStringLiteral("out/b/index.pdf"));
    QCOMPARE(targets.value("in/b/new\nline.odt"), QStringLiteral("out/b/new\nline.pdf"));
    QVERIFY2(targets.value("elsewhere/x.odt").contains("not inside the tree root"),
             qPrintable(targets.value("elsewhere/x.odt")));
}

// alias is a link to the real folder, and doc-link.odt is a link to real/doc.odt, so one document
// is named three ways and two names lead into one folder.
void TestConvertBatch::linksLeadToOneDocumentAndOneTarget()
{
    QTemporaryDir work;
    for (const char *name : {"real/doc.odt", "real/x.odt", "real/x.docx", "real/self.pdf"})
        QVERIFY(writeFile(work.filePath(name), "x"));
    QVERIFY(QFile::link(work.filePath("real"), work.filePath("alias")));
    QVERIFY(QFile::link(work.filePath("real/doc.odt"), work.filePath("doc-link.odt")));

    const Parsed<CommandLine> commandLine =
        parse({"--next-to-source", work.filePath("real/doc.odt"), work.filePath("alias/doc.odt"),
               work.filePath("doc-link.odt"), work.filePath("real/x.odt"), work.filePath("alias/x.docx"),
               work.filePath("alias/self.pdf")});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    const QMap<QString, QString> targets = targetsBelow(work.path(), planDocuments(*commandLine->options).documents);
    // One document reached three ways is planned once; two names for one folder give one PDF.
    QCOMPARE(targets.keys(), QStringList({"alias/self.pdf", "alias/x.docx", "real/doc.odt", "real/x.odt"}));
    QCOMPARE(targets.value("real/x.odt"), QStringLiteral("real/x.pdf"));
    QVERIFY2(targets.value("alias/x.docx").contains("same name"), qPrintable(targets.value("alias/x.docx")));
    QVERIFY2(targets.value("alias/self.pdf").contains("replace the document itself"),
             qPrintable(targets.value("alias/self.pdf")));
}

// Matching ignores case (d.ODT is found for "odt"). Leading dots and spaces in the list are
// dropped. "*" takes every file, including one with no extension. In every row, .hidden.odt and
// ~lock.docx are never found.
void TestConvertBatch::extensionsListOrEveryFile_data()
{
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("one") << "odt" << QStringList{"a.odt", "d.ODT"};
    QTest::newRow("list with dots and spaces") << ".odt, DOCX" << QStringList{"a.odt", "b.docx", "d.ODT"};
    QTest::newRow("every file") << "*" << QStringList{"a.odt", "b.docx", "c.txt", "d.ODT", "noextension"};
}

void TestConvertBatch::extensionsListOrEveryFile()
{
    QFETCH(QString, extensions);
    QFETCH(QStringList, found);
    QTemporaryDir work;
    for (const char *name : {"a.odt", "b.docx", "c.txt", "d.ODT", "noextension", ".hidden.odt", "~lock.docx"})
        QVERIFY(writeFile(work.filePath(QStringLiteral("in/") + name), "x"));
    // --next-to-source lets the plan be made without an output folder.
    const Parsed<CommandLine> commandLine = parse({"--extension", extensions, "--next-to-source", work.filePath("in")});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    QStringList names;
    for (const Document &document : planDocuments(*commandLine->options).documents)
        names << QFileInfo(document.source).fileName();
    names.sort();
    QCOMPARE(names, found);
}

// 50 documents spread over 7 folders, with every eleventh (0, 11, 22, 33, 44) carrying a problem.
// Each set of shares must cover all 50 exactly once, with sizes balanced. For example, 50 over 3
// gives shares of 16 or 17, and 50 over 60 gives shares of 0 or 1.
void TestConvertBatch::shardsSplitThePlanIntoDisjointPartsWhateverItsOrder()
{
    QList<Document> documents;
    for (int i = 0; i < 50; ++i)
        documents.append({QStringLiteral("/in/%1/doc%2.odt").arg(i % 7).arg(i), QStringLiteral("/out/%1.pdf").arg(i),
                          i % 11 == 0 ? QStringLiteral("a problem") : QString()});
    QList<Document> shuffled = documents;
    // A shuffled copy of the same plan. A share's contents must depend only on the documents, not
    // on where they stand in the list.
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());

    for (const int count : {1, 3, 8, 60}) {
        QMultiMap<QString, int> shardOf;
        for (int index = 0; index < count; ++index) {
            // Shard indexes count from 0 here: Shard{index, count, true}.
            const QList<Document> share = shareOf(documents, Shard{index, count, true});
            // Balanced, and the same part whatever order the plan was made in.
            QVERIFY(share.size() >= 50 / count && share.size() <= (50 + count - 1) / count);
            QSet<QString> sources, fromShuffled;
            for (const Document &document : share) {
                sources.insert(document.source);
                shardOf.insert(document.source, index);
            }
            for (const Document &document : shareOf(shuffled, Shard{index, count, true}))
                fromShuffled.insert(document.source);
            QCOMPARE(fromShuffled, sources);
        }
        // 50 entries in all and 50 distinct sources: no document was left out or given to two
        // shares.
        QCOMPARE(shardOf.size(), 50);
        QCOMPARE(QSet<QString>(shardOf.keyBegin(), shardOf.keyEnd()).size(), 50);
    }
}

// Each of three tasks plans the whole input and then keeps only its share, as separate runs would.
// No document may land in two shares, and all three must agree on which same-named document gets
// out/index.pdf.
void TestConvertBatch::sameNameDecisionsAreTakenOnTheWholePlan()
{
    QTemporaryDir work;
    for (const char *name : {"z/index.odt", "x/index.odt", "y/index.odt", "x/a.odt", "y/b.odt", "z/c.odt"})
        QVERIFY(writeFile(work.filePath(QStringLiteral("in/") + name), "x"));
    QVERIFY(QDir().mkpath(work.filePath("out")));

    QMap<QString, QString> outcome; // document -> its target, or "!" and its problem
    for (int index = 0; index < 3; ++index) {
        const Parsed<CommandLine> commandLine =
            parse({"--shard", QStringLiteral("%1/3").arg(index + 1), "-o", work.filePath("out"), work.filePath("in")});
        QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
        const Plan plan = planDocuments(*commandLine->options);
        const QMap<QString, QString> share =
            targetsBelow(work.path(), shareOf(plan.documents, commandLine->options->batch.shard));
        for (auto document = share.cbegin(); document != share.cend(); ++document) {
            // A document already placed by an earlier task would mean two tasks convert it.
            QVERIFY2(!outcome.contains(document.key()), qPrintable(document.key()));
            outcome.insert(document.key(), document.value());
        }
    }
    // Each task decides alike which of the same-named documents makes out/index.pdf: the
    // first in the byte order of the paths, wherever the others landed.
    QCOMPARE(outcome.size(), 6);
    QCOMPARE(outcome.value("in/x/index.odt"), QStringLiteral("out/index.pdf"));
    QVERIFY(outcome.value("in/y/index.odt").contains("same name"));
    QVERIFY(outcome.value("in/z/index.odt").contains("same name"));
}

// markUpToDate marks a document only when its PDF exists and is newer than the document. An equal
// time, a newer document, a missing PDF, and a PDF that is a link to a newer file all stay
// unmarked.
void TestConvertBatch::resumeSkipsOnlyPdfsNewerThanTheirDocument()
{
    QTemporaryDir work;
    // An hour in the past, so both chosen times are earlier than now.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime later = earlier.addSecs(60);
    QList<Document> documents;
    const auto add = [&](const QString &name, const QDateTime &documentTime, const QDateTime &pdfTime) {
        const QString source = work.filePath(name + ".odt");
        const QString target = work.filePath("out/" + name + ".pdf");
        if (!writeFile(source, "x") || !setModified(source, documentTime))
            return false;
        if (pdfTime.isValid() && (!writeFile(target, "%PDF") || !setModified(target, pdfTime)))
            return false;
        documents.append({source, target, QString()});
        return true;
    };
    QVERIFY(add("converted", earlier, later));
    QVERIFY(add("changed since", later, earlier));
    QVERIFY(add("same time", earlier, earlier));
    // An invalid time means no PDF is written for this document.
    QVERIFY(add("never converted", earlier, QDateTime()));
    QVERIFY(add("behind a link", earlier, QDateTime()));
    QVERIFY(writeFile(work.filePath("elsewhere.pdf"), "%PDF") && setModified(work.filePath("elsewhere.pdf"), later));
    // The target is a link to a PDF that is newer than the document.
    QVERIFY(QFile::link(work.filePath("elsewhere.pdf"), work.filePath("out/behind a link.pdf")));

    markUpToDate(documents);
    QStringList upToDate;
    for (const Document &document : std::as_const(documents))
        if (document.upToDate)
            upToDate << QFileInfo(document.source).completeBaseName();
    QCOMPARE(upToDate, QStringList{"converted"});
}

void TestConvertBatch::reportHasAWholeLinePerDocumentAsItEnds()
{
    QTemporaryDir work;
    const QString path = work.filePath("report.jsonl");
    // Content from an earlier run. The later count of 7 lines shows the report file is started
    // afresh.
    QVERIFY(writeFile(path, "an earlier report\n"));
    // Index 3 (gone.odt) has no target and a problem from planning. Index 4 (cut.odt) will start
    // and never end.
    const QList<Document> converting{{"/in/a.odt", "/out/a.pdf", QString()},
                                     {"/in/b \"quoted\".odt", "/out/b.pdf", QString()},
                                     {"/in/c.odt", "/out/c.pdf", QString()},
                                     {"/in/gone.odt", QString(), "No such file or folder."},
                                     {"/in/cut.odt", "/out/cut.pdf", QString()}};
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    // One temporary stream serves as both standard output and standard error. 6 is the share size
    // used for the counter.
    ProgressReport progress(out.get(), out.get(), false, 6);
    {
        // Shard{1, 3, true} counts from 0, so the lines show "2/3". The report is closed at the
        // end of the block, before the file is read back.
        RunReport report(path, Shard{1, 3, true});
        // 12 documents in the plan, 6 of them in this task's share, as the summary reports.
        RunRecord record(progress, &report, 12, 6);
        record.setProtection(QStringLiteral("isolated"));
        // The skipped document writes its line at once.
        record.skipped({"/in/up to date.odt", "/out/up to date.pdf", QString(), true});
        // Only Converted writes a line: Started and Warning events add none, so the skipped and
        // converted lines are the two counted below.
        record.record(converting, {{RunEvent::Kind::Started, 0, QString()},
                                   {RunEvent::Kind::Started, 1, QString()},
                                   {RunEvent::Kind::Warning, 0, "/in/a.odt: links not all examined"},
                                   {RunEvent::Kind::Converted, 0, QString()}});
        // Written through before the run ends: a task killed now leaves these lines.
        QCOMPARE(reportLines(path).size(), 2);
        record.record(converting, {{RunEvent::Kind::Failed, 1, "damaged"},
                                   {RunEvent::Kind::Started, 3, QString()},
                                   {RunEvent::Kind::Failed, 3, "No such file or folder."},
                                   {RunEvent::Kind::Started, 4, QString()}});
        // The last one was cut off in the middle, the one before it never started.
        record.neverEnded(converting, "interrupted", "cut off");
        // Writes the summary line, the seventh and last.
        record.summary("Interrupted", "interrupted");
    }

    const QList<QJsonObject> lines = reportLines(path);
    QCOMPARE(lines.size(), 7);
    QMap<QString, QString> statuses;
    // The six document lines each carry the shard, a non-empty host, and non-negative seconds.
    for (const QJsonObject &line : lines.first(6)) {
        QCOMPARE(line.value("shard").toString(), QStringLiteral("2/3"));
        QVERIFY(!line.value("host").toString().isEmpty());
        QVERIFY(line.value("seconds").toDouble() >= 0);
        statuses.insert(line.value("source").toString(),
                        line.value("status").toString() + ' ' + line.value("reason").toString());
    }
    // The skipped line has an empty reason, so the text ends in the joining space.
    QCOMPARE(statuses.value("/in/up to date.odt"), QStringLiteral("skipped "));
    QCOMPARE(statuses.value("/in/a.odt"), QStringLiteral("converted "));
    QCOMPARE(statuses.value("/in/b \"quoted\".odt"), QStringLiteral("failed damaged"));
    QCOMPARE(statuses.value("/in/c.odt"), QStringLiteral("failed interrupted"));
    QCOMPARE(statuses.value("/in/gone.odt"), QStringLiteral("failed No such file or folder."));
    QCOMPARE(statuses.value("/in/cut.odt"), QStringLiteral("failed cut off"));
    // The fourth line is gone.odt, which had no target, so the key holds JSON null.
    QVERIFY(lines.at(3).value("target").isNull());
    const QJsonObject summary = lines.last();
    QCOMPARE(summary.value("summary").toBool(), true);
    QCOMPARE(summary.value("planned").toInt(), 12);
    QCOMPARE(summary.value("share").toInt(), 6);
    QCOMPARE(summary.value("converted").toInt(), 1);
    // Failed counts b (damaged), c (never started), gone (missing), and cut (cut off).
    QCOMPARE(summary.value("failed").toInt(), 4);
    QCOMPARE(summary.value("skipped").toInt(), 1);
    QCOMPARE(summary.value("ending").toString(), QStringLiteral("interrupted"));
    QCOMPARE(summary.value("protection").toString(), QStringLiteral("isolated"));

    // Every key the report has is described in the manual page's REPORT section.
    QFile manual(QStringLiteral(SCRIVOLT_CONVERT_MAN_PAGE));
    QVERIFY(manual.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString page = QString::fromUtf8(manual.readAll());
    const qsizetype start = page.indexOf("\n.SH REPORT\n");
    QVERIFY(start >= 0);
    // When REPORT is the last section, indexOf gives -1, and mid with a negative length then takes
    // the rest of the page.
    const QString section = page.mid(start, page.indexOf("\n.SH ", start + 1) - start);
    QSet<QString> described;
    // Words are taken from the .B lines of the section, with the macro dropped and the rest split
    // on spaces, quotes, commas and parentheses.
    for (const QString &line : section.split('\n'))
        if (line.startsWith(".B"))
            for (const QString &word : line.section(' ', 1).split(QRegularExpression("[\\s\",()]+"), Qt::SkipEmptyParts))
                described.insert(word);
    for (const QJsonObject &line : lines)
        for (const QString &key : line.keys())
            QVERIFY2(described.contains(key), qPrintable(key));

    // A report in a folder that does not exist cannot be opened, and construction throws
    // common::Failure.
    QVERIFY_THROWS_EXCEPTION(common::Failure, RunReport(work.filePath("no such folder/report.jsonl"), Shard()));
}

void TestConvertBatch::namesWithControlCharactersStayOnOneLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("newline") << "a\nb.odt" << "a\\nb.odt";
    QTest::newRow("tab and return") << "a\tb\r.odt" << "a\\tb\\r.odt";
    QTest::newRow("escape and delete") << "a\x1b[31m\x7f.odt" << "a\\x1b[31m\\x7f.odt";
    QTest::newRow("next line") << QString("a") + QChar(0x85) + ".odt" << "a\\u0085.odt";
    QTest::newRow("backslash") << "a\\nb.odt" << "a\\\\nb.odt";
    QTest::newRow("letters") << "résumé – “draft”.odt" << "résumé – “draft”.odt";
}

void TestConvertBatch::namesWithControlCharactersStayOnOneLine()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(escapedForLine(name), shown);

    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> err(std::tmpfile(), &std::fclose);
    // Two separate streams, so the test can tell which lines go where. 3 is the total shown in the
    // counter.
    ProgressReport progress(out.get(), err.get(), false, 3);
    progress.warning("No *.odt files in /in/" + name);
    progress.converted("/in/" + name, "/out/" + name);
    progress.failed("/in/" + name, "damaged");
    progress.skipped("/in/" + name, "/out/" + name);
    // Standard output gets three lines: converted, failed and skipped. The warning and the
    // failure's reason go to standard error.
    const QStringList lines = readAllOf(out.get()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("[1/3] converted: /in/%1 -> /out/%1").arg(shown));
    // The failure's line on standard output ends with the escaped source.
    QVERIFY(lines.at(1).endsWith("/in/" + shown));
    QCOMPARE(readAllOf(err.get()), QStringLiteral("scrivolt-convert: warning: No *.odt files in /in/%1\n"
                                                  "scrivolt-convert: /in/%1: damaged\n")
                                       .arg(shown));
}

void TestConvertBatch::timeLeftFollowsTheRecentDocuments()
{
    // The pace comes from the most recent documents only. With 8 here, the twenty fast documents
    // no longer weigh in once eight slow ones have ended.
    TimeLeft timeLeft(8);
    // With no document ended yet, the estimate is -1, meaning unknown.
    QCOMPARE(timeLeft.estimate(10, 0), qint64(-1));
    // Twenty cheap documents, 50 ms apart, then eight that take two seconds each.
    qint64 now = 1000;
    for (int i = 0; i < 20; ++i)
        timeLeft.documentEnded(now += 50);
    for (int i = 0; i < 8; ++i)
        timeLeft.documentEnded(now += 2000);
    // Ten documents left at the recent pace of 2000 ms each: 10 × 2000 = 20000.
    QCOMPARE(timeLeft.estimate(10, now), qint64(20000));
    // A document that has taken longer than the recent pace already lengthens the estimate.
    QVERIFY(timeLeft.estimate(10, now + 10000) > 20000);
}

// Each row gives the extra arguments, the exit status, and text that must appear on standard
// output or standard error.
void TestConvertBatch::exitStatusWhenNothingIsLeftToConvert_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");

    // An empty folder plans no document, which ends with status 1.
    QTest::newRow("no document in the plan") << QStringList{"empty"} << 1 << "no document to convert";
    // Two documents over three shares leave the third share empty, which still ends with 0.
    QTest::newRow("empty share") << QStringList{"--shard", "3/3", "in"} << 0 << "0 of 0 documents converted";
    // The documents were dated a minute back and the PDFs written now, so --resume skips both.
    QTest::newRow("everything up to date") << QStringList{"--resume", "in"} << 0 << "2 skipped as up to date";
    QTest::newRow("dry run") << QStringList{"--dry-run", "in"} << 0 << "2 to convert";
    // A dry run that plans a document which cannot be converted ends with 1.
    QTest::newRow("dry run of a missing file") << QStringList{"--dry-run", "in", "missing.odt"} << 1
                                               << "1 that cannot be converted";
}

void TestConvertBatch::exitStatusWhenNothingIsLeftToConvert()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, says);
    QTemporaryDir work;
    // The folder the "no document in the plan" row names.
    QVERIFY(QDir().mkpath(work.filePath("empty")));
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
    for (const char *name : {"a", "b"}) {
        QVERIFY(writeFile(work.filePath(QStringLiteral("in/%1.odt").arg(name)), "x"));
        QVERIFY(setModified(work.filePath(QStringLiteral("in/%1.odt").arg(name)), earlier));
        QVERIFY(writeFile(work.filePath(QStringLiteral("out/%1.pdf").arg(name)), "%PDF"));
    }
    QProcess program;
    program.setWorkingDirectory(work.path());
    // Relative paths resolve against the temporary folder set as the working directory.
    program.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM),
                  QStringList{"-o", "out", "--report", "report.jsonl"} + options);
    QVERIFY(program.waitForFinished(60000));
    // Both streams are joined, since the expected text may appear on either.
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(out.contains(says), qPrintable(out));
    // Nothing was converted: the PDFs are the stand-ins written above.
    QFile pdf(work.filePath("out/a.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(pdf.readAll(), QByteArray("%PDF"));
}

// Every kind of entry that cannot be converted, found by a walk and named on the command
// line: a failure with the system's own reason, at once (a named pipe is never opened).
void TestConvertBatch::entriesThatCannotBeReadFailWithTheSystemsReason_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("named");

    // found is the problem expected when the entry turns up while walking the folder, named when
    // it is given on the command line. Empty means no problem is recorded for it.
    QTest::newRow("link in a loop") << "loop" << "!Too many levels of symbolic links"
                                    << "!Too many levels of symbolic links";
    QTest::newRow("link to nothing") << "dangling" << "!No such file or directory" << "!No such file or directory";
    QTest::newRow("named pipe") << "fifo" << "!not a regular file" << "!not a regular file";
    QTest::newRow("socket") << "socket" << "!not a regular file" << "!not a regular file";
    QTest::newRow("device") << "device" << "!not a regular file" << "!not a regular file";
    QTest::newRow("name not UTF-8") << "latin1" << "!Its name is not valid UTF-8" << "!Its name is not valid UTF-8";
    // Walked once, without a failure; named, it is the folder itself.
    QTest::newRow("folder reached again through a link") << "again" << "" << "";
    // Walking finds nothing extra, but naming a missing path is a failure.
    QTest::newRow("nothing there") << "missing" << "" << "!No such file or folder.";
}

void TestConvertBatch::entriesThatCannotBeReadFailWithTheSystemsReason()
{
    QFETCH(QString, kind);
    QFETCH(QString, found);
    QFETCH(QString, named);
    QTemporaryDir work;
    const QString in = work.filePath("in");
    QVERIFY(writeFile(in + "/good.odt", "x"));
    QString entry = in + "/entry.odt";
    // A link that points to itself.
    if (kind == "loop")
        QVERIFY(QFile::link(entry, entry));
    else if (kind == "dangling")
        QVERIFY(QFile::link(work.filePath("gone.odt"), entry));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
    else if (kind == "socket")
        QVERIFY(makeSocketFile(entry));
    else if (kind == "device")
        QVERIFY(QFile::link("/dev/null", entry));
    // Made only for the name-not-UTF-8 row, and unlinked when the test ends.
    std::optional<RawNamedFile> latin1;
    if (kind == "latin1") {
        entry = filenames::fromBytes(QFile::encodeName(in) + "/caf\xe9.odt");
        latin1.emplace(filenames::toBytes(entry));
        QVERIFY(latin1->made());
    } else if (kind == "again") {
        entry = in + "/again";
        QVERIFY(QFile::link(in, entry));
    }

    // Every row is checked twice: once by walking "in", once by naming the entry.
    for (const bool walked : {true, false}) {
        const Parsed<CommandLine> commandLine = parse({"-o", work.filePath("out"), walked ? in : entry});
        QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
        const QList<Document> documents = planDocuments(*commandLine->options).documents;
        const QString expected = walked ? found : named;
        QString got;
        for (const Document &document : documents) {
            // got stays empty when no planned document has the entry as its source.
            if (document.source == entry)
                got = document.problem.isEmpty() ? QString() : QLatin1Char('!') + document.problem;
            // A folder that cannot be listed or a link that leads nowhere has no target.
            if (!document.problem.isEmpty() && (kind == "loop" || kind == "dangling"))
                QVERIFY(document.target.isEmpty());
        }
        QVERIFY2(expected.isEmpty() ? got.isEmpty() : got.startsWith(expected),
                 qPrintable(QStringLiteral("%1: %2").arg(walked ? "walked" : "named", got)));
        // The good document is planned once while walking, even when a link leads back into the
        // folder.
        if (walked)
            QCOMPARE(std::count_if(documents.cbegin(), documents.cend(),
                                   [&](const Document &document) { return document.source == in + "/good.odt"; }),
                     1);
    }
}

// Files and folders that the ordinary user may not read: each a failure in the count,
// the folder once (in one part only, when sharded), and exit status 1.
void TestConvertBatch::unreadableFilesAndFoldersFailForTheOrdinaryUser()
{
    // Runs the program as the unprivileged account. Root would read everything, so the test would
    // show nothing.
    const QStringList launcher = asOrdinaryUser();
    if (launcher.isEmpty())
        QSKIP("Needs root and the ordinary user 'tester' who may run the build");
    QTemporaryDir work;
    const QString in = work.filePath("in");
    QVERIFY(writeFile(in + "/readable.odt", "x"));
    QVERIFY(writeFile(in + "/secret.odt", "x"));
    QVERIFY(writeFile(in + "/closed/inside.odt", "x"));
    // The work folder becomes rwx for its owner and r-x for others, so the account can reach "in"
    // below it.
    QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadOther | QFile::ExeOther));
    // Write-only for its owner, so the account cannot read it.
    QVERIFY(QFile::setPermissions(in + "/secret.odt", QFile::WriteOwner));
    // Owner access only, so the account cannot list the folder.
    QVERIFY(QFile::setPermissions(in + "/closed", QFile::ExeOwner | QFile::WriteOwner | QFile::ReadOwner));

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const ProgramRun whole = runProgram(work.path(), {"--dry-run", "--next-to-source", "in"}, environment, launcher);
    QCOMPARE(whole.status, 1);
    const QString listed = QString::fromUtf8(whole.out);
    QVERIFY2(listed.contains(QStringLiteral("fail    %1/secret.odt: Permission denied").arg(in)), qPrintable(listed));
    QVERIFY2(listed.contains(QStringLiteral("fail    %1/closed: Permission denied").arg(in)), qPrintable(listed));
    QVERIFY2(listed.contains(QStringLiteral("convert %1/readable.odt").arg(in)), qPrintable(listed));
    // The readable file, the secret file and the closed folder make three documents in the plan.
    // Two of them fail, so the status is 1.
    QVERIFY2(listed.contains("3 documents in the plan"), qPrintable(listed));

    int folderNamed = 0;
    for (const char *part : {"1/2", "2/2"}) {
        const ProgramRun share =
            runProgram(work.path(), {"--dry-run", "--shard", part, "--next-to-source", "in"}, environment, launcher);
        // The folder's failure must appear in exactly one of the two shares.
        folderNamed += QString::fromUtf8(share.out).count(in + "/closed:");
    }
    QCOMPARE(folderNamed, 1);
}

// Bytes that are not UTF-8 survive the program's arguments, its lines and the report's
// retry list; the report stays JSON.
void TestConvertBatch::namesThatAreNotUtf8KeepTheirBytes()
{
    // A name whose bytes are not valid UTF-8 must round-trip through fromBytes and toBytes.
    // escapedForLine shows such bytes as \x and two hex digits.
    const QByteArray bytes = "/in/caf\xe9 \xff\xfe.odt";
    const QString name = filenames::fromBytes(bytes);
    QVERIFY(!filenames::isUtf8(name));
    QCOMPARE(filenames::toBytes(name), bytes);
    QCOMPARE(escapedForLine(name), QStringLiteral("/in/caf\\xe9 \\xff\\xfe.odt"));
    const char *argv[] = {"scrivolt-convert", bytes.constData()};
    // The argument list built from argv keeps the same bytes.
    QCOMPARE(filenames::toBytes(filenames::arguments(2, argv).at(1)), bytes);
    // Characters beyond U+FFFF are UTF-8 too, though one half of them looks like a stand-in.
    const QByteArray beyond = "/in/\xf0\x90\x82\x80\xf0\x9f\x98\x80.odt"; // U+10080, U+1F600
    QVERIFY(filenames::isUtf8(filenames::fromBytes(beyond)));
    QCOMPARE(filenames::toBytes(filenames::fromBytes(beyond)), beyond);

    QTemporaryDir work;
    const QByteArray real = QFile::encodeName(work.path()) + "/caf\xe9.odt";
    // The raw-named file exists so pathsOfList can map the report's name back to it.
    const RawNamedFile file(real);
    QVERIFY(file.made());
    const QString path = work.filePath("report.jsonl");
    {
        RunReport report(path, Shard());
        // A single document line, written for the raw name.
        report.document(filenames::fromBytes(real), QString(), RunReport::Status::Failed, "reason", 0);
    }
    const QList<QJsonObject> lines = reportLines(path);
    QCOMPARE(lines.size(), 1);
    const QString reported = lines.first().value("source").toString();
    // The report carries the name as valid JSON text, with the character the test expects in place
    // of the byte.
    QVERIFY(reported.endsWith(QStringLiteral("/caf") + QChar(0xEFE9) + QStringLiteral(".odt")));
    // The retry list, as jq writes it from the report: the name it stands for, when that exists.
    QCOMPARE(filenames::toBytes(pathsOfList(reported.toUtf8() + '\0', true).value(0)), real);
    const QString literal = work.filePath(QStringLiteral("x") + QChar(0xEFE9) + QStringLiteral(".odt"));
    QVERIFY(writeFile(literal, "x"));
    // A file whose name really contains that character is kept as it is.
    QCOMPARE(pathsOfList(literal.toUtf8(), false).value(0), literal);
}

// A dry run prints each planned pair with absolute paths. It must create nothing: no output
// folder, no report, no cache folder, and nothing in the temporary folder.
void TestConvertBatch::dryRunMakesNothing()
{
    QTemporaryDir work;
    QVERIFY(writeFile(work.filePath("in/a.odt"), "x"));
    QVERIFY(QDir().mkpath(work.filePath("tmp")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The temporary folder and the cache point inside the work folder, so anything the run made
    // there would show in the checks below.
    environment.insert("TMPDIR", work.filePath("tmp"));
    environment.insert("XDG_CACHE_HOME", work.filePath("cache"));
    const ProgramRun run = runProgram(work.path(), {"--dry-run", "-o", "out/deeper", "--report", "report.jsonl", "in"},
                                      environment);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains("convert " + QFile::encodeName(work.filePath("in/a.odt")) + " -> "
                              + QFile::encodeName(work.filePath("out/deeper/a.pdf"))),
             run.out.constData());
    // Only the input folder and the empty temporary folder remain.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"in", "tmp"}));
    QCOMPARE(QDir(work.filePath("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// --report -: standard output carries the JSON lines and nothing else; the lines for people
// go to standard error.
void TestConvertBatch::reportOnStandardOutputIsTheJsonAlone()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("tmp")));
    // A named pipe, which must fail as not a regular file without ever being opened.
    QCOMPARE(::mkfifo(QFile::encodeName(work.filePath("pipe.odt")).constData(), 0600), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", work.filePath("tmp"));
    const ProgramRun run = runProgram(work.path(), {"-o", "out", "--report", "-", "missing.odt", "pipe.odt"},
                                      environment);
    QCOMPARE(run.status, 1);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // Two document lines and the summary, each of which must parse as JSON.
    QCOMPARE(lines.size(), 3);
    QStringList reasons;
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        reasons << object.value("reason").toString();
    }
    // The summary line has no reason, which shows as empty text.
    QCOMPARE(reasons, QStringList({"No such file or folder.", "not a regular file", QString()}));
    QVERIFY2(run.err.contains("0 of 2 documents converted, 2 failed"), run.err.constData());
    // "-" means standard output and not a file of that name.
    QVERIFY(!QFileInfo::exists(work.filePath("-")));
}

void TestConvertBatch::gluedShortOptionsStillWork()
{
    QTemporaryDir work;
    const QString folder = work.filePath("glued");
    // -o and -j take their values glued to the option letter.
    const Parsed<CommandLine> commandLine = parse({"-o" + folder, "-j1", "-v", "--dry-run", "a.odt"});
    QVERIFY2(commandLine && commandLine->options, qPrintable(commandLine.error()));
    QCOMPARE(commandLine->options->outputFolder, folder);
    QCOMPARE(commandLine->options->jobs, 1);
    QVERIFY(commandLine->options->verbose);
    // A dry run does not make the folder.
    QVERIFY(!QFileInfo::exists(folder));
}

// Each option that --help lists has an entry of its own in the manual page, and the page
// lists none that the program does not know.
void TestConvertBatch::everyOptionOfTheHelpHasItsManPageEntry()
{
    // --help gives the help text and no options to run with.
    const Parsed<CommandLine> help = parse({"--help"});
    QVERIFY(help && !help->options);
    // Matches option lines that start with white space, an optional short form such as "-o, ", and
    // then the long name.
    static const QRegularExpression helpOption(QStringLiteral("^\\s+(?:-\\w, )?--([a-z-]+)"),
                                               QRegularExpression::MultilineOption);
    QSet<QString> inHelp;
    for (auto match = helpOption.globalMatch(help->text); match.hasNext();)
        inHelp.insert(match.next().captured(1));
    // help-all is left out of the comparison.
    inHelp.remove("help-all");

    QFile page(QStringLiteral(SCRIVOLT_CONVERT_MAN_PAGE_SOURCE));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // An entry: a .TP line, then the line that names the option.
    const QStringList lines = QString::fromUtf8(page.readAll()).split('\n');
    // roff writes each dash as a backslash followed by a dash. The pattern takes the escaped
    // leading dashes and the name, and the backslashes are removed afterwards.
    static const QRegularExpression entryOption(QStringLiteral("\\\\-\\\\-((?:[a-z]|\\\\-)+)"));
    QSet<QString> inPage;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == QLatin1String(".TP")) {
            const QRegularExpressionMatch match = entryOption.match(lines.at(i + 1));
            if (match.hasMatch())
                inPage.insert(match.captured(1).remove(QStringLiteral("\\")));
        }
    QCOMPARE(inPage, inHelp);
}

// Runs the tests with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestConvertBatch)
#include "tst_convert_batch.moc"
