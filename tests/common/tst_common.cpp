/*
 * Qt Test cases for the shared helpers. They cover path splitting and separator clean-up, error
 * reports and the Procedure wrapper that reports a failed step and carries on, settings stored as
 * text with a session-only fallback, the system's reasons for refusing a folder, placing a staged
 * file so it ends up as a copy would, home, desktop and application folders, prompts with no front
 * end, and shutdown hooks. initTestCase switches QStandardPaths to test mode once, and init
 * empties the product's QSettings store before every test function, so each test starts with every
 * key absent. A ScriptedPrompts object, while it lives, collects the messages the code under test
 * shows, so tests can read them back. Tests that need a mounted file system, another group or
 * access lists skip themselves when the machine does not allow it.
 */
#include "common/app_paths.h"
#include "common/error_report.h"
#include "common/file_io.h"
#include "common/folder_access.h"
#include "common/path_helpers.h"
#include "common/product.h"
#include "common/prompts.h"
#include "common/settings.h"
#include "common/shell.h"
#include "support/scoped_tmpfs.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Each private slot is one test function. QtTest calls a slot's _data partner first and then runs
// the slot once per row, with QFETCH reading that row's columns.
class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test function.
    void initTestCase();
    // Runs before every test function, including once for each data row's run.
    void init();
    void stripExtension_data();
    void stripExtension();
    void splitPaths_data();
    void splitPaths();
    void normalizeSeparators_data();
    void normalizeSeparators();
    void isFolder();

    void errorReportShowsLocationLineAndAddress();
    void failedStepReportsAndTheProcedureGoesOn();
    void failedTestEntersTheGuardedBranch();
    void failedLoopHeadEntersTheBody();

    void absentKeyReadsAsDefaultText_data();
    void absentKeyReadsAsDefaultText();
    void storedEmptyTextWinsOverDefault();
    void optionPairRoundTrip();
    void toBoolean_data();
    void toBoolean();
    void unwritableStoreIsAFailure();
    void unwritableStoreKeepsChoicesForTheSession_data();
    void unwritableStoreKeepsChoicesForTheSession();

    void folderRefusalInTheSystemsWords();
    void placedFileIsWhatACopyWouldBe_data();
    void placedFileIsWhatACopyWouldBe();
    void homeComesFromTheAccountEntry();

    void desktopFolderEndsWithOneSeparator();
    void pathExists();
    void supportFilesLiveInTheApplicationFolder();

    void promptsWithoutWindowAnswerCarefully();
    void shutdownHooksOfWorkUnderWay();
};

void TestCommon::initTestCase()
{
    // In test mode QStandardPaths answers with test locations instead of the user's own, so
    // anything the tests write through those locations stays away from real user data.
    QStandardPaths::setTestModeEnabled(true);
}

void TestCommon::init()
{
    // Empties the store the settings helpers read from, so defaults apply in every test. The
    // temporary QSettings is destroyed at the end of the statement, which writes the cleared state
    // out.
    QSettings(common::product::kOrganisation, common::product::kName).clear();
}

// The rows show the rule: everything from the last dot in the whole path is cut, even when that
// dot sits in a folder name ("C:\my.docs\readme" gives "C:\my"), so separators play no part. A dot
// at position 0 is kept.
void TestCommon::stripExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two dots") << "C:\\Docs\\a.b.odt" << "C:\\Docs\\a.b";
    QTest::newRow("no dot") << "C:\\Docs\\readme" << "C:\\Docs\\readme";
    QTest::newRow("dot in folder") << "C:\\my.docs\\readme" << "C:\\my";
    // The only dot is at index 0, so nothing is cut and ".odt" comes back whole.
    QTest::newRow("leading dot only") << ".odt" << ".odt";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("posix") << "/home/u/Report.final.odt" << "/home/u/Report.final";
    QTest::newRow("posix dot in folder") << "/my.docs/readme" << "/my";
}

// Runs once per row of stripExtension_data.
void TestCommon::stripExtension()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(common::paths::stripExtension(path), expected);
}

