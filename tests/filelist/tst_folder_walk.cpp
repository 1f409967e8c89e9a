/*
 * Tests the breadth-first folder walk, file collection, wildcard matching and the
 * unusual-character check. Some tests run on real temporary trees and others on a FakeFileSystem
 * whose folders, files, attributes and failures are scripted. Each test builds a tree, runs
 * addSubFolders, collectTreeFiles or listFiles on it, and compares the paths that come back in
 * order or sorted. Some tests also read what ScriptedPrompts recorded, which must stay empty
 * unless a failure is meant to be reported. Folder lists passed to addSubFolders hold paths with a
 * trailing separator, while collectTreeFiles is given a root that usually has none.
 */
#include "tst_folder_walk.h"

#include "common/error_report.h"
#include "fake_file_system.h"
#include "folderwalk/folder_walk.h"
#include "folderwalk/wildcard.h"
#include "support/scripted_prompts.h"
#include "tree_fixture.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace folderwalk;

namespace {

// Seeds the list with the root plus its separator, so the root stays the first entry;
// addSubFolders then appends the folders found below it, level by level, on the real file system.
QStringList walk(const QString &root)
{
    QStringList folders{root + QLatin1Char('/')};
    folderwalk::addSubFolders(folders, true);
    return folders;
}

// Gathers each path the callback receives, in the order collectTreeFiles reports them; passing
// nullptr for the procedure means file-listing failures are not shown, as folderWhoseFilesFail
// checks.
QStringList collect(const QString &root, const QString &pattern,
                    const FileSystem &fileSystem = realFileSystem())
{
    QStringList found;
    collectTreeFiles(root, pattern, [&](const QString &path) { found << path; }, nullptr, fileSystem);
    return found;
}

// Sorts a copy, so a slice can be compared without caring about the file system's sibling order
// and without changing the caller's list.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Five folders below the root plus the root give 6 entries: the root, then A and B, then A1 and
// B1, then B11 alone on the deepest level.
void TestFolderWalk::breadthFirstOnRealTree()
{
    TreeFixture tree({"r.odt", "A/a.odt", "A/A1/a1.odt", "B/b.odt", "B/B1/B11/b11.odt"});
    const QString r = tree.root();
    const QStringList folders = walk(r);
    QCOMPARE(folders.size(), 6);
    QCOMPARE(folders.first(), r + "/");
    // Siblings come in the file system's order; levels come one after the other.
    QCOMPARE(sorted(folders.mid(1, 2)), QStringList({r + "/A/", r + "/B/"}));
    QCOMPARE(sorted(folders.mid(3, 2)), QStringList({r + "/A/A1/", r + "/B/B1/"}));
    QCOMPARE(folders.at(5), r + "/B/B1/B11/");

    // Files follow folder order: r.odt from the root comes first, the first-level files next, and
    // b11.odt from the deepest folder last; index 3, a1.odt, is left unchecked.
    const QStringList rows = collect(r, "*.odt");
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.first(), r + "/r.odt");
    QCOMPARE(sorted(rows.mid(1, 2)), QStringList({r + "/A/a.odt", r + "/B/b.odt"}));
    QCOMPARE(rows.last(), r + "/B/B1/B11/b11.odt");
}

// The fake lists subfolders in the order they were added, so B comes before A, and on the next
// level B1 comes before A1 because B was queued first.
void TestFolderWalk::breadthFirstInListingOrder()
{
    FakeFileSystem fs;
    fs.addFolder("/r/");
    fs.addFolder("/r/B/");
    fs.addFolder("/r/A/");
    fs.addFolder("/r/A/A1/");
    fs.addFolder("/r/B/B1/");
    // One doc.odt per folder makes the collected file order mirror the folder order exactly.
    for (const QString folder : {"/r/", "/r/B/", "/r/A/", "/r/A/A1/", "/r/B/B1/"})
        fs.addFile(folder, "doc.odt");

    QStringList folders{"/r/"};
    folderwalk::addSubFolders(folders, true, fs);
    QCOMPARE(folders, QStringList({"/r/", "/r/B/", "/r/A/", "/r/B/B1/", "/r/A/A1/"}));
    QCOMPARE(collect("/r", "*.odt", fs),
             QStringList({"/r/doc.odt", "/r/B/doc.odt", "/r/A/doc.odt", "/r/B/B1/doc.odt", "/r/A/A1/doc.odt"}));
}

