/*
 * Gives the office a hidden temporary name beside the target and turns the finished file into the
 * target. The constructor only picks an unused name; commit checks the export result and the
 * file's end marker, refuses an existing read-only target, then renames the file onto the target.
 * Every failure in commit goes through fail, which discards the temporary and its lock file before
 * throwing Failure. m_settled makes discard act at most once, so the destructor removes files only
 * when commit did not finish.
 */
#include "convert/interim_pdf_target.h"

#include "common/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace office {

namespace {

const QString kExportFailed = QStringLiteral("The export to PDF did not succeed: %1");
const QString kNotWritten = QStringLiteral("The PDF file was not written: %1");
const QString kNotWrittenBecause = QStringLiteral("The PDF file was not written: %1 (%2)");
const QString kReadOnlyTarget = QStringLiteral("The existing PDF file is read-only and was not replaced: %1");

// A PDF ends with "%%EOF" within its last kilobyte; a file cut short lacks it.
bool isCompletePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    // A file under 1024 bytes is searched whole: for 300 bytes the seek goes to max(0, -724) = 0.
    return file.seek(std::max<qint64>(0, file.size() - 1024)) && file.readAll().contains("%%EOF");
}

bool exists(const QString &path)
{
    struct stat info {};
    // lstat counts a dangling symbolic link as existing, so such a name is never picked.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

PdfTarget::PdfTarget(const QString &targetPath)
    : m_target(QFileInfo(targetPath).absoluteFilePath())
{
    const QFileInfo target(m_target);
    // If all 100 names are taken, m_temporary stays empty and commit fails with kNotWritten.
    for (int attempt = 0; attempt < 100 && m_temporary.isEmpty(); ++attempt) {
        // A random value of 0xabcd gives "/out/.report.0000abcd.pdf.part" for "/out/report.pdf".
        const QString candidate = QStringLiteral("%1/.%2.%3.pdf.part")
                                      .arg(target.path(), target.completeBaseName())
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!exists(candidate))
            m_temporary = candidate;
    }
}

PdfTarget::~PdfTarget()
{
    discard();
}

void PdfTarget::commit(bool exportSucceeded)
{
    if (!exportSucceeded)
        fail(kExportFailed.arg(m_target));
    if (m_temporary.isEmpty() || !isCompletePdf(m_temporary))
        fail(kNotWritten.arg(m_target));
    const QByteArray target = QFile::encodeName(m_target);
    // A target that is not there passes; only an existing one without write access is refused.
    if (::access(target.constData(), F_OK) == 0 && ::access(target.constData(), W_OK) != 0)
        fail(kReadOnlyTarget.arg(m_target));
    if (std::rename(QFile::encodeName(m_temporary).constData(), target.constData()) != 0)
        fail(kNotWrittenBecause.arg(m_target, QString::fromLocal8Bit(std::strerror(errno))));
    m_settled = true;
}

void PdfTarget::discard() noexcept
{
    if (m_settled)
        return;
    // Set before removing, so the destructor's call after fail or commit does nothing.
    m_settled = true;
    if (m_temporary.isEmpty())
        return;
    const QFileInfo temporary(m_temporary);
    QFile::remove(m_temporary);
    QFile::remove(temporary.path() + QStringLiteral("/.~lock.") + temporary.fileName() + QLatin1Char('#'));
}

void PdfTarget::fail(const QString &description)
{
    discard();
    throw Failure(description);
}

} // namespace office