// fileNameOf gives what follows the last given separator, and folderOf gives everything up to and
// including it. With no separator the whole path is the file name and the folder is empty.
void TestCommon::splitPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("folder");
    const QChar win('\\');
    const QChar posix('/');
    QTest::newRow("windows file") << "C:\\Docs\\a.odt" << win << "a.odt" << "C:\\Docs\\";
    QTest::newRow("windows bare name") << "a.odt" << win << "a.odt" << "";
    QTest::newRow("windows folder") << "C:\\Docs\\" << win << "" << "C:\\Docs\\";
    // Only the last separator counts, so the UNC prefix's two leading backslashes stay in the
    // folder part.
    QTest::newRow("unc") << "\\\\server\\share\\a.odt" << win << "a.odt" << "\\\\server\\share\\";
    // With the backslash as separator, a slash is an ordinary character, so the whole path is one
    // file name.
    QTest::newRow("slash is no windows separator") << "C:/Docs/a.odt" << win << "C:/Docs/a.odt" << "";
    QTest::newRow("posix file") << "/home/u/a.odt" << posix << "a.odt" << "/home/u/";
    // The root separator belongs to the folder, so the folder is "/" and not empty.
    QTest::newRow("posix root file") << "/a.odt" << posix << "a.odt" << "/";
    QTest::newRow("posix folder") << "/home/u/" << posix << "" << "/home/u/";
}

void TestCommon::splitPaths()
{
    QFETCH(QString, path);
    QFETCH(QChar, separator);
    QFETCH(QString, fileName);
    QFETCH(QString, folder);
    QCOMPARE(common::paths::fileNameOf(path, separator), fileName);
    QCOMPARE(common::paths::folderOf(path, separator), folder);
    // Joined directly, the two parts give the path back.
    if (path.contains(separator))
        QCOMPARE(common::paths::folderOf(path, separator) + common::paths::fileNameOf(path, separator), path);
}

// Windows rows: doubled separators become one in a single pass, so four backslashes in a row end
// as two, not one. A path that starts with a single backslash gets a second one, the UNC form, and
// one that already starts with two keeps them. POSIX rows: a run also loses half in one pass
// (three slashes give two), but a leading run ends as a single slash.
void TestCommon::normalizeSeparators_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");
    const QChar win('\\');
    const QChar posix('/');
    QTest::newRow("win doubled") << "C:\\Out\\\\a.pdf" << win << "C:\\Out\\a.pdf";
    QTest::newRow("win tripled collapses once") << "C:\\a\\\\\\\\b" << win << "C:\\a\\\\b";
    QTest::newRow("win unc doubled") << "\\\\server\\share\\\\a.pdf" << win << "\\\\server\\share\\a.pdf";
    // One leading backslash becomes two, so the result starts like a UNC path.
    QTest::newRow("win one leading") << "\\dir\\x" << win << "\\\\dir\\x";
    QTest::newRow("win four only") << "\\\\\\\\" << win << "\\\\";
    QTest::newRow("win single") << "\\" << win << "\\\\";
    QTest::newRow("win empty") << "" << win << "";
    QTest::newRow("win root join") << "C:\\\\docs\\a.odt" << win << "C:\\docs\\a.odt";
    QTest::newRow("posix doubled") << "/out//a.pdf" << posix << "/out/a.pdf";
    QTest::newRow("posix tripled collapses once") << "/a///b" << posix << "/a//b";
    // Four leading slashes end as one, unlike inside the path, where the tripled row keeps two.
    QTest::newRow("posix leading run") << "////home/u" << posix << "/home/u";
    QTest::newRow("posix root join") << "//a.odt" << posix << "/a.odt";
    QTest::newRow("posix single") << "/" << posix << "/";
    QTest::newRow("posix relative") << "a//b" << posix << "a/b";
    QTest::newRow("posix empty") << "" << posix << "";
}

void TestCommon::normalizeSeparators()
{
    QFETCH(QString, path);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);
    QCOMPARE(common::paths::normalizeSeparators(path, separator), expected);
}