// The rows expect case to be ignored on both sides, "*.*" to match a name with no dot, x.odtx not
// to end in .odt, and a doubled dot to match nothing.
void TestFolderWalk::collectedFiles_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("odt, any case") << "*.odt" << QStringList{"a.odt", "B.ODT", "sub/c.Odt"};
    QTest::newRow("upper-case pattern") << "*.ODT" << QStringList{"a.odt", "B.ODT", "sub/c.Odt"};
    QTest::newRow("every file") << "*.*"
                                << QStringList{"a.odt", "B.ODT", "d.txt", "noext", "x.odtx", "sub/c.Odt"};
    QTest::newRow("txt") << "*.txt" << QStringList{"d.txt"};
    QTest::newRow("dot typed twice") << "*..odt" << QStringList{};
}

void TestFolderWalk::collectedFiles()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    // "~" names are lock files and a regular ".name" file is hidden + archive (34).
    TreeFixture tree({"a.odt", "B.ODT", "d.txt", "noext", "x.odtx", "~lock.odt", ".hidden.odt", "sub/c.Odt",
                      "sub/~$c.odt", "folder.odt/"});
    // No row may list a "~" name, a hidden file or the folder named folder.odt, even though they
    // match the pattern.
    QStringList rows = collect(tree.root(), pattern);
    for (QString &row : rows) {
        QVERIFY(row.startsWith(tree.root() + "/"));
        // Strips the root and its separator, so for example "<root>/sub/c.Odt" becomes
        // "sub/c.Odt".
        row.remove(0, tree.root().size() + 1);
    }
    QCOMPARE(sorted(rows), sorted(expected));
}

// Dashes, curly quotes, accents and a leading dot keep a folder in the walk; a control character,
// DEL or a question mark makes it skipped together with everything below it.
void TestFolderWalk::folderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("walked");
    QTest::newRow("en dash") << QString::fromUtf8("Report – 2021") << true;
    QTest::newRow("curly quotes") << QString::fromUtf8("“Quoted” ’s") << true;
    QTest::newRow("e acute") << QString::fromUtf8("Café") << true;
    QTest::newRow("hidden") << ".hidden" << true;
    QTest::newRow("control character") << QString("bell\x07name") << false;
    QTest::newRow("DEL") << QString("del\x7Fname") << false;
    QTest::newRow("question mark") << "what?" << false;
}

void TestFolderWalk::folderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, walked);
    // The deeper/ folder checks that the skip also covers subfolders, and Plain/ shows that the
    // rest of the walk goes on.
    TreeFixture tree({"top.odt", name + "/inner.odt", name + "/deeper/deep.odt", "Plain/plain.odt"});
    const QString r = tree.root();
    QStringList expected{r + "/top.odt", r + "/Plain/plain.odt"};
    if (walked)
        expected << r + "/" + name + "/inner.odt" << r + "/" + name + "/deeper/deep.odt";
    QCOMPARE(sorted(collect(r, "*.odt")), sorted(expected));
}

void TestFolderWalk::undecodableFolderNameSkipped()
{
    TreeFixture tree({"top.odt"});
    // Bytes that are no UTF-8: the name cannot be written back, so it is no usable folder.
    const QByteArray raw = QFile::encodeName(tree.root()) + "/bad\xff\xfe";
    // Raw POSIX calls create a name that QString cannot hold; only top.odt may come back, so the
    // folder and its file stay out.
    QCOMPARE(::mkdir(raw.constData(), 0755), 0);
    QCOMPARE(::close(::creat((raw + "/in.odt").constData(), 0644)), 0);
    // QCOMPARE returns from the test when it fails, so the unlink and rmdir below run only when
    // this check passes.
    QCOMPARE(collect(tree.root(), "*.odt"), QStringList{tree.root() + "/top.odt"});
    ::unlink((raw + "/in.odt").constData());
    ::rmdir(raw.constData());
}

