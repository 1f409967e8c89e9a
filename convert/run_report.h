#pragma once

#include "convert/batch_options.h"
#include "convert/font_check.h"

#include <QString>
#include <QStringList>

namespace convert {

// The machine-readable record of a run: a JSON object on a line of its own for every
// document as it ends, then one summary object. Each line goes to the file in one write as
// soon as it is known, so a task that is killed leaves a file of whole lines.
class RunReport
{
public:
    enum class Status { Converted, Failed, Skipped };

    struct Totals
    {
        int planned = 0; // documents of the whole plan
        int share = 0;   // of them, this run's
        int converted = 0;
        int failed = 0;
        int skipped = 0;
        double seconds = 0;
        // "complete", "interrupted" or "stopped" (the offices would not start).
        QString ending;
        // What kept the offices from the network and the user's files: "isolated",
        // "office-settings" or "none" (trusted input).
        QString protection;
        // Documents that ask for fonts which were drawn with a substitute.
        int substituted = 0;
        // The office's name and version, and the fonts the offices could use, so that the
        // reports of several machines tell whether they had the same.
        QString office;
        int fontCount = 0;
        QString fontFingerprint;
    };

    // Creates or empties the file; throws Failure with the reason when it cannot.
    RunReport(const QString &path, const Shard &shard);
    ~RunReport();
    RunReport(const RunReport &) = delete;
    RunReport &operator=(const RunReport &) = delete;

    // target: empty when the document never had one; warnings: e.g. the links that were refused;
    // fonts: what its PDF's fonts tell of the families it asks for (not for a skipped document).
    void document(const QString &source, const QString &target, Status status, const QString &reason, double seconds,
                  const QStringList &warnings = {}, const FontVerdict &fonts = {});
    void summary(const Totals &totals);

private:
    void writeLine(const QByteArray &line);

    int m_file = -1;
    const QString m_path;
    const QString m_shard;
    const QString m_host;
    bool m_writeFailed = false;
};

} // namespace convert