// isFolder answers with three states. true is a folder, with or without a trailing slash. false is
// something that exists but is no folder. std::nullopt means nothing is there or the path is
// empty, so a missing path is told apart from a file.
void TestCommon::isFolder()
{
    QTemporaryDir dir;
    // An empty file is created so there is an existing non-folder path. QTemporaryDir deletes it
    // together with the folder when the test ends.
    QFile file(dir.filePath(QStringLiteral("a.odt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QCOMPARE(common::paths::isFolder(dir.path()), std::optional<bool>(true));
    QCOMPARE(common::paths::isFolder(dir.path() + QLatin1Char('/')), std::optional<bool>(true));
    QCOMPARE(common::paths::isFolder(file.fileName()), std::optional<bool>(false));
    QCOMPARE(common::paths::isFolder(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    QCOMPARE(common::paths::isFolder(QString()), std::nullopt);
}

void TestCommon::errorReportShowsLocationLineAndAddress()
{
    // Lives for the whole test, so the one message showErrorReport shows is collected here rather
    // than shown.
    ScriptedPrompts prompts;
    common::showErrorReport(nullptr, QStringLiteral("Object variable not set"),
                            QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton2_Click "), 126);

    QCOMPARE(prompts.messages().size(), 1);
    const common::MessageRequest shown = prompts.messages().first();
    QCOMPARE(shown.title, QStringLiteral("Application Error"));
    QCOMPARE(shown.icon, common::MessageRequest::Icon::Warning);
    QCOMPARE(shown.buttons, common::MessageRequest::Buttons::Ok);
    QCOMPARE(shown.text,
             QStringLiteral("Object variable not set\r\nin Vellumrun2021/08/31.Form1.PushButton2_Click at line 126"
                            "\r\rPlease email screenshot of this message to ")
                 + common::product::kSupportEmail);
}

// Each step runs in order. An exception from a step, whether common::Failure or
// std::runtime_error, becomes one message that names that step's line number and the Procedure's
// location, and the next step still runs. So the steps at 100 and 106 both ran.
void TestCommon::failedStepReportsAndTheProcedureGoesOn()
{
    ScriptedPrompts prompts;
    common::Procedure procedure(QStringLiteral("in Here "));
    QStringList ran;
    procedure.step(100, [&] { ran << "100"; });
    procedure.step(102, [&] { throw common::Failure(QStringLiteral("first")); });
    procedure.step(104, [&] { throw std::runtime_error("second"); });
    procedure.step(106, [&] { ran << "106"; });

    QCOMPARE(ran, QStringList({"100", "106"}));
    QCOMPARE(prompts.messageTexts().size(), 2);
    QVERIFY(prompts.messageTexts().at(0).startsWith("first\r\nin Here at line 102\r\r"));
    QVERIFY(prompts.messageTexts().at(1).startsWith("second\r\nin Here at line 104\r\r"));
}

// When the condition itself throws, test() reports the failure with its line number and answers
// true, so the guarded branch runs. A condition that simply returns false gives false and shows no
// message.
void TestCommon::failedTestEntersTheGuardedBranch()
{
    ScriptedPrompts prompts;
    common::Procedure procedure(QStringLiteral("in Here "));
    bool branchRan = false;
    if (procedure.test(142, []() -> bool { throw common::Failure(QStringLiteral("cannot tell")); }))
        branchRan = true;
    QVERIFY(branchRan);
    QVERIFY(!procedure.test(144, [] { return false; }));
    QCOMPARE(prompts.messageTexts().size(), 1);
    QVERIFY(prompts.messageTexts().first().contains("at line 142"));
}

// value(line, producer, fallback) reports the exception and returns the fallback. Here that is 1,
// so the loop from 1 to limit runs its body exactly once.
void TestCommon::failedLoopHeadEntersTheBody()
{
    ScriptedPrompts prompts;
    common::Procedure procedure(QStringLiteral("in Here "));
    // The loop limit cannot be read: the body still runs, once.
    const int limit = procedure.value(
        108, []() -> int { throw common::Failure(QStringLiteral("no count")); }, 1);
    int bodies = 0;
    for (int i = 1; i <= limit; ++i)
        ++bodies;
    QCOMPARE(bodies, 1);
    QVERIFY(prompts.messageTexts().first().contains("at line 108"));
}

// Each default is turned into text when the key is absent: numbers as their digits, booleans as
// "True" or "False" with a capital letter, and an empty QString as empty text.
void TestCommon::absentKeyReadsAsDefaultText_data()
{
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QString>("expected");
    QTest::newRow("number one") << QVariant(1) << "1";
    QTest::newRow("number zero") << QVariant(0) << "0";
    QTest::newRow("boolean false") << QVariant(false) << "False";
    QTest::newRow("boolean true") << QVariant(true) << "True";
    QTest::newRow("text") << QVariant(QStringLiteral("odt")) << "odt";
    QTest::newRow("empty text") << QVariant(QString()) << "";
}

// init has emptied the store, so kExtension is absent and read() falls back to the row's default.
void TestCommon::absentKeyReadsAsDefaultText()
{
    QFETCH(QVariant, defaultValue);
    QFETCH(QString, expected);
    QCOMPARE(common::settings::read(common::settings::kExtension, defaultValue), expected);
}

// A stored empty string counts as present, so read() returns it and not the default. An absent key
// and an empty value are kept apart.
void TestCommon::storedEmptyTextWinsOverDefault()
{
    common::settings::write(common::settings::kOutputFolder, QString());
    QCOMPARE(common::settings::read(common::settings::kOutputFolder, QStringLiteral("/home/u/Desktop/")), QString());
    common::settings::write(common::settings::kOutputFolder, QStringLiteral("/out/"));
    QCOMPARE(common::settings::read(common::settings::kOutputFolder, QStringLiteral("/home/u/Desktop/")),
             QStringLiteral("/out/"));
}

// The two save choices are stored as text ("True" or "False" from toText) and turned back into
// booleans with toBoolean. The defaults 1 and 0 read as "1" and "0", which also convert.
void TestCommon::optionPairRoundTrip()
{
    // Defaults: the first option selected, the second not.
    QVERIFY(common::settings::toBoolean(common::settings::read(common::settings::kSaveToFolder, 1)));
    QVERIFY(!common::settings::toBoolean(common::settings::read(common::settings::kSaveBesideOriginal, 0)));

    common::settings::write(common::settings::kSaveToFolder, common::settings::toText(false));
    common::settings::write(common::settings::kSaveBesideOriginal, common::settings::toText(true));
    QCOMPARE(common::settings::read(common::settings::kSaveToFolder, 1), QStringLiteral("False"));
    QCOMPARE(common::settings::read(common::settings::kSaveBesideOriginal, 0), QStringLiteral("True"));
    QVERIFY(!common::settings::toBoolean(common::settings::read(common::settings::kSaveToFolder, 1)));
    QVERIFY(common::settings::toBoolean(common::settings::read(common::settings::kSaveBesideOriginal, 0)));
}

// Accepted: "True" and "False", lower-case "true", and numbers, where 0 is false and 1 and -1 are
// true. Any other word, and empty text, make toBoolean throw common::Failure.
void TestCommon::toBoolean_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("expected");
    QTest::newRow("True") << "True" << true << true;
    QTest::newRow("False") << "False" << true << false;
    QTest::newRow("lower case") << "true" << true << true;
    QTest::newRow("one") << "1" << true << true;
    QTest::newRow("zero") << "0" << true << false;
    QTest::newRow("minus one") << "-1" << true << true;
    QTest::newRow("word") << "maybe" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestCommon::toBoolean()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, expected);
    // Invalid rows expect the throw and end there, since there is no value to compare.
    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(common::Failure, common::settings::toBoolean(text));
        return;
    }
    QCOMPARE(common::settings::toBoolean(text), expected);
}

// The write must throw rather than lose the choice without a word. The settings file is found
// through a QSettings with the same organisation and name as the helpers use.
void TestCommon::unwritableStoreIsAFailure()
{
    const QString file = QSettings(common::product::kOrganisation, common::product::kName).fileName();
    QFileInfo info(file);
    // Makes the folder the settings file lives in, so the mkdir below can put a folder at the
    // file's own path.
    QDir().mkpath(info.path());
    // A folder where the settings file should be: the write cannot succeed.
    QFile::remove(file);
    // A folder now takes the place of the settings file.
    QVERIFY(QDir().mkdir(file));
    QVERIFY_THROWS_EXCEPTION(common::Failure,
                             common::settings::write(common::settings::kOutputFolder, QStringLiteral("/x/")));
    // Removes the blocking folder so later tests can write the store again.
    QVERIFY(QDir().rmdir(file));
}

// Two ways to make the store unwritable, each with the errno whose strerror text the fallback must
// report. A folder at the file's own path gives EISDIR. A plain file where the containing folder
// should be gives ENOTDIR.
void TestCommon::unwritableStoreKeepsChoicesForTheSession_data()
{
    QTest::addColumn<bool>("fileWhereTheFolderGoes");
    QTest::addColumn<int>("error");
    QTest::newRow("folder where the file goes") << false << EISDIR;
    QTest::newRow("file where the folder goes") << true << ENOTDIR;
}

void TestCommon::unwritableStoreKeepsChoicesForTheSession()
{
    QFETCH(bool, fileWhereTheFolderGoes);
    QFETCH(int, error);
    // storeFileName is the file the settings are kept in, and folder is the folder that holds it.
    const QString file = common::settings::storeFileName();
    const QString folder = QFileInfo(file).absolutePath();
    // Every row starts with no store folder at all.
    QDir(folder).removeRecursively();
    if (fileWhereTheFolderGoes) {
        // Only the parent of the store folder is made, so a plain file can take the store folder's
        // own name.
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QFile plain(folder);
        // Opening for writing creates the empty file. It is closed when plain goes out of scope at
        // the end of the branch.
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        // mkpath on the file's path makes a folder where the file should be, along with its
        // parents.
        QVERIFY(QDir().mkpath(file));
    }
    // Runs on every exit, including an early return from a failed QCOMPARE. It removes whichever
    // obstacle was made and calls keepForSessionIfUnwritable again, so the settings go back to the
    // file store for the tests that follow.
    const auto restore = qScopeGuard([&] {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        common::settings::keepForSessionIfUnwritable();
    });

    // The call returns the system's reason text when the store cannot be written. From then on,
    // writes and reads are kept in memory for the session instead of failing.
    QCOMPARE(common::settings::keepForSessionIfUnwritable(), QString::fromLocal8Bit(std::strerror(error)));
    // Written without a failure, read back, and nothing put on disk meanwhile.
    common::settings::write(common::settings::kOutputFolder, QStringLiteral("/session/"));
    common::settings::write(common::settings::kSaveBesideOriginal, QStringLiteral("True"));
    QCOMPARE(common::settings::read(common::settings::kOutputFolder, QStringLiteral("/default/")),
             QStringLiteral("/session/"));
    QCOMPARE(common::settings::read(common::settings::kSaveBesideOriginal, 0), QStringLiteral("True"));
    // Nothing was written to disk while choices were kept for the session.
    QCOMPARE(QFileInfo(file).isFile(), false);

    // A later start with a store that can be written keeps choices in the file again.
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    // With the obstacle gone, the call returns empty text and the settings go back to the file.
    // What was kept for the session is dropped, so read() gives the default again.
    QCOMPARE(common::settings::keepForSessionIfUnwritable(), QString());
    QCOMPARE(common::settings::read(common::settings::kOutputFolder, QStringLiteral("/default/")),
             QStringLiteral("/default/"));
    common::settings::write(common::settings::kOutputFolder, QStringLiteral("/kept/"));
    // A plain QSettings on the same store shows that the write reached the file and not just
    // memory.
    QCOMPARE(QSettings(common::product::kOrganisation, common::product::kName)
                 .value(common::settings::kOutputFolder)
                 .toString(),
             QStringLiteral("/kept/"));
}

// whyNoNewFile and whyNotWritable return empty text when the operation can go ahead, and otherwise
// the system's strerror text for the refusal. A file below folders that do not exist yet is not
// refused.
void TestCommon::folderRefusalInTheSystemsWords()
{
    // The same locale-dependent text the code under test is expected to give for an errno.
    const auto words = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(common::folderaccess::whyNoNewFile(dir.path(), 1), QString());
    QCOMPARE(common::folderaccess::whyNoNewFile(dir.filePath(QStringLiteral("missing")), 1), words(ENOENT));
    QCOMPARE(common::folderaccess::whyNotWritable(dir.filePath(QStringLiteral("missing/deeper/file"))), QString());

    const QString mounted = dir.filePath(QStringLiteral("mount"));
    // A small file system is mounted on the given path for as long as disk lives. It is unmounted
    // when the test ends.
    ScopedTmpfs disk(mounted, "256k");
    if (!disk.mounted())
        QSKIP("A small file system can be mounted only by the superuser");
    QCOMPARE(common::folderaccess::whyNoNewFile(mounted, 1), QString());
    // Fills the small file system so no room is left for a new file.
    QVERIFY(disk.fill());
    QCOMPARE(common::folderaccess::whyNoNewFile(mounted, 1), words(ENOSPC));
    // Space is no question for a file that is only opened.
    QCOMPARE(common::folderaccess::whyNotWritable(mounted + QStringLiteral("/filler")), QString());
    // From now on the checks report EROFS: for a new file in the mount, for opening an existing
    // file, and for a path below a folder that does not exist.
    QVERIFY(disk.makeReadOnly());
    QCOMPARE(common::folderaccess::whyNoNewFile(mounted, 1), words(EROFS));
    QCOMPARE(common::folderaccess::whyNotWritable(mounted + QStringLiteral("/filler")), words(EROFS));
    QCOMPARE(common::folderaccess::whyNotWritable(mounted + QStringLiteral("/new/file")), words(EROFS));
}

// The places placeFile is checked against. Each needs its own setup in
// placedFileIsWhatACopyWouldBe.
enum class PlaceInto {
    PlainFolder,
    FileWithSecondName,
    SetgidFolderOfAnotherGroup,
    FolderWithDefaultAccessList,
    OtherFileSystem
};
// Registers the enum with the meta-type system so it can be used as a QTest column type.
Q_DECLARE_METATYPE(PlaceInto)

void TestCommon::placedFileIsWhatACopyWouldBe_data()
{
    QTest::addColumn<PlaceInto>("into");
    QTest::addColumn<bool>("moved");
    QTest::newRow("plain folder: moved") << PlaceInto::PlainFolder << true;
    QTest::newRow("file with a second name: copied") << PlaceInto::FileWithSecondName << false;
    QTest::newRow("setgid folder of another group: copied") << PlaceInto::SetgidFolderOfAnotherGroup << false;
    QTest::newRow("folder with a default access list: copied") << PlaceInto::FolderWithDefaultAccessList << false;
    QTest::newRow("other file system: copied") << PlaceInto::OtherFileSystem << false;
}

// A staged file is first copied into the folder with copyFile, to learn which mode bits and group
// a fresh copy gets there. placeFile must then give the placed file those same bits and that
// group, keep its bytes, and move or copy as the row says. Whether it moved is judged by the inode
// and device number, and by whether the source is gone.
void TestCommon::placedFileIsWhatACopyWouldBe()
{
    QFETCH(PlaceInto, into);
    QFETCH(bool, moved);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("staged.pdf"));
    const QByteArray content("%PDF-1.7 the office's bytes");
    {
        QFile file(from);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    QString folder = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    std::optional<ScopedTmpfs> disk;
    // The group new files are expected to get. Only the setgid row changes it.
    gid_t folderGroup = ::getegid();
    switch (into) {
    case PlaceInto::PlainFolder:
        break;
    case PlaceInto::FileWithSecondName:
        // A second hard link named "other" raises the staged file's link count to two.
        QVERIFY(::link(QFile::encodeName(from).constData(), QFile::encodeName(dir.filePath("other")).constData()) == 0);
        break;
    case PlaceInto::SetgidFolderOfAnotherGroup: {
        // Any group but ours that we may give a folder: the superuser's choice, or one of ours.
        std::vector<gid_t> groups(std::size_t(std::max(0, ::getgroups(0, nullptr))));
        // The second call fills the list, and the resize keeps only as many entries as that call
        // reported.
        groups.resize(std::size_t(std::max(0, ::getgroups(int(groups.size()), groups.data()))));
        // For the superuser, group 1 is added as a group it may give to a folder. For other users
        // their own effective group is added, which the search below skips, so only their
        // supplementary groups can be chosen.
        groups.push_back(::geteuid() == 0 ? gid_t(1) : ::getegid());
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t group) { return group != ::getegid(); });
        // A uid of -1 leaves the owner unchanged and changes only the group. A refused chown skips
        // the row.
        if (other == groups.end() || ::chown(folderName.constData(), uid_t(-1), *other) != 0)
            QSKIP("No other group to give a folder");
        // 02775 is rwxrwxr-x plus the setgid bit, so new entries in the folder take the folder's
        // group rather than the creator's.
        QVERIFY(::chmod(folderName.constData(), 02775) == 0);
        folderGroup = *other;
        break;
    }
    case PlaceInto::FolderWithDefaultAccessList: {
        // user::rwx, group::rwx, other::rw- as new files' rights, whatever the umask says.
        const quint32 header = 2;
        const struct
        {
            quint16 tag;
            quint16 rights;
            quint32 id;
        } entries[] = {{0x01, 7, 0xFFFFFFFF}, {0x04, 7, 0xFFFFFFFF}, {0x20, 6, 0xFFFFFFFF}};
        QByteArray list(reinterpret_cast<const char *>(&header), sizeof header);
        list.append(reinterpret_cast<const char *>(entries), sizeof entries);
        // Sets the list as the folder's default access list, which new files in it inherit. A file
        // system that refuses it skips the row.
        if (::setxattr(folderName.constData(), "system.posix_acl_default", list.constData(), size_t(list.size()), 0)
            != 0)
            QSKIP("This file system keeps no access lists");
        break;
    }
    case PlaceInto::OtherFileSystem:
        // A 1 MiB file system is mounted over the output folder, so the target is on a different
        // device from the staged file. The mount stays until disk is destroyed at the end of the
        // test.
        disk.emplace(folder, "1m");
        if (!disk->mounted())
            QSKIP("A file system can be mounted only by the superuser");
        break;
    }
    // The target name starts with a dot and ends in .part.
    const QString to = QDir(folder).filePath(QStringLiteral(".target.part"));
    const QByteArray toName = QFile::encodeName(to);
    struct stat before
    { };
    // The source's inode and device are recorded before placing, for the moved-or-copied check.
    QVERIFY(::stat(QFile::encodeName(from).constData(), &before) == 0);
    // The copy's rights, as the folder gives them.
    const QString copied = QDir(folder).filePath(QStringLiteral("copied"));
    // The return value is an error number, 0 on success (placeFile below returns EEXIST the same
    // way). O_EXCL makes the copy fail rather than overwrite an existing file.
    QCOMPARE(common::copyFile(QFile::encodeName(from).constData(), QFile::encodeName(copied).constData(), O_EXCL, 0666),
             0);
    struct stat copy
    { };
    QVERIFY(::stat(QFile::encodeName(copied).constData(), &copy) == 0);

    QCOMPARE(common::placeFile(QFile::encodeName(from).constData(), toName.constData()), 0);
    struct stat placed
    { };
    QVERIFY(::stat(toName.constData(), &placed) == 0);
    // The same inode on the same device means the file was renamed into place, not copied.
    QCOMPARE(placed.st_ino == before.st_ino && placed.st_dev == before.st_dev, moved);
    QCOMPARE(QFileInfo::exists(from), !moved);
    // Masking with 07777 compares the permission bits together with the setuid, setgid and sticky
    // bits.
    QCOMPARE(placed.st_mode & 07777, copy.st_mode & 07777);
    QCOMPARE(placed.st_gid, copy.st_gid);
    QCOMPARE(placed.st_gid, folderGroup);
    QFile result(to);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), content);
    // The default access list must win over the umask: rw for user, group and others.
    if (into == PlaceInto::FolderWithDefaultAccessList)
        QCOMPARE(placed.st_mode & 0777, mode_t(0666));

    // Nothing that is there is replaced, and what was to be placed stays.
    QFile again(dir.filePath(QStringLiteral("again.pdf")));
    QVERIFY(again.open(QIODevice::WriteOnly) && again.write("x") == 1);
    again.close();
    // Placing onto an existing target returns EEXIST and must not replace it. The checks that
    // follow show that both the source and the existing target keep their content.
    QCOMPARE(common::placeFile(QFile::encodeName(again.fileName()).constData(), toName.constData()), EEXIST);
    QVERIFY(again.exists());
    QFile kept(to);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