// A/back points at the root and B/toA at A, which would make a naive walk loop or list A twice;
// each real file must appear exactly once.
void TestFolderWalk::symbolicLinkLoopWalkedOnce()
{
    TreeFixture tree({"r.odt", "A/a.odt", "B/b.odt"});
    tree.link("A/back", "..");
    tree.link("B/toA", tree.path("A"));
    const QString r = tree.root();
    const QStringList rows = collect(r, "*.odt");
    QCOMPARE(rows.size(), 3);
    QCOMPARE(sorted(rows), sorted({r + "/r.odt", r + "/A/a.odt", r + "/B/b.odt"}));
}

// The length counts the folder's full path with its trailing separator. At 259 the walk still goes
// below it; from 260 on, the folder's own files are collected but its subfolders are not.
void TestFolderWalk::longFolderPathKeptButNotDescended_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("descended");
    QTest::newRow("259 characters") << 259 << true;
    QTest::newRow("260 characters") << 260 << false;
    QTest::newRow("300 characters") << 300 << false;
}

void TestFolderWalk::longFolderPathKeptButNotDescended()
{
    QFETCH(int, length);
    QFETCH(bool, descended);
    TreeFixture tree;
    const QString r = tree.root();
    // A first level of 150 characters, then one that brings the folder's path with its
    // trailing separator to the wanted length.
    const QString first(150, QLatin1Char('f'));
    // Subtracts the root, the first level and three separators. For example, with a 20-character
    // root and length 260 this gives 260 - 20 - 150 - 3 = 87 's' characters, and 20+1+150+1+87+1 =
    // 260.
    const QString second(length - r.size() - first.size() - 3, QLatin1Char('s'));
    const QString longFolder = first + "/" + second;
    QCOMPARE((r + "/" + longFolder + "/").size(), length);
    tree.add(longFolder + "/kept.odt");
    tree.add(longFolder + "/below/deep.odt");

    QStringList expected{r + "/" + longFolder + "/kept.odt"};
    if (descended)
        expected << r + "/" + longFolder + "/below/deep.odt";
    // Order matters: kept.odt from the long folder comes first, and deep.odt follows only when the
    // walk went below it.
    QCOMPARE(collect(r, "*.odt"), expected);
}

// bError and cError are listing errors scripted on B and C; a value of 0 lets C list normally.
void TestFolderWalk::refusedFoldersLeaveTheList_data()
{
    QTest::addColumn<int>("bError");
    QTest::addColumn<int>("cError");
    QTest::addColumn<QStringList>("expected");
    // The first two rows take B out of the list, and B1 is never reached; the third row also takes
    // out C.
    QTest::newRow("permission denied") << 70 << 0 << QStringList{"/r/", "/r/A/", "/r/C/", "/r/A/A1/"};
    QTest::newRow("path not found") << 76 << 0 << QStringList{"/r/", "/r/A/", "/r/C/", "/r/A/A1/"};
    QTest::newRow("two refused in one level") << 70 << 76 << QStringList{"/r/", "/r/A/", "/r/A/A1/"};
    // Another failure keeps the folder and what was listed before it.
    QTest::newRow("other failure") << 57 << 0 << QStringList{"/r/", "/r/A/", "/r/B/", "/r/C/", "/r/A/A1/"};
}

void TestFolderWalk::refusedFoldersLeaveTheList()
{
    QFETCH(int, bError);
    QFETCH(int, cError);
    QFETCH(QStringList, expected);
    ScriptedPrompts prompts;
    FakeFileSystem fs;
    for (const QString folder : {"/r/", "/r/A/", "/r/B/", "/r/C/", "/r/A/A1/", "/r/B/B1/"})
        fs.addFolder(folder);
    fs.folder("/r/B/").listingError = bError;
    fs.folder("/r/C/").listingError = cError;

    QStringList folders{"/r/"};
    folderwalk::addSubFolders(folders, true, fs);
    QCOMPARE(folders, expected);
    // None of these failures shows a prompt, not even the one that keeps B.
    QVERIFY(prompts.shown.isEmpty());
}

// startAttributes replaces the attributes of the start folder. The rows expect a flagged start
// folder to be kept but not walked, and "/" to be walked whatever its attributes.
void TestFolderWalk::systemFolders_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("startAttributes");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("system folders below")
        << "/r/" << 16 << QStringList{"/r/", "/r/Plain/", "/r/Hidden/", "/r/Plain/P1/", "/r/Hidden/H1/"};
    QTest::newRow("system start folder kept, not walked") << "/r/" << 22 << QStringList{"/r/"};
    QTest::newRow("system link start folder") << "/r/" << 1046 << QStringList{"/r/"};
    QTest::newRow("root walked despite its attributes") << "/" << 22 << QStringList{"/", "/r/"};
}

