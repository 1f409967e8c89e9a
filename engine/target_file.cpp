#include "engine/target_file.h"

#include "common/failure.h"
#include "common/folder_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

const QString kExportFailed = QStringLiteral("The export to PDF did not succeed: %1");
const QString kExportRefused = QStringLiteral("The export to PDF did not succeed: %1 (the office said: %2)");
const QString kNotWritten = QStringLiteral("The PDF file was not written: %1");
const QString kNotWrittenBecause = QStringLiteral("The PDF file was not written: %1 (%2)");
const QString kNotWrittenBecauseOfficeSaid =
    QStringLiteral("The PDF file was not written: %1 (%2) (the office said: %3)");
const QString kReadOnlyTarget = QStringLiteral("The existing PDF file is read-only and was not replaced: %1");
const QString kReplacesSource = QStringLiteral("The PDF file would replace the document itself: %1");
const QString kStoreRefused = QStringLiteral("%1: %2 (the office said: %3)");
const QString kSameName =
    QStringLiteral("The document %1 has the same name as a document exported earlier in this run: %2");

// Less free space than this in the target's folder after a failed store is taken for a full
// disk: the office removes what it had written when the store fails.
constexpr qint64 kLeastFreeBytes = 1024 * 1024;

// What the office writes beside a file while it stores it.
const QString kOfficeLockPrefix = QStringLiteral(".~lock.");

// A PDF ends with this marker (and at most some line ends) within its last kilobyte; a
// file cut short while being written lacks it.
const QByteArray kPdfEnd = QByteArrayLiteral("%%EOF");
const qint64 kPdfEndWindow = 1024;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0 || errno != ENOENT;
}

// Who writes a temporary PDF: "<pid>@<machine>", the machine as a short hash of its name, so
// that a folder shared between machines never has one's files taken for another's.
QString ownerTag()
{
    static const QString machine = QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return QStringLiteral("%1@%2").arg(::getpid()).arg(machine);
}

QString randomTag()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return tag + QLatin1Char('-') + ownerTag();
}

// The pid in a temporary PDF's name that this machine's process wrote, or 0.
pid_t writerOnThisMachine(const QString &name)
{
    const QString suffix = QStringLiteral(".pdf.part");
    if (!name.endsWith(suffix))
        return 0;
    const QString tag = name.left(name.size() - suffix.size()).section(QLatin1Char('.'), -1);
    const QString machine = ownerTag().section(QLatin1Char('@'), 1);
    const QString owner = tag.section(QLatin1Char('-'), -1);
    if (owner.section(QLatin1Char('@'), 1) != machine)
        return 0;
    bool ok = false;
    const int pid = owner.section(QLatin1Char('@'), 0, 0).toInt(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

// ".<name>.<tag>.pdf.part": hidden, so that a file browser showing the folder during a run
// does not offer it, and shortened where a long target name would make it too long.
QString temporaryNameFor(const QString &targetName, const QString &tag)
{
    QString stem = targetName;
    if (stem.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        stem.chop(4);
    const auto nameWith = [&](const QString &part) {
        return QLatin1Char('.') + part + QLatin1Char('.') + tag + QLatin1String(".pdf.part");
    };
    // The office adds its lock prefix and suffix to this name; both must still fit.
    const int limit = NAME_MAX - int(kOfficeLockPrefix.size()) - 1;
    while (!stem.isEmpty() && encoded(nameWith(stem)).size() > limit)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return nameWith(stem);
}

// The names in the folder that the office gives its temporary files ("lu*.tmp", in any
// letter case), whatever they are: only files of our own are ever removed. Read with readdir
// and matched on the raw names: this runs for every document, in a folder that may hold
// thousands of PDFs by then, where a QDir listing costs three times as much.
QStringList officeTemporaryFiles(const QString &folder)
{
    QStringList names;
    DIR *const listing = ::opendir(encoded(folder).constData());
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const char *const name = entry->d_name;
        const std::size_t length = std::strlen(name);
        if (length >= 6 && ::strncasecmp(name, "lu", 2) == 0 && ::strcasecmp(name + length - 4, ".tmp") == 0)
            names.append(QFile::decodeName(name));
    }
    ::closedir(listing);
    return names;
}

bool isCompletePdf(const QString &path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (!file.seek(qMax<qint64>(0, file.size() - kPdfEndWindow)))
        return false;
    return file.readAll().contains(kPdfEnd);
}

// Removes a file the office made as our user, and nothing else: no folder, no link.
void removeOwnFile(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(name.constData());
}

bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporary PDFs (and their office lock files) that a killed Scrivolt of ours
// left in the folder; once per folder and process, before the first PDF goes there.
void removeAbandonedParts(const QString &folder)
{
    static QMutex mutex;
    static QSet<QString> swept;
    {
        const QMutexLocker lock(&mutex);
        if (swept.contains(folder))
            return;
        swept.insert(folder);
    }
    const QStringList parts = QDir(folder).entryList({QStringLiteral(".*.pdf.part")}, QDir::Files | QDir::Hidden);
    for (const QString &name : parts) {
        const pid_t writer = writerOnThisMachine(name);
        if (writer == 0 || processExists(writer))
            continue;
        removeOwnFile(folder + QLatin1Char('/') + name);
        removeOwnFile(folder + QLatin1Char('/') + kOfficeLockPrefix + name + QLatin1Char('#'));
    }
}

// Another office (a batch run drives several) may be storing into the same folder; its
// temporary file is still open, and must be left to it.
bool isOpenByAnyProcess(const QString &path)
{
    struct stat file {};
    if (::stat(encoded(path).constData(), &file) != 0)
        return false;
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QDir descriptors(processes.filePath(pid) + QStringLiteral("/fd"));
        for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            if (::stat(encoded(descriptors.filePath(fd)).constData(), &open) == 0 && open.st_dev == file.st_dev
                && open.st_ino == file.st_ino)
                return true;
        }
    }
    return false;
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

PdfTarget::PdfTarget(const QString &targetPath, Writer writer)
    : m_target(targetPath.isEmpty() ? QString() : QFileInfo(targetPath).absoluteFilePath())
    , m_writer(writer)
{
    if (m_target.isEmpty())
        return;
    const QFileInfo target(m_target);
    const QString folder = target.path();
    removeAbandonedParts(folder);
    for (int attempt = 0; attempt < 100 && m_temporary.isEmpty(); ++attempt) {
        const QString name = temporaryNameFor(target.fileName(), randomTag());
        const QString path = folder + QLatin1Char('/') + name;
        if (!exists(path) && !exists(folder + QLatin1Char('/') + kOfficeLockPrefix + name + QLatin1Char('#')))
            m_temporary = path;
    }
    if (m_writer == Writer::Office)
        m_officeFilesBefore = officeTemporaryFiles(folder);
}

PdfTarget::~PdfTarget()
{
    discard();
}

void PdfTarget::commit(bool exportSucceeded, const QString &officeReason, qint64 neededBytes)
{
    if (m_state == State::Committed)
        return;
    if (m_state == State::Discarded)
        throw common::Failure(kNotWritten.arg(m_target));

    const QString folder = QFileInfo(m_target).path();
    if (m_temporary.isEmpty() || !exportSucceeded || !isCompletePdf(m_temporary)) {
        // A folder the office could not write into explains the failure better than the
        // office's answer does.
        if (const QString reason = common::folderaccess::whyNoNewFile(folder, std::max(kLeastFreeBytes, neededBytes));
            !reason.isEmpty())
            fail(officeReason.isEmpty() ? kNotWrittenBecause.arg(m_target, reason)
                                        : kNotWrittenBecauseOfficeSaid.arg(m_target, reason, officeReason));
        if (!exportSucceeded && !officeReason.isEmpty())
            fail(kExportRefused.arg(m_target, officeReason));
        fail((exportSucceeded ? kNotWritten : kExportFailed).arg(m_target));
    }

    const QByteArray target = encoded(m_target);
    const QByteArray temporary = encoded(m_temporary);
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Marked read-only, or not ours to write: as on the desktop, it stays as it is.
        if (!(existing.st_mode & S_IWUSR) || ::access(target.constData(), W_OK) != 0)
            fail(kReadOnlyTarget.arg(m_target));
        ::chmod(temporary.constData(), existing.st_mode & 0777);
    }
    if (::rename(temporary.constData(), target.constData()) != 0)
        fail(kNotWrittenBecause.arg(m_target, systemMessage(errno)));
    m_state = State::Committed;
}

