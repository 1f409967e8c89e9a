#include "path_helpers.h"

#include <QTemporaryDir>
#include <QTest>

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void stripExtension_data();
    void stripExtension();
    void splitPaths_data();
    void splitPaths();
    void normalizeSeparators_data();
    void normalizeSeparators();
    void isFolder();
};

void TestCommon::stripExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two dots") << "C:\\Docs\\a.b.odt" << "C:\\Docs\\a.b";
    QTest::newRow("no dot") << "C:\\Docs\\readme" << "C:\\Docs\\readme";
    QTest::newRow("dot in folder") << "C:\\my.docs\\readme" << "C:\\my";
    QTest::newRow("leading dot only") << ".odt" << ".odt";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("posix") << "/home/u/Report.final.odt" << "/home/u/Report.final";
    QTest::newRow("posix dot in folder") << "/my.docs/readme" << "/my";
}

void TestCommon::stripExtension()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(paths::stripExtension(path), expected);
}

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
    QTest::newRow("unc") << "\\\\server\\share\\a.odt" << win << "a.odt" << "\\\\server\\share\\";
    QTest::newRow("slash is no windows separator") << "C:/Docs/a.odt" << win << "C:/Docs/a.odt" << "";
    QTest::newRow("posix file") << "/home/u/a.odt" << posix << "a.odt" << "/home/u/";
    QTest::newRow("posix root file") << "/a.odt" << posix << "a.odt" << "/";
    QTest::newRow("posix folder") << "/home/u/" << posix << "" << "/home/u/";
}

void TestCommon::splitPaths()
{
    QFETCH(QString, path);
    QFETCH(QChar, separator);
    QFETCH(QString, fileName);
    QFETCH(QString, folder);
    QCOMPARE(paths::fileNameOf(path, separator), fileName);
    QCOMPARE(paths::folderOf(path, separator), folder);
    // Joined directly, the two parts give the path back.
    if (path.contains(separator))
        QCOMPARE(paths::folderOf(path, separator) + paths::fileNameOf(path, separator), path);
}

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
    QTest::newRow("win one leading") << "\\dir\\x" << win << "\\\\dir\\x";
    QTest::newRow("win four only") << "\\\\\\\\" << win << "\\\\";
    QTest::newRow("win single") << "\\" << win << "\\\\";
    QTest::newRow("win empty") << "" << win << "";
    QTest::newRow("win root join") << "C:\\\\docs\\a.odt" << win << "C:\\docs\\a.odt";
    QTest::newRow("posix doubled") << "/out//a.pdf" << posix << "/out/a.pdf";
    QTest::newRow("posix tripled collapses once") << "/a///b" << posix << "/a//b";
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
    QCOMPARE(paths::normalizeSeparators(path, separator), expected);
}

void TestCommon::isFolder()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.odt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QCOMPARE(paths::isFolder(dir.path()), std::optional<bool>(true));
    QCOMPARE(paths::isFolder(dir.path() + QLatin1Char('/')), std::optional<bool>(true));
    QCOMPARE(paths::isFolder(file.fileName()), std::optional<bool>(false));
    QCOMPARE(paths::isFolder(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    QCOMPARE(paths::isFolder(QString()), std::nullopt);
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
