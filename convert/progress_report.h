#pragma once

#include "convert/time_left.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace convert {

// A path as one line shows it: backslashes doubled, control characters (a newline in a
// file name) as \n, \t, \r or \xHH (\u00HH above 0x7f), so that scripts can split the output
// into lines and read each name back.
QString escapedForLine(const QString &path);

// What the user sees of a run. Every failure is named on the error stream with its file and
// reason. On a terminal a progress bar shows the current file and the time left; otherwise
// every document gets one line. A summary line ends the run.
class ProgressReport
{
public:
    // offices: how many convert at once, which sets how many recent documents give the pace.
    ProgressReport(std::FILE *out, std::FILE *err, bool terminal, int total, int offices = 1);

    // A verbose report also names each document on the error stream as it starts, and tells
    // how long each one took.
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // A remark on the error stream that only a verbose report makes.
    void detail(const QString &text);
    void warning(const QString &text);
    void error(const QString &text);
    // What the run waits for before its first document is done, shown in the bar in place of
    // the current file until then.
    void preparing(const QString &what);
    void started(const QString &source);
    // milliseconds: how long the document took, which a verbose report tells.
    void converted(const QString &source, const QString &target, qint64 milliseconds = 0);
    void failed(const QString &source, const QString &problem);
    // Its PDF is already newer than the document.
    void skipped(const QString &source, const QString &target);
    // Redraws the bar, so the time left moves on while a long document converts.
    void refresh();
    // stoppedAs: empty for a run that went to its end, else the word that says why it did not.
    void summary(const QString &stoppedAs = QString());
    // A line after the summary on the output stream.
    void note(const QString &text);

    int convertedCount() const { return m_converted; }
    int failedCount() const { return m_failed; }
    int skippedCount() const { return m_skipped; }
    // A document was found to need fonts that this machine lacks; the summary counts it.
    void fontsSubstituted() { ++m_substituted; }
    int substitutedCount() const { return m_substituted; }

private:
    void noteDone();
    void clearBar();
    void drawBar();
    void line(std::FILE *stream, const QString &text);
    QString counter() const;

    std::FILE *m_out;
    std::FILE *m_err;
    const bool m_terminal;
    const int m_total;
    int m_converted = 0;
    int m_failed = 0;
    int m_skipped = 0;
    int m_substituted = 0;
    QString m_current;
    QString m_preparing;
    bool m_barShown = false;
    bool m_verbose = false;
    TimeLeft m_timeLeft;
    QElapsedTimer m_clock;
};

} // namespace convert