QString PdfTarget::explainStoreFailure(const QString &officeText) const
{
    if (m_target.isEmpty())
        return officeText;
    const QString folder = QFileInfo(m_target).path();
    const QString reason = common::folderaccess::whyNoNewFile(folder, kLeastFreeBytes);
    return reason.isEmpty() ? officeText : kStoreRefused.arg(folder, reason, officeText);
}

void PdfTarget::discard() noexcept
{
    if (m_state != State::Open)
        return;
    m_state = State::Discarded;
    if (m_temporary.isEmpty())
        return;
    const QFileInfo temporary(m_temporary);
    const QString folder = temporary.path() + QLatin1Char('/');
    removeOwnFile(m_temporary);
    if (m_writer == Writer::Program)
        return;
    removeOwnFile(folder + kOfficeLockPrefix + temporary.fileName() + QLatin1Char('#'));
    for (const QString &name : officeTemporaryFiles(temporary.path()))
        if (!m_officeFilesBefore.contains(name) && !isOpenByAnyProcess(folder + name))
            removeOwnFile(folder + name);
}

void PdfTarget::discardUntouched() noexcept
{
    if (m_state != State::Open)
        return;
    m_state = State::Discarded;
    if (!m_temporary.isEmpty())
        removeOwnFile(m_temporary);
}

void PdfTarget::fail(const QString &description)
{
    discard();
    throw common::Failure(description);
}

bool RunTargets::contains(const QString &targetPath) const
{
    return !targetPath.isEmpty() && m_written.contains(QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath()));
}

void RunTargets::commit(PdfTarget &pdf, const QString &source, bool exportSucceeded, const QString &officeReason,
                        qint64 neededBytes)
{
    // A listed file that already ends in .pdf would be exported onto itself.
    if (!source.isEmpty()
        && QDir::cleanPath(QFileInfo(source).absoluteFilePath()) == QDir::cleanPath(pdf.targetPath())) {
        pdf.discard();
        throw common::Failure(kReplacesSource.arg(source));
    }
    if (contains(pdf.targetPath())) {
        pdf.discard();
        throw common::Failure(kSameName.arg(source, QDir::cleanPath(pdf.targetPath())));
    }
    pdf.commit(exportSucceeded, officeReason, neededBytes);
    if (!pdf.targetPath().isEmpty())
        m_written.insert(QDir::cleanPath(pdf.targetPath()));
}

} // namespace engine
