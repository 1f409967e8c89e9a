/*
 * Turns a run's events into what the user sees and what the report records. record looks up each
 * event's document by index. Started stamps a start time; Fonts and Warning events are held per
 * index until the document ends. Any other event ends the document: it takes what was held,
 * optionally delivers a converted document through m_deliver (a Failure there turns it into a
 * failure), and passes the outcome and duration to the ProgressReport and to the RunReport when
 * one is given. neverEnded and summary complete the report; printDryRun lists what a run would do
 * without converting anything.
 */
#include "convert/run_record.h"

#include "common/failure.h"

namespace convert {

namespace {

const QString kWouldConvert = QStringLiteral("convert %1 -> %2");
const QString kWouldSkip = QStringLiteral("skip    %1 -> %2 (up to date)");
const QString kWouldFail = QStringLiteral("fail    %1: %2");
const QString kDryRunSummary = QStringLiteral(
    "Dry run: %1 documents in the plan, %2 in this run%3: %4 to convert, %5 up to date, %6 that cannot be "
    "converted.");
const QString kShardNamed = QStringLiteral(" (shard %1)");
const QString kSubstituted =
    QStringLiteral("%1: its PDF lacks the font \"%2\"; its text is drawn in %3, so lines and pages may differ "
                   "from its author's");
const QString kOtherFonts = QStringLiteral("other fonts");
const QString kFontsJoined = QStringLiteral(", ");

// Nothing is flushed here; printDryRun flushes once after all of its lines.
void printLine(std::FILE *out, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fputc('\n', out);
}

} // namespace

RunRecord::RunRecord(ProgressReport &progress, RunReport *report, int planned, int share)
    : m_progress(progress)
    , m_report(report)
    , m_planned(planned)
    , m_share(share)
{
    // Document durations and the report's total seconds are measured from here.
    m_clock.start();
}

QString RunRecord::shown(const QString &path) const
{
    // A path that has an entry in m_shownAs is shown as that entry; any other path is shown as it
    // is.
    return m_shownAs.value(path, path);
}

void RunRecord::skipped(const Document &document)
{
    m_progress.skipped(shown(document.source), shown(document.target));
    // A skipped document goes into the report with no problem and zero seconds.
    if (m_report)
        m_report->document(document.source, document.target, RunReport::Status::Skipped, QString(), 0);
}

void RunRecord::record(const QList<Document> &documents, const QList<RunEvent> &events)
{
    // The per-document arrays are reset only when the document count changes, so start times
    // survive across calls made with the same list. A value of -1 means "not started".
    if (m_startedAt.size() != documents.size()) {
        m_startedAt.fill(-1, documents.size());
        m_ended.fill(false, documents.size());
    }
    for (const RunEvent &event : events) {
        // Each event's index must be a valid position in documents.
        const Document &document = documents.at(event.index);
        if (event.kind == RunEvent::Kind::Started) {
            m_startedAt[event.index] = m_clock.elapsed();
            m_progress.started(shown(document.source));
            continue;
        }
        if (event.kind == RunEvent::Kind::Fonts) {
            bool substituted = false;
            for (const FontUse &use : event.fonts.fonts)
                if (use.kind == FontUse::Kind::Substitute) {
                    substituted = true;
                    m_progress.warning(kSubstituted.arg(shown(document.source), use.asked,
                                                        use.used.isEmpty() ? kOtherFonts : use.used.join(kFontsJoined)));
                }
            if (substituted)
                m_progress.fontsSubstituted();
            // If a document gets more than one Fonts event, the last one is kept.
            m_fonts[event.index] = event.fonts;
            continue;
        }
        if (event.kind == RunEvent::Kind::Warning) {
            m_progress.warning(event.problem);
            m_warnings[event.index].append(event.problem);
            continue;
        }
        // take() removes the held warnings and fonts, so nothing is left behind for an index that
        // has ended.
        const QStringList warnings = m_warnings.take(event.index);
        const FontVerdict fonts = m_fonts.take(event.index);
        m_ended[event.index] = true;
        const qint64 startedAt = m_startedAt.at(event.index);
        // A document that ends without a Started event is given zero milliseconds.
        const qint64 milliseconds = startedAt < 0 ? 0 : m_clock.elapsed() - startedAt;
        const double seconds = double(milliseconds) / 1000.0;
        bool converted = event.kind == RunEvent::Kind::Converted;
        QString problem = event.problem;
        // Only Failure is caught, and it becomes the document's problem; any other exception
        // leaves record.
        if (converted && m_deliver) {
            try {
                m_deliver(document);
            } catch (const common::Failure &failure) {
                converted = false;
                problem = failure.description();
            }
        }
        if (converted) {
            m_progress.converted(shown(document.source), shown(document.target), milliseconds);
            if (m_report)
                m_report->document(document.source, document.target, RunReport::Status::Converted, QString(), seconds,
                                   warnings, fonts);
        } else {
            m_progress.failed(shown(document.source), problem);
            if (m_report)
                m_report->document(document.source, document.target, RunReport::Status::Failed, problem, seconds,
                                   warnings, fonts);
        }
    }
}

// A document counts as unended if no end event was recorded for it, which includes documents past
// the end of the arrays. A started document gets cutOffReason when that is not empty; every other
// unended document gets reason.
void RunRecord::neverEnded(const QList<Document> &documents, const QString &reason, const QString &cutOffReason)
{
    if (!m_report)
        return;
    for (qsizetype i = 0; i < documents.size(); ++i)
        if (i >= m_ended.size() || !m_ended.at(i))
            // One that had started was cut off in the middle (a worker that was not waited for).
            m_report->document(documents.at(i).source, documents.at(i).target, RunReport::Status::Failed,
                               i < m_startedAt.size() && m_startedAt.at(i) >= 0 && !cutOffReason.isEmpty()
                                   ? cutOffReason
                                   : reason,
                               0);
}

void RunRecord::summary(const QString &stoppedAs, const QString &ending)
{
    m_progress.summary(stoppedAs);
    if (!m_report)
        return;
    RunReport::Totals totals;
    totals.planned = m_planned;
    totals.share = m_share;
    totals.converted = m_progress.convertedCount();
    totals.skipped = m_progress.skippedCount();
    // Documents that never ended are in the report as failed.
    totals.failed = m_share - totals.converted - totals.skipped;
    totals.seconds = double(m_clock.elapsed()) / 1000.0;
    totals.ending = ending;
    totals.protection = m_protection;
    totals.substituted = m_progress.substitutedCount();
    totals.office = m_office;
    totals.fontCount = m_fontCount;
    totals.fontFingerprint = m_fontFingerprint;
    m_report->summary(totals);
}

// A document with a problem is listed as failing even if it is up to date. The result is true when
// any document in the share would fail.
bool printDryRun(std::FILE *out, int planned, const QList<Document> &share, const Shard &shard)
{
    int toConvert = 0;
    int upToDate = 0;
    int failing = 0;
    for (const Document &document : share) {
        const QString source = escapedForLine(document.source);
        if (!document.problem.isEmpty()) {
            ++failing;
            printLine(out, kWouldFail.arg(source, escapedForLine(document.problem)));
        } else if (document.upToDate) {
            ++upToDate;
            printLine(out, kWouldSkip.arg(source, escapedForLine(document.target)));
        } else {
            ++toConvert;
            printLine(out, kWouldConvert.arg(source, escapedForLine(document.target)));
        }
    }
    printLine(out, kDryRunSummary.arg(planned)
                       .arg(share.size())
                       .arg(shard.asked ? kShardNamed.arg(shard.text()) : QString())
                       .arg(toConvert)
                       .arg(upToDate)
                       .arg(failing));
    std::fflush(out);
    return failing > 0;
}

} // namespace convert