// takeHomeFromAccount sets HOME from the password entry of the real user id when HOME is unset or
// set to empty, and leaves any other value as it is.
void TestCommon::homeComesFromTheAccountEntry()
{
    const QByteArray before = qgetenv("HOME");
    // Puts the caller's HOME back whatever way the test ends.
    const auto restore = qScopeGuard([&] { qputenv("HOME", before); });
    const passwd *account = ::getpwuid(::getuid());
    // The test needs an account entry with a non-empty home folder to compare against.
    QVERIFY(account && account->pw_dir && *account->pw_dir);

    // Both cases, unset and set to empty, must end with the account's home.
    for (const bool unset : {true, false}) {
        if (unset)
            qunsetenv("HOME");
        else
            qputenv("HOME", QByteArray());
        common::apppaths::takeHomeFromAccount();
        QCOMPARE(qgetenv("HOME"), QByteArray(account->pw_dir));
    }
    // A home that is set stays, whatever the account says.
    qputenv("HOME", "/srv/elsewhere");
    common::apppaths::takeHomeFromAccount();
    QCOMPARE(qgetenv("HOME"), QByteArray("/srv/elsewhere"));
}

// The desktop folder is returned with exactly one trailing '/', contains no NUL character, and
// exists as a folder.
void TestCommon::desktopFolderEndsWithOneSeparator()
{
    const QString desktop = common::apppaths::desktopFolder();
    QVERIFY(desktop.endsWith(QLatin1Char('/')));
    QVERIFY(!desktop.endsWith(QLatin1String("//")));
    QVERIFY(!desktop.contains(QChar(0)));
    QVERIFY(QFileInfo(desktop).isDir());
}

