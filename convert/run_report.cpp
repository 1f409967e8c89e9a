/*
 * Writes the run's report as one JSON object per line. The constructor opens the target: a new or
 * emptied file, or a copy of standard output's descriptor. Each call to document() adds one line,
 * built from the document's fields and the shard and host fixed at construction; summary() adds
 * the closing line of totals. Both go through writeLine, which adds the newline. A failed write is
 * said once on standard error, and later lines are still attempted.
 */
#include "convert/run_report.h"

#include "common/failure.h"
#include "common/file_io.h"
#include "convert/file_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace convert {

namespace {

// Thrown as a Failure, so a report that cannot be opened stops the run before any document starts.
const QString kCannotOpen = QStringLiteral("the report %1 cannot be written: %2");
// Printed straight to standard error with the program's name in front, hence its own newline.
const QString kCannotWrite = QStringLiteral("%1: the report %2 could not be written on: %3\n");

// The status words the report uses; the empty string after the switch covers a value outside the
// enum.
QString statusName(RunReport::Status status)
{
    switch (status) {
    case RunReport::Status::Converted:
        return QStringLiteral("converted");
    case RunReport::Status::Failed:
        return QStringLiteral("failed");
    case RunReport::Status::Skipped:
        return QStringLiteral("skipped");
    }
    return QString();
}

// An empty text becomes JSON null, so a reader tells "none" from a value: the target of a document
// that never had one, or the shard of a run that asked for none.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Milliseconds are all a reader of the report needs.
double rounded(double seconds)
{
    // Rounds to whole milliseconds: 1.23456 s becomes 1235 ms, written as 1.235.
    return double(qRound64(seconds * 1000.0)) / 1000.0;
}

} // namespace

// The shard text is kept only when one was asked for, so every line of an unsharded run carries a
// null shard. The host name goes on every line so that the reports of several machines can be told
// apart.
RunReport::RunReport(const QString &path, const Shard &shard)
    : m_path(path)
    , m_shard(shard.asked ? shard.text() : QString())
    , m_host(QSysInfo::machineHostName())
{
    // "-": standard output, which then carries the report alone.
    m_file = path == QLatin1String("-") ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                        : ::open(filenames::toBytes(path).constData(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Both branches give a negative descriptor with errno set on failure. The duplicate of
    // descriptor 1 lets the destructor close it without closing standard output; close-on-exec
    // keeps processes started later from inheriting the report.
    if (m_file < 0)
        throw common::Failure(kCannotOpen.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Closes only the descriptor this object opened or duplicated.
RunReport::~RunReport()
{
    if (m_file >= 0)
        ::close(m_file);
}

// Every line has the same seven keys, with nulls for what is missing. Source, target, reason and
// each warning pass through filenames::forReport before they are written.
void RunReport::document(const QString &source, const QString &target, Status status, const QString &reason,
                         double seconds, const QStringList &warnings, const FontVerdict &fonts)
{
    QJsonObject line{{QStringLiteral("source"), filenames::forReport(source)},
                           {QStringLiteral("target"), textOrNull(filenames::forReport(target))},
                           {QStringLiteral("status"), statusName(status)},
                           {QStringLiteral("reason"), textOrNull(filenames::forReport(reason))},
                           {QStringLiteral("seconds"), rounded(seconds)},
                           {QStringLiteral("shard"), textOrNull(m_shard)},
                     {QStringLiteral("host"), m_host}};
    // The warnings key appears only when there are warnings.
    if (!warnings.isEmpty()) {
        QStringList reported;
        for (const QString &warning : warnings)
            reported.append(filenames::forReport(warning));
        line.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(reported));
    }
    // A skipped document gets neither fonts nor fallback; every other document gets both, as empty
    // arrays when nothing was found.
    if (status != Status::Skipped) {
        QJsonArray uses;
        for (const FontUse &use : fonts.fonts)
            uses.append(QJsonObject{{QStringLiteral("asked"), use.asked},
                                    {QStringLiteral("used"), QJsonArray::fromStringList(use.used)},
                                    {QStringLiteral("kind"), kindName(use.kind)}});
        line.insert(QStringLiteral("fonts"), uses);
        line.insert(QStringLiteral("fallback"), QJsonArray::fromStringList(fonts.fallback));
    }
    // Compact output keeps the whole object on one line.
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

// The key "summary": true sets this line apart from the document lines, which never carry that
// key.
void RunReport::summary(const Totals &totals)
{
    QJsonObject line{{QStringLiteral("summary"), true},
                           {QStringLiteral("planned"), totals.planned},
                           {QStringLiteral("share"), totals.share},
                           {QStringLiteral("converted"), totals.converted},
                           {QStringLiteral("failed"), totals.failed},
                           {QStringLiteral("skipped"), totals.skipped},
                           {QStringLiteral("ending"), totals.ending},
                           {QStringLiteral("protection"), textOrNull(totals.protection)},
                           {QStringLiteral("seconds"), rounded(totals.seconds)},
                           {QStringLiteral("shard"), textOrNull(m_shard)},
                           {QStringLiteral("host"), m_host},
                           {QStringLiteral("substituted"), totals.substituted},
                           {QStringLiteral("office"), textOrNull(totals.office)},
                           {QStringLiteral("font_count"), totals.fontCount},
                           {QStringLiteral("font_fingerprint"), textOrNull(totals.fontFingerprint)}};
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void RunReport::writeLine(const QByteArray &json)
{
    const QByteArray line = json + '\n';
    // On failure the document goes on unrecorded; later lines are still tried, since the flag
    // below only silences the message.
    if (!common::writeAll(m_file, line.constData(), std::size_t(line.size()))) {
        // Said once: the conversions go on, and the summary line on the terminal still counts them.
        if (!m_writeFailed)
            std::fputs(kCannotWrite
                           .arg(QCoreApplication::applicationName(), m_path, QString::fromLocal8Bit(std::strerror(errno)))
                           .toLocal8Bit()
                           .constData(),
                       stderr);
        // Set after the first failure, so every later failure prints nothing.
        m_writeFailed = true;
    }
}

} // namespace convert
