/*
 * Installs the built program into a temporary prefix once, then checks three things: the installed
 * tree, what the program answers on the command line through its bin link, and a full export of
 * the bundled samples under a private Xvfb display. initTestCase runs cmake --install, and every
 * other slot reads m_prefix, so the install must succeed before they can mean anything.
 * commandLine runs the program with a fresh home and no display, and requires that home to stay
 * empty. installedProgramExportsSamples preloads the UI driver into the program, then judges the
 * run by the driver's log lines ("row", "message", "closing") and by the PDFs it left in the
 * output folder.
 */
#include "support/office_documents.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

namespace {

// These come from compile definitions: the build tree to install, the cmake and Xvfb executables,
// the driver library to preload, and the version the --version rows expect.
const QString kBuildDir = QStringLiteral(SCRIVOLT_BUILD_DIR);
const QString kCMake = QStringLiteral(SCRIVOLT_CMAKE_COMMAND);
const QString kXvfb = QStringLiteral(SCRIVOLT_XVFB);
const QString kDriver = QStringLiteral(SCRIVOLT_UI_DRIVER);
const QString kVersion = QStringLiteral(SCRIVOLT_VERSION);

// A user of our own: a fresh home, and no display unless one is given.
QProcessEnvironment privateEnvironment(const QString &home)
{
    // Starting from the runner's environment keeps PATH and library paths. Pointing HOME, the XDG
    // folders and the runtime folder at the temporary home makes any settings or data the program
    // writes land where commandLine can list them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // Without these the program cannot open a window, so a command-line answer has to come before
    // any GUI starts. A driver preloaded into the runner is not inherited.
    // installedProgramExportsSamples adds back the variables it needs itself.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Every file and link under the folder, relative to it.
QStringList treeOf(const QString &folder)
{
    QStringList entries;
    // Only files are listed, not folders, so a home in which the program made nothing but empty
    // directories still counts as empty. Hidden is needed because the config and data folders
    // start with a dot.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    // Sorted so that failure output and comparisons do not depend on the order in which the
    // directory is read.
    entries.sort();
    return entries;
}

} // namespace

// The program as the package installs it: installed into a staging prefix, started through
// its link on the PATH, under a display of its own, by a user with an empty home.
class TestInstalledProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedLayout();
    void commandLine_data();
    void commandLine();
    void installedProgramExportsSamples();

private:
    // bin/scrivolt is the link the package puts on the PATH. programFolder is where the real
    // executable, its data files and the samples sit.
    QString program() const { return m_prefix.filePath(QStringLiteral("bin/scrivolt")); }
    QString programFolder() const { return m_prefix.filePath(QStringLiteral("lib/scrivolt")); }

    // The prefix is removed along with the test object, so each run of this binary installs from
    // scratch.
    QTemporaryDir m_prefix;
};

