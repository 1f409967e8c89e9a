#include "engine/target_file.h"

#include "common/failure.h"

#include <QFile>

#include <sys/stat.h>

namespace office {

namespace {
const QString kExportFailed = QStringLiteral("The export to PDF did not succeed: %1");
const QString kNotWritten = QStringLiteral("The PDF file was not written: %1");
} // namespace

TargetFile::TargetFile(QString path)
    : m_path(std::move(path))
    , m_before(stampOf(m_path))
{
}

std::optional<TargetFile::Stamp> TargetFile::stampOf(const QString &path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Stamp{qint64(info.st_size), qint64(info.st_ino),
                 qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                 qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

void TargetFile::confirmWritten(bool exportSucceeded) const
{
    if (!exportSucceeded)
        throw Failure(kExportFailed.arg(m_path));
    const std::optional<Stamp> after = stampOf(m_path);
    if (!after || after->size == 0 || after == m_before)
        throw Failure(kNotWritten.arg(m_path));
}

} // namespace office