// Only existing paths count: empty text, a name holding a wildcard, and a missing name are all
// false.
void TestCommon::pathExists()
{
    QTemporaryDir dir;
    QVERIFY(common::apppaths::pathExists(dir.path()));
    QVERIFY(!common::apppaths::pathExists(QString()));
    QVERIFY(!common::apppaths::pathExists(dir.filePath(QStringLiteral("*.odt"))));
    QVERIFY(!common::apppaths::pathExists(dir.filePath(QStringLiteral("missing"))));
}

// setApplicationFolder stores the folder without its trailing separator. supportFilePath joins a
// name, or a relative path, with one '/', and root gives "/drag.ico" rather than a doubled slash.
// Empty text goes back to QCoreApplication::applicationDirPath().
void TestCommon::supportFilesLiveInTheApplicationFolder()
{
    common::apppaths::setApplicationFolder(QStringLiteral("/opt/tools/"));
    QCOMPARE(common::apppaths::applicationFolder(), QStringLiteral("/opt/tools"));
    QCOMPARE(common::apppaths::supportFilePath(QStringLiteral("HAND-M.CUR")), QStringLiteral("/opt/tools/HAND-M.CUR"));
    QCOMPARE(common::apppaths::supportFilePath(QStringLiteral("x/o.cjs")), QStringLiteral("/opt/tools/x/o.cjs"));
    common::apppaths::setApplicationFolder(QStringLiteral("/"));
    QCOMPARE(common::apppaths::supportFilePath(QStringLiteral("drag.ico")), QStringLiteral("/drag.ico"));
    common::apppaths::setApplicationFolder(QString());
    QCOMPARE(common::apppaths::applicationFolder(), QCoreApplication::applicationDirPath());
}

