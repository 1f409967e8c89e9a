/*
 * Reports a run's progress to the user. Each event method updates its counters, feeds the
 * time-left estimate when a document converts or fails, and then either redraws the one-line bar
 * on a terminal or prints a counted line. All text goes through line(), which wipes the bar,
 * writes and flushes the text, and redraws the bar if one was showing, so a message never lands
 * inside a half-drawn bar. The bar appears at the first drawBar call, and summary takes it away
 * for good.
 */
#include "convert/progress_report.h"

#include "convert/file_names.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/ioctl.h>
#include <unistd.h>

namespace convert {

namespace {

const QString kConverted = QStringLiteral("%1 converted: %2 -> %3");
const QString kFailed = QStringLiteral("%1 FAILED:    %2");
const QString kSkipped = QStringLiteral("%1 skipped:   %2 (its PDF %3 is up to date)");
const QString kFailure = QStringLiteral("%1: %2: %3");
const QString kWarning = QStringLiteral("%1: warning: %2");
const QString kRemark = QStringLiteral("%1: %2");
const QString kError = QStringLiteral("%1: %2");
// %4 receives the optional skipped and substituted counts joined together, for example ", 2
// skipped as up to date, 1 with substituted fonts", or nothing when both are zero.
const QString kSummary = QStringLiteral("%1 of %2 documents converted, %3 failed%4, in %5.");
const QString kStoppedSummary =
    QStringLiteral("%1: %2 of %3 documents converted, %4 failed%5, %6 not converted, in %7.");
const QString kSkippedCount = QStringLiteral(", %1 skipped as up to date");
const QString kSubstitutedCount = QStringLiteral(", %1 with substituted fonts");
const QString kStarted = QStringLiteral("%1: started: %2");
const QString kTook = QStringLiteral("%1: converted in %2: %3");
const QString kTimeLeft = QStringLiteral("%1 left");

// Used when the stream's column count cannot be read, or when it reports 20 columns or fewer.
constexpr int kDefaultWidth = 80;
constexpr int kBarCells = 24;
// Offices finish in bursts: the pace is read over a few documents per office.
constexpr int kRecentDocumentsPerOffice = 2;
// The pace window is max(8, 2 × offices): one office reads the last 8 documents, while 6 offices
// read the last 12.
constexpr int kFewestRecentDocuments = 8;

// Under a minute the result is seconds with one decimal (1234 ms gives "1.2 s"); otherwise it is
// h:mm:ss (3725000 ms is 3725 s, which gives "1:02:05").
QString duration(qint64 milliseconds)
{
    if (milliseconds < 60000)
        return QStringLiteral("%1 s").arg(double(milliseconds) / 1000.0, 0, 'f', 1);
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// If TIOCGWINSZ fails, which happens when the stream is not a terminal, the default width is used
// instead.
int terminalWidth(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return kDefaultWidth;
}

} // namespace

QString escapedForLine(const QString &path)
{
    QString escaped;
    escaped.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        const char16_t code = c.unicode();
        if (const int byte = filenames::rawByteAt(path, i); byte >= 0)
            escaped += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (code < 0x20 || code == 0x7f)
            escaped += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        else if (code >= 0x80 && code <= 0x9f)
            escaped += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

ProgressReport::ProgressReport(std::FILE *out, std::FILE *err, bool terminal, int total, int offices)
    : m_out(out)
    , m_err(err)
    , m_terminal(terminal)
    , m_total(total)
    , m_timeLeft(std::max(kFewestRecentDocuments, kRecentDocumentsPerOffice * offices))
{
    // Elapsed times for the summary and the pace are counted from construction.
    m_clock.start();
}

void ProgressReport::detail(const QString &text)
{
    if (m_verbose)
        line(m_err, kRemark.arg(QCoreApplication::applicationName(), text));
}

void ProgressReport::warning(const QString &text)
{
    // Warnings name folders, which may hold control characters too.
    line(m_err, kWarning.arg(QCoreApplication::applicationName(), escapedForLine(text)));
}

void ProgressReport::error(const QString &text)
{
    line(m_err, kError.arg(QCoreApplication::applicationName(), text));
}

void ProgressReport::preparing(const QString &what)
{
    // This text stays in the bar until the first document is done (see drawBar).
    m_preparing = what;
    if (m_terminal)
        drawBar();
}

void ProgressReport::started(const QString &source)
{
    // The bar shows only the escaped file name; the full path goes to the verbose line.
    m_current = escapedForLine(QFileInfo(source).fileName());
    if (m_verbose)
        line(m_err, kStarted.arg(QCoreApplication::applicationName(), escapedForLine(source)));
    if (m_terminal)
        drawBar();
}

void ProgressReport::converted(const QString &source, const QString &target, qint64 milliseconds)
{
    // The count goes up before drawing, so the counter and the bar already include this document.
    ++m_converted;
    noteDone();
    if (m_verbose)
        line(m_err, kTook.arg(QCoreApplication::applicationName(),
                              duration(milliseconds), escapedForLine(source)));
    if (m_terminal)
        drawBar();
    else
        line(m_out, kConverted.arg(counter(), escapedForLine(source), escapedForLine(target)));
}

void ProgressReport::skipped(const QString &source, const QString &target)
{
    // A skip does not call noteDone, so skipped documents do not speed up the pace estimate.
    ++m_skipped;
    if (m_terminal)
        drawBar();
    else
        line(m_out, kSkipped.arg(counter(), escapedForLine(source), escapedForLine(target)));
}

void ProgressReport::failed(const QString &source, const QString &problem)
{
    ++m_failed;
    noteDone();
    // The failure and its reason are always named on the error stream, with or without a terminal.
    line(m_err, kFailure.arg(QCoreApplication::applicationName(), escapedForLine(source), escapedForLine(problem)));
    if (m_terminal)
        drawBar();
    else
        line(m_out, kFailed.arg(counter(), escapedForLine(source)));
}

void ProgressReport::noteDone()
{
    m_timeLeft.documentEnded(m_clock.elapsed());
}

void ProgressReport::refresh()
{
    // This only redraws a bar that is already showing, so a periodic refresh never brings up a bar
    // on its own.
    if (m_terminal && m_barShown)
        drawBar();
}

// A stopped run also counts what was never reached: with 10 documents in total, 4 converted, 1
// failed and 2 skipped, the summary says 3 not converted.
void ProgressReport::summary(const QString &stoppedAs)
{
    const QString elapsed = duration(m_clock.elapsed());
    const QString skipped = (m_skipped > 0 ? kSkippedCount.arg(m_skipped) : QString())
        + (m_substituted > 0 ? kSubstitutedCount.arg(m_substituted) : QString());
    const QString text = stoppedAs.isEmpty()
        ? kSummary.arg(m_converted).arg(m_total).arg(m_failed).arg(skipped, elapsed)
        : kStoppedSummary.arg(stoppedAs)
              .arg(m_converted)
              .arg(m_total)
              .arg(m_failed)
              .arg(skipped)
              .arg(m_total - m_converted - m_failed - m_skipped)
              .arg(elapsed);
    clearBar();
    // The bar is marked as hidden before the final line, so line() does not redraw it under the
    // summary.
    m_barShown = false;
    line(m_out, text);
}

void ProgressReport::note(const QString &text)
{
    line(m_out, text);
}

QString ProgressReport::counter() const
{
    // The done count is right-aligned to the width of the total, so 7 of 120 reads "[  7/120]".
    const int width = int(QString::number(m_total).size());
    return QStringLiteral("[%1/%2]").arg(m_converted + m_failed + m_skipped, width).arg(m_total);
}

void ProgressReport::line(std::FILE *stream, const QString &text)
{
    // The bar lives on the output stream, so it is wiped even before text goes to the error
    // stream.
    clearBar();
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (m_terminal && m_barShown)
        drawBar();
}

void ProgressReport::clearBar()
{
    if (!m_terminal || !m_barShown)
        return;
    // A carriage return followed by "erase to end of line" removes the bar in place.
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
}

void ProgressReport::drawBar()
{
    const int done = m_converted + m_failed + m_skipped;
    // With no documents in total the bar is full; otherwise, for example, 5 done of 20 fills 24 ×
    // 5 / 20 = 6 cells.
    const int cells = m_total > 0 ? kBarCells * done / m_total : kBarCells;
    QString text = QStringLiteral("[%1%2] %3 ")
                       .arg(QString(cells, QLatin1Char('#')), QString(kBarCells - cells, QLatin1Char('-')))
                       .arg(counter());
    const qint64 left = m_timeLeft.estimate(m_total - done, m_clock.elapsed());
    // A negative estimate is not shown, and no time left is shown once every document is done.
    if (left >= 0 && done < m_total)
        text += kTimeLeft.arg(duration(left)) + QLatin1Char(' ');
    text += done == 0 && !m_preparing.isEmpty() ? m_preparing : m_current;
    // One column short of the width keeps the line from wrapping onto a second row, which the
    // carriage-return erase could not clear.
    const int width = terminalWidth(m_out) - 1;
    if (text.size() > width)
        text.truncate(width);
    std::fputs("\r\033[K", m_out);
    std::fputs(text.toLocal8Bit().constData(), m_out);
    std::fflush(m_out);
    m_barShown = true;
}

} // namespace convert
