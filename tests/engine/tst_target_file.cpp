/*
 * Checks how PdfTarget and RunTargets put an exported PDF in place. The office writes to a
 * temporary path beside the target. The tests expect commit to move that file over the target only
 * when the office reported success and the file ends in a PDF end marker. Otherwise commit throws
 * a common::Failure worded by one of the templates below, and any earlier PDF is left as it was.
 * init gives each test an empty QTemporaryDir. cleanup detaches any tmpfs a test mounted before
 * that folder is removed. The helpers write, read and list files, and turn a thrown Failure into
 * its description for QCOMPARE.
 */
#include "common/failure.h"
#include "engine/target_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using engine::PdfTarget;
using engine::RunTargets;

namespace {

// Each test fills %1 with the target path through arg(target).
const QString kExportFailed = QStringLiteral("The export to PDF did not succeed: %1");
const QString kNotWritten = QStringLiteral("The PDF file was not written: %1");
// %2 receives the strerror text of the errno the test expects, such as EACCES or EROFS.
const QString kNotWrittenBecause = QStringLiteral("The PDF file was not written: %1 (%2)");
const QString kReadOnly = QStringLiteral("The existing PDF file is read-only and was not replaced: %1");
// The "cut short" and "trailing bytes" rows are derived from this. It ends in "%%EOF\n".
const QByteArray kComplete("%PDF-1.7\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n");
const QByteArray kEarlier("%PDF-1.4\nfrom an earlier run\n%%EOF\n");

// WriteOnly without Append truncates an existing file. The result is false if the file cannot be
// opened or the write is short.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so a content comparison fails instead
    // of aborting the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesIn(const QString &folder)
{
    // Hidden is needed so the dot-prefixed temporary parts and ".~lock." files appear. Sorting by
    // name lets results be compared against literal lists.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The description of the Failure that `action` throws; empty when it throws none.
template<typename Action>
QString failureOf(Action action)
{
    // Only common::Failure is caught; any other exception escapes and fails the test.
    try {
        action();
    } catch (const common::Failure &failure) {
        return failure.description();
    }
    return QString();
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits. A failed stat yields 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestTargetFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commitPutsOnlyACompletePdfInPlace_data();
    void commitPutsOnlyACompletePdfInPlace();
    void existingTarget_data();
    void existingTarget();
    void unwritableFolderIsReportedWithItsReason_data();
    void unwritableFolderIsReportedWithItsReason();
    void temporaryNamesAreHiddenFreshAndShortEnough();
    void discardRemovesOnlyWhatTheOfficeLeftForThisExport();
    void untouchedDiscardLeavesOtherOfficesFiles();
    void runWritesEachTargetOnce();
    void partsOfAKilledRunGoBeforeTheFirstPdf();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only when a test mounted a tmpfs as superuser, so that cleanup knows what to unmount.
    QString m_mount;
};

void TestTargetFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTargetFile::cleanup()
{
    // The unmount must come before m_dir.reset(). Otherwise removing the temporary folder would
    // hit a read-only mount. MNT_DETACH lets the unmount succeed even while the mount is still in
    // use.
    if (!m_mount.isEmpty())
        ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
    m_mount.clear();
    m_dir.reset();
}

void TestTargetFile::commitPutsOnlyACompletePdfInPlace_data()
{
    QTest::addColumn<QByteArray>("written"); // null: the office wrote nothing
    QTest::addColumn<bool>("exportSucceeded");
    QTest::addColumn<bool>("earlierPdf");
    QTest::addColumn<QString>("failure"); // empty: the PDF is put in place

    QTest::newRow("complete") << kComplete << true << false << QString();
    QTest::newRow("complete, replacing an earlier PDF") << kComplete << true << true << QString();
    // Line ends after %%EOF still count as a complete PDF.
    QTest::newRow("line ends after the end marker") << QByteArray(kComplete + "\r\n\r\n") << true << false
                                                    << QString();
    QTest::newRow("cut short") << kComplete.left(30) << true << true << kNotWritten;
    // The eight bytes of "2 0 obj\n" plus 4000 bytes put the only end marker over 4 KB before the
    // end. The test expects that file to be refused.
    QTest::newRow("end marker only far from the end")
        << QByteArray(kComplete + "2 0 obj\n" + QByteArray(4000, 'x')) << true << true << kNotWritten;
    // QByteArray("") is empty but not null, so a zero-byte part is written. The "missing" row's
    // null array writes no part at all.
    QTest::newRow("empty") << QByteArray("") << true << true << kNotWritten;
    QTest::newRow("missing") << QByteArray() << true << false << kNotWritten;
    QTest::newRow("office reports failure") << kComplete << false << true << kExportFailed;
    QTest::newRow("office reports failure, nothing written") << QByteArray() << false << false << kExportFailed;
}

void TestTargetFile::commitPutsOnlyACompletePdfInPlace()
{
    QFETCH(QByteArray, written);
    QFETCH(bool, exportSucceeded);
    QFETCH(bool, earlierPdf);
    QFETCH(QString, failure);

    const QString target = m_dir->filePath("Report.pdf");
    if (earlierPdf)
        QVERIFY(writeFile(target, kEarlier));
    PdfTarget pdf(target);
    QCOMPARE(pdf.targetPath(), target);
    if (!written.isNull())
        QVERIFY(writeFile(pdf.temporaryPath(), written));

    QCOMPARE(failureOf([&] { pdf.commit(exportSucceeded); }), failure.isEmpty() ? QString() : failure.arg(target));

    const bool committed = failure.isEmpty();
    // On success and on failure alike, the temporary part must be gone. Only Report.pdf, or
    // nothing, may remain.
    QCOMPARE(entriesIn(m_dir->path()), committed || earlierPdf ? QStringList{"Report.pdf"} : QStringList{});
    if (committed)
        QCOMPARE(contentOf(target), written);
    else if (earlierPdf)
        QCOMPARE(contentOf(target), kEarlier);
}

void TestTargetFile::existingTarget_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("read-only") << 0444 << false;
    // Group write is set here, yet the test still expects the replacement to be refused.
    QTest::newRow("read-only for the owner only") << 0464 << false;
    QTest::newRow("writable, private") << 0600 << true;
    QTest::newRow("writable, shared") << 0664 << true;
}

void TestTargetFile::existingTarget()
{
    QFETCH(int, mode);
    QFETCH(bool, replaced);

    const QString target = m_dir->filePath("Report.pdf");
    QVERIFY(writeFile(target, kEarlier));
    // The mode is set after the earlier PDF is written, so writeFile itself is not refused.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    PdfTarget pdf(target);
    QVERIFY(writeFile(pdf.temporaryPath(), kComplete));

    QCOMPARE(failureOf([&] { pdf.commit(true); }), replaced ? QString() : kReadOnly.arg(target));

    QCOMPARE(entriesIn(m_dir->path()), QStringList{"Report.pdf"});
    QCOMPARE(contentOf(target), replaced ? kComplete : kEarlier);
    // The user's choice of who may read the PDF survives its replacement.
    QCOMPARE(modeOf(target), mode_t(mode));
}

void TestTargetFile::unwritableFolderIsReportedWithItsReason_data()
{
    QTest::addColumn<bool>("readOnlyFolder"); // false: the folder is missing
    QTest::addColumn<bool>("exportSucceeded");

    QTest::newRow("read-only folder, office reports failure") << true << false;
    QTest::newRow("read-only folder, office reports success") << true << true;
    QTest::newRow("missing folder") << false << false;
}

void TestTargetFile::unwritableFolderIsReportedWithItsReason()
{
    QFETCH(bool, readOnlyFolder);
    QFETCH(bool, exportSucceeded);

    const QString folder = m_dir->filePath("Out");
    const QString target = folder + "/Report.pdf";
    // This value serves the missing-folder row, where Out is never created.
    int reason = ENOENT;
    if (readOnlyFolder) {
        QVERIFY(QDir().mkpath(folder));
        if (::geteuid() != 0) {
            QVERIFY(writeFile(target, kEarlier));
            // Only read and search stay for the owner, so creating the part fails with EACCES.
            // Report.pdf was written before the folder lost its write bit.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            reason = EACCES;
        } else {
            // The superuser writes into any folder whatever its mode; a read-only file
            // system refuses everybody.
            const QByteArray path = QFile::encodeName(folder);
            // A 256 KB tmpfs is mounted over Out. The test is skipped where mounting is not
            // permitted.
            if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=256k") != 0)
                QSKIP("Cannot mount a file system here");
            // Recorded at once, so cleanup unmounts even if a later check fails.
            m_mount = folder;
            QVERIFY(writeFile(target, kEarlier));
            // The remount to read-only happens after the earlier PDF is written, so the export's
            // write fails with EROFS.
            QCOMPARE(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
            reason = EROFS;
        }
    }

    PdfTarget pdf(target);
    // Constructing a PdfTarget creates no file, so nothing exists before commit.
    QVERIFY(!QFile::exists(pdf.temporaryPath()));
    // Even when the office reports failure, the expected message names the folder's errno rather
    // than kExportFailed.
    QCOMPARE(failureOf([&] { pdf.commit(exportSucceeded); }),
             kNotWrittenBecause.arg(target, QString::fromLocal8Bit(std::strerror(reason))));
    if (readOnlyFolder) {
        QCOMPARE(contentOf(target), kEarlier);
        // Write permission is restored so QTemporaryDir can delete the tree.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void TestTargetFile::temporaryNamesAreHiddenFreshAndShortEnough()
{
    const QString target = m_dir->filePath("Report.final.pdf");
    PdfTarget first(target);
    PdfTarget second(target);
    for (const PdfTarget *pdf : {&first, &second}) {
        const QFileInfo temporary(pdf->temporaryPath());
        QCOMPARE(temporary.absolutePath(), m_dir->path());
        QVERIFY2(temporary.fileName().startsWith(".Report.final."), qPrintable(temporary.fileName()));
        QVERIFY(temporary.fileName().endsWith(".pdf.part"));
    }
    // Two targets for the same path must get different temporary names.
    QVERIFY(first.temporaryPath() != second.temporaryPath());
    // Nothing is made in advance: an unwritable folder is reported once, by the commit.
    QCOMPARE(entriesIn(m_dir->path()), QStringList());

    // The longest name the folder takes still leaves room for the office's lock file.
    const QString longTarget = m_dir->filePath(QString(NAME_MAX - 8, QChar(0x00e4)).left(NAME_MAX / 2 - 4) + ".pdf");
    QVERIFY(writeFile(longTarget, kEarlier));
    PdfTarget longPdf(longTarget);
    // The lock name adds ".~lock." before the temporary file name and "#" after it. The temporary
    // name must therefore be short enough for all of it to fit in NAME_MAX bytes.
    const QByteArray lockName = QFile::encodeName(".~lock." + QFileInfo(longPdf.temporaryPath()).fileName() + "#");
    QVERIFY(lockName.size() <= NAME_MAX);
    QVERIFY(writeFile(longPdf.temporaryPath(), kComplete));
    longPdf.commit(true);
    QCOMPARE(contentOf(longTarget), kComplete);
}

void TestTargetFile::discardRemovesOnlyWhatTheOfficeLeftForThisExport()
{
    const QString folder = m_dir->path() + '/';
    // This file exists before the PdfTarget is made, so it is not this export's leftover and must
    // survive.
    QVERIFY(writeFile(folder + "lu1000aa.tmp", "someone else's"));
    QFile stillOpen;
    QString temporary;
    {
        PdfTarget pdf(folder + "Report.pdf");
        temporary = QFileInfo(pdf.temporaryPath()).fileName();
        QVERIFY(writeFile(pdf.temporaryPath(), kComplete.left(20)));
        // This lock is named after this export's temporary part, so it is expected to be removed.
        QVERIFY(writeFile(folder + ".~lock." + temporary + "#", ",user,host,date,file:///profile;"));
        QVERIFY(writeFile(folder + "lu2000bb.tmp", "the office's"));
        // Another office of a batch run, still storing into the same folder.
        QVERIFY(writeFile(folder + "lu5000ee.tmp", "still being written"));
        stillOpen.setFileName(folder + "lu5000ee.tmp");
        // Still held open for appending, so it counts as another office's file in progress and is
        // kept.
        QVERIFY(stillOpen.open(QIODevice::Append));
        QVERIFY(QDir().mkpath(folder + "lu3000cc.tmp"));
        // A folder and a symlink named like office temporaries are both expected to be kept.
        QVERIFY(QFile::link(folder + "lu1000aa.tmp", folder + "lu4000dd.tmp"));
        QVERIFY(writeFile(folder + ".~lock.Report.pdf#", "another office's lock"));
        QVERIFY(writeFile(folder + "notes.txt", "the user's"));
    } // not committed: the export was given up

    // Only the part, its lock and the closed lu2000bb.tmp disappear.
    QCOMPARE(entriesIn(folder), (QStringList{".~lock.Report.pdf#", "lu1000aa.tmp", "lu3000cc.tmp", "lu4000dd.tmp",
                                             "lu5000ee.tmp", "notes.txt"}));
}

// A document the office would not load: the office files that appeared meanwhile belong to
// another office storing into the same folder, closed or not.
void TestTargetFile::untouchedDiscardLeavesOtherOfficesFiles()
{
    const QString folder = m_dir->path() + '/';
    {
        PdfTarget pdf(folder + "Report.pdf");
        QVERIFY(writeFile(folder + "lu2000bb.tmp", "another office's, closed for a moment"));
        // After discardUntouched, files that appeared meanwhile stay, and a later commit throws.
        pdf.discardUntouched();
        QVERIFY_THROWS_EXCEPTION(common::Failure, pdf.commit(true));
    }
    QCOMPARE(entriesIn(folder), QStringList{"lu2000bb.tmp"});
}

void TestTargetFile::partsOfAKilledRunGoBeforeTheFirstPdf()
{
    // Our own name for a part, with the writer's pid put in.
    const QString probe = QFileInfo(PdfTarget(m_dir->filePath("probe.pdf")).temporaryPath()).fileName();
    const QString ours = QStringLiteral("-%1@").arg(::getpid());
    QVERIFY2(probe.contains(ours), qPrintable(probe));
    // The child exits at once. After waitpid its pid no longer names a running process, so a part
    // carrying that pid looks like one left by a killed run.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const QString killedRun = QString(probe).replace(ours, QStringLiteral("-%1@").arg(child));
    // Only the hex suffix before ".pdf.part" differs here, and the test expects this part to be
    // kept.
    const QString otherMachine = QString(killedRun).replace(QRegularExpression("@[0-9a-f]+\\.pdf\\.part$"),
                                                            "@00000000.pdf.part");

    QTemporaryDir folder;
    const QStringList left{killedRun, ".~lock." + killedRun + "#", otherMachine, probe, "notes.pdf.part"};
    for (const QString &name : left)
        QVERIFY(writeFile(folder.filePath(name), kComplete));
    // Constructing the first PdfTarget removes the killed run's part and its lock. The part
    // carrying this process's pid and a part outside this naming pattern stay.
    PdfTarget first(folder.filePath("new.pdf"));
    const QStringList kept = entriesIn(folder.path());
    QCOMPARE(QSet<QString>(kept.cbegin(), kept.cend()), (QSet<QString>{otherMachine, probe, "notes.pdf.part"}));
}

void TestTargetFile::runWritesEachTargetOnce()
{
    QVERIFY(QDir().mkpath(m_dir->filePath("Out")));
    const QString target = m_dir->filePath("Out/same.pdf");
    const auto exportTo = [](PdfTarget &pdf, const QByteArray &content) {
        QVERIFY(writeFile(pdf.temporaryPath(), content));
    };
    RunTargets run;

    // A document whose export failed has not taken the name.
    PdfTarget failed(target);
    // A failed export throws and does not record the target in the run.
    QVERIFY(!failureOf([&] { run.commit(failed, "/docs/A/same.odt", false); }).isEmpty());
    QVERIFY(!run.contains(target));

    // A listed PDF is never exported onto itself.
    QVERIFY(writeFile(target, "the user's own PDF"));
    PdfTarget itself(target);
    exportTo(itself, kComplete);
    // The source document and the target are the same path, so commit refuses. The user's PDF
    // stays, and the temporary part is removed.
    QVERIFY(failureOf([&] { run.commit(itself, target, true); }).contains("replace the document itself"));
    QCOMPARE(contentOf(target), QByteArray("the user's own PDF"));
    QVERIFY(!QFile::exists(itself.temporaryPath()));
    QVERIFY(QFile::remove(target));

    PdfTarget first(target);
    exportTo(first, kComplete);
    run.commit(first, "/docs/B/same.odt", true);
    QVERIFY(run.contains(target));

    // The same file spelled another way is the same target.
    PdfTarget second(m_dir->path() + "/Out/.//same.pdf");
    exportTo(second, kEarlier);
    QCOMPARE(failureOf([&] { run.commit(second, "/docs/C/same.odt", true); }),
             "The document /docs/C/same.odt has the same name as a document exported earlier in this run: "
                 + target);
    QCOMPARE(contentOf(target), kComplete);
    QCOMPARE(entriesIn(m_dir->filePath("Out")), QStringList{"same.pdf"});

    // A discarded export cannot be committed afterwards.
    PdfTarget other(m_dir->filePath("Out/other.pdf"));
    exportTo(other, kComplete);
    // discard removes the part, so the later commit fails with kNotWritten and records nothing.
    other.discard();
    QCOMPARE(failureOf([&] { run.commit(other, "/docs/other.odt", true); }),
             kNotWritten.arg(m_dir->filePath("Out/other.pdf")));
    QVERIFY(!run.contains(m_dir->filePath("Out/other.pdf")));
}

QTEST_GUILESS_MAIN(TestTargetFile)
#include "tst_target_file.moc"