void TestFolderWalk::systemFolders()
{
    QFETCH(QString, start);
    QFETCH(int, startAttributes);
    QFETCH(QStringList, expected);
    FakeFileSystem fs;
    fs.addFolder("/");
    fs.addFolder("/r/");
    fs.addFolder("/r/Plain/");
    fs.addFolder("/r/Plain/P1/");
    fs.addFolder("/r/Hidden/", Directory | Hidden);
    fs.addFolder("/r/Hidden/H1/");
    // System and Junction carry attribute values that must keep them out of the result, and the
    // checks at the end require that they are never even listed.
    fs.addFolder("/r/System/", 22);
    fs.addFolder("/r/System/S1/");
    fs.addFolder("/r/Junction/", 1046);
    fs.addFolder("/r/Junction/J1/");
    fs.folder(start).attributes = startAttributes;
    // With "/" as the start, /r/ loses its subfolders, so the expected list stops at "/" and
    // "/r/".
    if (start == "/")
        fs.folder("/r/").subFolders.clear();

    QStringList folders{start};
    folderwalk::addSubFolders(folders, true, fs);
    QCOMPARE(folders, expected);
    QVERIFY(!fs.listedFolders.contains("/r/System/"));
    QVERIFY(!fs.listedFolders.contains("/r/Junction/"));
}

// Only hidden.odt, which is Hidden plus Archive, is dropped; Hidden plus System, Hidden alone and
// Archive alone are all kept.
void TestFolderWalk::windowsFileAttributes()
{
    FakeFileSystem fs;
    fs.addFolder("/r/");
    fs.addFile("/r/", "archive.odt", Archive);
    fs.addFile("/r/", "hidden.odt", Hidden | Archive);
    fs.addFile("/r/", "hidden-system.odt", Hidden | System | Archive);
    fs.addFile("/r/", "hidden-only.odt", Hidden);
    QCOMPARE(collect("/r", "*.odt", fs), QStringList({"/r/archive.odt", "/r/hidden-system.odt", "/r/hidden-only.odt"}));
}

// infoFails on A causes a failure the walk does not expect. A leaves the list while B and B1 still
// come, and the first message must be the standard error report with the walk's location and 108.
void TestFolderWalk::unexpectedFailureReportedAndWalkGoesOn()
{
    ScriptedPrompts prompts;
    FakeFileSystem fs;
    for (const QString folder : {"/r/", "/r/A/", "/r/B/", "/r/B/B1/"})
        fs.addFolder(folder);
    fs.folder("/r/A/").infoFails = true;

    QStringList folders{"/r/"};
    folderwalk::addSubFolders(folders, true, fs);
    QCOMPARE(folders, QStringList({"/r/", "/r/B/", "/r/B/B1/"}));
    const QStringList messages = prompts.messageTexts();
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first(), common::errorReportText("Device unavailable", kWalkErrorLocation, 108));
    QCOMPARE(prompts.messages().first().title, common::kErrorReportTitle);
}

// With "/" as the root, paths must read "/top.odt" and not "//top.odt".
void TestFolderWalk::rootFolderGivesSingleSeparators()
{
    FakeFileSystem fs;
    fs.addFolder("/");
    fs.addFolder("/A/");
    fs.addFile("/", "top.odt");
    fs.addFile("/A/", "a.odt");
    QCOMPARE(collect("/", "*.odt", fs), QStringList({"/top.odt", "/A/a.odt"}));
}

void TestFolderWalk::folderWhoseFilesFail_data()
{
    QTest::addColumn<bool>("withProcedure");
    QTest::newRow("reported at the listing step") << true;
    QTest::newRow("skipped quietly without a procedure") << false;
}

