#pragma once

#include "convert/conversion_plan.h"
#include "convert/convert_run.h"
#include "convert/progress_report.h"
#include "convert/run_report.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QVector>

#include <functional>

namespace convert {

// Hands what happens to each document of this run's share to the progress on the terminal
// and, when one is asked for, to the report file, timing each document from its start.
class RunRecord
{
public:
    // report may be null.
    RunRecord(ProgressReport &progress, RunReport *report, int planned, int share);

    // Names under which the terminal shows some paths (standard input, standard output).
    void setShownNames(const QHash<QString, QString> &shownAs) { m_shownAs = shownAs; }
    // Goes into the report's summary: "isolated", "office-settings" or "none".
    void setProtection(const QString &protection) { m_protection = protection; }
    // Go into the report's summary: the office's name and version, and the fonts the offices
    // could use.
    void setFontSetting(const QString &office, int fontCount, const QString &fingerprint)
    {
        m_office = office;
        m_fontCount = fontCount;
        m_fontFingerprint = fingerprint;
    }
    // Called for each converted document before it is recorded as such; a Failure it throws
    // (its PDF could not be handed on) makes the document fail with that reason instead.
    void setDelivery(std::function<void(const Document &)> deliver) { m_deliver = std::move(deliver); }
    void skipped(const Document &document);
    // Events of a run over `documents`, the share's documents that were not skipped.
    void record(const QList<Document> &documents, const QList<RunEvent> &events);
    // Every document of `documents` that never ended (an interrupted or stopped run) goes into
    // the report as failed, so that the reports of all tasks account for the whole plan; one
    // that had started, with cutOffReason when one is given.
    void neverEnded(const QList<Document> &documents, const QString &reason, const QString &cutOffReason = {});
    void summary(const QString &stoppedAs, const QString &ending);

private:
    QString shown(const QString &path) const;

    ProgressReport &m_progress;
    RunReport *const m_report;
    const int m_planned;
    const int m_share;
    QElapsedTimer m_clock;
    QVector<qint64> m_startedAt; // by index into the run's documents; -1 before it starts
    QVector<bool> m_ended;
    QHash<QString, QString> m_shownAs;
    QString m_protection;
    QString m_office;
    int m_fontCount = 0;
    QString m_fontFingerprint;
    QHash<qsizetype, FontVerdict> m_fonts; // by index into the run's documents
    QHash<qsizetype, QStringList> m_warnings; // by index into the run's documents
    std::function<void(const Document &)> m_deliver;
};

// Prints what a run would do with each document of its share, and a summary; converts
// nothing. planned: documents in the whole plan. True when any document would fail.
bool printDryRun(std::FILE *out, int planned, const QList<Document> &share, const Shard &shard);

} // namespace convert