void TestInstalledProgram::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // With channels merged, readAll in the failure message shows cmake's errors together with its
    // progress lines. The install is given two minutes.
    install.start(kCMake, {QStringLiteral("--install"), kBuildDir, QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
}

void TestInstalledProgram::installedLayout()
{
    const QStringList tree = treeOf(m_prefix.path());
    // Each path is checked on its own, so a failure names the entry that is missing.
    for (const char *expected : {
             "bin/scrivolt",
             "lib/scrivolt/scrivolt",
             "lib/scrivolt/HAND-M.CUR",
             "lib/scrivolt/drag.ico",
             "lib/scrivolt/x/o.cjs",
             "lib/scrivolt/Samples/Letter.odt",
             "lib/scrivolt/Samples/Quarterly Report.odt",
             "lib/scrivolt/Samples/Hello World in Many Scripts.odt",
             "share/applications/example.scrivolt.Scrivolt.desktop",
             "share/metainfo/example.scrivolt.Scrivolt.metainfo.xml",
             "share/icons/hicolor/scalable/apps/example.scrivolt.Scrivolt.svg",
             "share/icons/hicolor/16x16/apps/example.scrivolt.Scrivolt.png",
             "share/icons/hicolor/48x48/apps/example.scrivolt.Scrivolt.png",
             "share/icons/hicolor/256x256/apps/example.scrivolt.Scrivolt.png",
             "share/man/man1/scrivolt.1.gz",
             "share/doc/scrivolt/copyright",
         })
        QVERIFY2(tree.contains(QString::fromLatin1(expected)), expected);

    // The link is relative, so the prefix can move (staging, DESTDIR, the package).
    QVERIFY(QFileInfo(program()).isSymLink());
    // read_symlink returns the stored link text without resolving it, so this compares the literal
    // relative target and not wherever it happens to point.
    QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(program().toStdString()).string()),
             QStringLiteral("../lib/scrivolt/scrivolt"));
    // isExecutable follows the link, so this checks the executable behind it.
    QVERIFY(QFileInfo(program()).isExecutable());

    // Nothing of the tests, benchmarks or build tools.
    for (const QString &entry : tree) {
        const QString name = QFileInfo(entry).fileName();
        // The prefixes catch test, benchmark and preview binaries as well as internal build
        // targets, and the suffix catches any shared library installed beside the program.
        QVERIFY2(!name.startsWith(QLatin1String("tst_")) && !name.startsWith(QLatin1String("bench_"))
                     && !name.startsWith(QLatin1String("window_preview"))
                     && !name.startsWith(QLatin1String("scrivolt_")) && !name.endsWith(QLatin1String(".so")),
                 qPrintable(entry));
    }
}

void TestInstalledProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // A row whose expected stdout ends in a newline must match stdout exactly; otherwise it only
    // has to appear in it. An empty err matches any stderr, because contains of an empty string is
    // true. Usage errors exit with 2.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("Scrivolt %1\n").arg(kVersion) << QString();
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << 0 << QStringLiteral("Scrivolt %1\n").arg(kVersion)
                        << QString();
    QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << 0 << QStringLiteral("Scrivolt %1\n").arg(kVersion)
                        << QString();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--version") << QString();
    // --help-all also lists the options Qt itself parses, such as -platform.
    QTest::newRow("--help-all lists Qt's options")
        << QStringList{QStringLiteral("--help-all")} << 0 << QStringLiteral("-platform <name[:options]>") << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QString()
                                          << QStringLiteral("Unknown option 'x'");
    QTest::newRow("a document") << QStringList{QStringLiteral("Letter.odt")} << 2 << QString()
                                << QStringLiteral("Documents are added in the window");
    // Qt's own options are taken out before the program parses the rest, so only the document is
    // left, and the message names exactly that one.
    QTest::newRow("a document after Qt's options")
        << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("-reverse"),
                       QStringLiteral("Letter.odt")}
        << 2 << QString() << QStringLiteral("on the command line: Letter.odt\n");
    // No DISPLAY is set, so this row passes only if the version is printed without the xcb
    // platform ever connecting.
    QTest::newRow("version after Qt's options")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")} << 0
        << QStringLiteral("Scrivolt %1\n").arg(kVersion) << QString();
}