void TestCommon::promptsWithoutWindowAnswerCarefully()
{
    // Without a front end nobody can answer: questions get No, inputs Cancel, and
    // nothing waits for a person.
    QVERIFY(!common::askYesNo(nullptr, "Proceed?"));
    // showMessage returns true here, and the text inputs and file and folder choices come back
    // empty.
    QVERIFY(common::prompts().showMessage(nullptr, {"Title", "Done."}));
    QVERIFY(common::prompts().inputText(nullptr, "Title", "Extension:", "odt").isEmpty());
    QVERIFY(common::prompts().openFileNames(nullptr, "Title", "*.odt").isEmpty());
    QVERIFY(common::prompts().existingFolder(nullptr, "Folder:", "/").isEmpty());

    // A front end's prompts answer while no replacement is set.
    ScriptedPrompts frontEnd;
    // Clears any replacement prompts, so the front end's own prompts answer next.
    common::setPrompts(nullptr);
    common::setFrontEndPrompts(&frontEnd);
    // Queues a single Yes for the next question.
    frontEnd.yesNoAnswers = {true};
    QVERIFY(common::askYesNo(nullptr, "Proceed?"));
    // The question's text is recorded as a message, which lets the test see it was asked.
    QCOMPARE(frontEnd.messageTexts(), QStringList{"Proceed?"});
    // Unsets the front end before frontEnd is destroyed, so later tests run without it again.
    common::setFrontEndPrompts(nullptr);
}

// Work under way tidies up only when the program ends during it, after the hooks that
// were there before it (the office is stopped before its files are removed).
void TestCommon::shutdownHooksOfWorkUnderWay()
{
    QStringList ran;
    // Registered before either scope exists, so it runs first.
    common::addShutdownHook([&] { ran << QStringLiteral("office"); });
    {
        // This scope ends before shutdown, which removes its hook, so "finished file" never runs.
        const common::ShutdownHookScope finished([&] { ran << QStringLiteral("finished file"); });
    }
    // Still alive when the hooks run, so its hook runs, after the one added earlier.
    const common::ShutdownHookScope underWay([&] { ran << QStringLiteral("file under way"); });
    common::runShutdownHooks();
    QCOMPARE(ran, (QStringList{QStringLiteral("office"), QStringLiteral("file under way")}));
}

// Creates the application object and runs every test function of TestCommon.
QTEST_MAIN(TestCommon)
#include "tst_common.moc"