// filesFail on A breaks the listing of A's files. With a Procedure the failure is shown once as an
// error report naming the procedure's location; without one nothing is shown. In both cases B's
// file is still collected.
void TestFolderWalk::folderWhoseFilesFail()
{
    QFETCH(bool, withProcedure);
    ScriptedPrompts prompts;
    FakeFileSystem fs;
    for (const QString folder : {"/r/", "/r/A/", "/r/B/"}) {
        fs.addFolder(folder);
        fs.addFile(folder, "doc.odt");
    }
    fs.folder("/r/A/").filesFail = true;
    const QString location = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton4_Click ");
    common::Procedure procedure(location);

    QStringList found;
    collectTreeFiles("/r", "*.odt", [&](const QString &path) { found << path; },
                     withProcedure ? &procedure : nullptr, fs);

    QCOMPARE(found, QStringList({"/r/doc.odt", "/r/B/doc.odt"}));
    if (withProcedure)
        QCOMPARE(prompts.messageTexts(), QStringList{common::errorReportText("Input/output error", location, 122)});
    else
        QVERIFY(prompts.shown.isEmpty());
}

// listFiles filters only by pattern and file type. It keeps hidden and "~" names, drops the folder
// dir.odt and the pipe, accepts a folder with or without a trailing separator, and returns nothing
// for a missing folder.
void TestFolderWalk::listFiles()
{
    TreeFixture tree({"a.odt", "B.ODT", ".hidden.odt", "~lock.odt", "c.txt", "dir.odt/"});
    // A named pipe whose name matches the pattern checks that files other than regular ones are
    // left out.
    QCOMPARE(::mkfifo(QFile::encodeName(tree.path("pipe.odt")).constData(), 0644), 0);
    // Hidden and "~" names are the caller's to skip; folders and pipes are no documents.
    QCOMPARE(sorted(folderwalk::listFiles(tree.root(), "*.odt")),
             QStringList({".hidden.odt", "B.ODT", "a.odt", "~lock.odt"}));
    QCOMPARE(sorted(folderwalk::listFiles(tree.root() + "/", "*.txt")), QStringList({"c.txt"}));
    QVERIFY(folderwalk::listFiles(tree.path("missing"), "*.*").isEmpty());
}

// The rows expect case to be ignored beyond ASCII, "?" to need exactly one character, an inner "*"
// to span any letters, and the whole name to match, so report.odt.bak fails "*.odt".
void TestFolderWalk::wildcard_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("suffix") << "*.odt" << "report.odt" << true;
    QTest::newRow("suffix, other case") << "*.odt" << "REPORT.OdT" << true;
    QTest::newRow("suffix, accented case") << QString::fromUtf8("*.É") << QString::fromUtf8("x.é") << true;
    QTest::newRow("longer extension") << "*.odt" << "report.odtx" << false;
    QTest::newRow("inner extension") << "*.odt" << "report.odt.bak" << false;
    QTest::newRow("every file, no dot") << "*.*" << "README" << true;
    QTest::newRow("star alone") << "*" << "README" << true;
    QTest::newRow("question mark") << "*.od?" << "sheet.ODS" << true;
    QTest::newRow("question mark needs a character") << "*.od?" << "sheet.od" << false;
    QTest::newRow("inner star") << "a*b.txt" << "aXXbYb.TXT" << true;
    QTest::newRow("inner star, no match") << "a*b.txt" << "aXXc.txt" << false;
}

void TestFolderWalk::wildcard()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(WildcardPattern(pattern).matches(name), matches);
}

// The rows count tab, DEL, U+0085, U+009F, the question mark and the replacement character as
// unusual. No-break space, CJK, curly quotes, dashes and the empty string are not.
void TestFolderWalk::unusualCharacter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unusual");
    QTest::newRow("plain") << "Documents 2021" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("en dash, quotes, e acute") << QString::fromUtf8("a – “b” ’c’ é") << false;
    QTest::newRow("CJK") << QString::fromUtf8("文書") << false;
    QTest::newRow("tab") << "a\tb" << true;
    QTest::newRow("U+007F") << QString("a\x7F") << true;
    QTest::newRow("U+0085") << QString(QChar(0x85)) << true;
    QTest::newRow("U+009F") << QString(QChar(0x9F)) << true;
    QTest::newRow("U+00A0") << QString(QChar(0xA0)) << false;
    QTest::newRow("question mark") << "a?" << true;
    QTest::newRow("replacement character") << QString(QChar(0xFFFD)) << true;
}

void TestFolderWalk::unusualCharacter()
{
    QFETCH(QString, name);
    QFETCH(bool, unusual);
    QCOMPARE(hasUnusualCharacter(name), unusual);
}