// Answered through the link without a display, and before anything is started or stored.
void TestInstalledProgram::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir home;
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(privateEnvironment(home.path()));
    scrivolt.start(program(), arguments);
    // Thirty seconds is the limit for a command-line answer.
    QVERIFY(scrivolt.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(scrivolt.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(scrivolt.readAllStandardError());
    QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
    QVERIFY2(scrivolt.exitCode() == exitCode, qPrintable(stdErr));
    // The trailing newline decides between an exact match and a substring match, as set up in
    // commandLine_data.
    if (out.endsWith(QLatin1Char('\n')))
        QCOMPARE(stdOut, out);
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // A non-empty home fails the row, and the message lists every file that was written there.
    QVERIFY2(treeOf(home.path()).isEmpty(), qPrintable(treeOf(home.path()).join(QLatin1Char('\n'))));
}

void TestInstalledProgram::installedProgramExportsSamples()
{
    QTemporaryDir home;
    const QString output = home.filePath(QStringLiteral("PDF output"));
    const QString log = home.filePath(QStringLiteral("driver.log"));
    QVERIFY(QDir().mkpath(output));

    // A display of our own; -displayfd picks a free number, so parallel tests do not meet.
    QProcess xvfb;
    // With -displayfd 1, Xvfb picks a free display number itself and writes it as a line on its
    // stdout, which is read below. -nolisten tcp keeps the display local.
    xvfb.start(kXvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x1024x24")});
    QVERIFY(xvfb.waitForStarted());
    // This waits until either the number arrives or Xvfb exits. If Xvfb died, the line is empty
    // and the check below shows its stderr.
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() != QProcess::Running, 30000);
    const QString display = QString::fromLatin1(xvfb.readLine()).trimmed();
    QVERIFY2(!display.isEmpty(), xvfb.readAllStandardError().constData());

    QProcessEnvironment environment = privateEnvironment(home.path());
    environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The preloaded driver runs inside the program and reads the two SCRIVOLT_DRIVER variables for
    // its output folder and its log file.
    environment.insert(QStringLiteral("LD_PRELOAD"), kDriver);
    environment.insert(QStringLiteral("SCRIVOLT_DRIVER_OUTPUT"), output);
    environment.insert(QStringLiteral("SCRIVOLT_DRIVER_LOG"), log);
    QProcess scrivolt;
    scrivolt.setProcessEnvironment(environment);
    // The program's own output goes straight into the test log instead of being buffered here.
    scrivolt.setProcessChannelMode(QProcess::ForwardedChannels);
    scrivolt.start(program());
    QVERIFY(scrivolt.waitForStarted());
    // Five minutes for the whole export. A program still running is killed so that the temporary
    // home and Xvfb can be cleaned up.
    const bool finished = scrivolt.waitForFinished(300000);
    if (!finished)
        scrivolt.kill();
    // Xvfb is stopped before any check below can return early, so a failing test does not leave it
    // running.
    xvfb.terminate();
    xvfb.waitForFinished(10000);

    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList seen = QString::fromUtf8(logFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Whether the program finished is checked only after the log is read, so a timeout shows how
    // far the driver got.
    QVERIFY2(finished, qPrintable(seen.join(QLatin1Char('\n'))));
    QCOMPARE(scrivolt.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scrivolt.exitCode(), 0);

    // The samples came from the program's folder, found through the link.
    const QString samples = QFileInfo(programFolder()).canonicalFilePath() + QStringLiteral("/Samples/");
    const QStringList rows = seen.filter(QRegularExpression(QStringLiteral("^row ")));
    // One row for each of the three installed samples.
    QCOMPARE(rows.size(), 3);
    for (const QString &row : rows)
        QVERIFY2(row.mid(4).startsWith(samples), qPrintable(row));
    const QStringList messages = seen.filter(QRegularExpression(QStringLiteral("^message ")));
    // The first message is the program's own note about the sample folder, which the driver
    // answers. The second is "Done.", which is the driver's cue to close the window.
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages.at(0).contains(QLatin1String("open the folder where these sample files are stored")),
             qPrintable(messages.at(0)));
    QCOMPARE(messages.at(1), QStringLiteral("message Done."));
    QCOMPARE(seen.constLast(), QStringLiteral("closing"));

    // QDir::Name sorts the list, so the expected names are given in alphabetical order.
    const QStringList pdfs = QDir(output).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    QCOMPARE(pdfs, (QStringList{QStringLiteral("Hello World in Many Scripts.pdf"), QStringLiteral("Letter.pdf"),
                                QStringLiteral("Quarterly Report.pdf")}));
    // Text taken from the exported PDF shows that the document's content got through, not just
    // that a file appeared.
    QVERIFY(testdocs::pdfText(output + QStringLiteral("/Letter.pdf")).contains(QLatin1String("Thomas Wrenfield")));
}

QTEST_MAIN(TestInstalledProgram)
#include "tst_installed_program.moc"
