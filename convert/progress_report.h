#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace convert {

// What the user sees of a run. Every failure is named on the error stream with its file and
// reason. On a terminal a progress bar shows the current file and the time left; otherwise
// every document gets one line. A summary line ends the run.
class ProgressReport
{
public:
    ProgressReport(std::FILE *out, std::FILE *err, bool terminal, int total);

    void warning(const QString &text);
    void error(const QString &text);
    // What the run waits for before its first document is done, shown in the bar in place of
    // the current file until then.
    void preparing(const QString &what);
    void started(const QString &source);
    void converted(const QString &source, const QString &target);
    void failed(const QString &source, const QString &problem);
    // Redraws the bar, so the time left moves on while a long document converts.
    void refresh();
    // stoppedAs: empty for a run that went to its end, else the word that says why it did not.
    void summary(const QString &stoppedAs = QString());

    int convertedCount() const { return m_converted; }
    int failedCount() const { return m_failed; }

private:
    void noteFirstDone();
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
    QString m_current;
    QString m_preparing;
    bool m_barShown = false;
    qint64 m_firstDoneAt = 0;
    QElapsedTimer m_clock;
};

} // namespace convert
