#include "convert/progress_report.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/ioctl.h>
#include <unistd.h>

namespace convert {

namespace {

const QString kConverted = QStringLiteral("%1 converted: %2 -> %3");
const QString kFailed = QStringLiteral("%1 FAILED:    %2");
const QString kFailure = QStringLiteral("%1: %2: %3");
const QString kWarning = QStringLiteral("%1: warning: %2");
const QString kError = QStringLiteral("%1: %2");
const QString kSummary = QStringLiteral("%1 of %2 documents converted, %3 failed, in %4.");
const QString kStoppedSummary =
    QStringLiteral("%1: %2 of %3 documents converted, %4 failed, %5 not converted, in %6.");
const QString kTimeLeft = QStringLiteral("%1 left");

constexpr int kDefaultWidth = 80;
constexpr int kBarCells = 24;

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

int terminalWidth(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return kDefaultWidth;
}

} // namespace

ProgressReport::ProgressReport(std::FILE *out, std::FILE *err, bool terminal, int total)
    : m_out(out)
    , m_err(err)
    , m_terminal(terminal)
    , m_total(total)
{
    m_clock.start();
}

void ProgressReport::warning(const QString &text)
{
    line(m_err, kWarning.arg(QCoreApplication::applicationName(), text));
}

void ProgressReport::error(const QString &text)
{
    line(m_err, kError.arg(QCoreApplication::applicationName(), text));
}

void ProgressReport::preparing(const QString &what)
{
    m_preparing = what;
    if (m_terminal)
        drawBar();
}

void ProgressReport::started(const QString &source)
{
    m_current = QFileInfo(source).fileName();
    if (m_terminal)
        drawBar();
}

void ProgressReport::converted(const QString &source, const QString &target)
{
    ++m_converted;
    noteFirstDone();
    if (m_terminal)
        drawBar();
    else
        line(m_out, kConverted.arg(counter(), source, target));
}

void ProgressReport::failed(const QString &source, const QString &problem)
{
    ++m_failed;
    noteFirstDone();
    line(m_err, kFailure.arg(QCoreApplication::applicationName(), source, problem));
    if (m_terminal)
        drawBar();
    else
        line(m_out, kFailed.arg(counter(), source));
}

void ProgressReport::noteFirstDone()
{
    if (m_converted + m_failed == 1)
        m_firstDoneAt = m_clock.elapsed();
}

void ProgressReport::refresh()
{
    if (m_terminal && m_barShown)
        drawBar();
}

void ProgressReport::summary(const QString &stoppedAs)
{
    const QString elapsed = duration(m_clock.elapsed());
    const QString text = stoppedAs.isEmpty()
        ? kSummary.arg(m_converted).arg(m_total).arg(m_failed).arg(elapsed)
        : kStoppedSummary.arg(stoppedAs)
              .arg(m_converted)
              .arg(m_total)
              .arg(m_failed)
              .arg(m_total - m_converted - m_failed)
              .arg(elapsed);
    clearBar();
    m_barShown = false;
    line(m_out, text);
}

QString ProgressReport::counter() const
{
    const int width = int(QString::number(m_total).size());
    return QStringLiteral("[%1/%2]").arg(m_converted + m_failed, width).arg(m_total);
}

void ProgressReport::line(std::FILE *stream, const QString &text)
{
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
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
}

void ProgressReport::drawBar()
{
    const int done = m_converted + m_failed;
    const int cells = m_total > 0 ? kBarCells * done / m_total : kBarCells;
    QString text = QStringLiteral("[%1%2] %3 ")
                       .arg(QString(cells, QLatin1Char('#')), QString(kBarCells - cells, QLatin1Char('-')))
                       .arg(counter());
    // The pace counts from the first finished document: the offices' start is behind us then.
    if (done > 1 && done < m_total) {
        const qint64 perDocument = (m_clock.elapsed() - m_firstDoneAt) / (done - 1);
        text += kTimeLeft.arg(duration(perDocument * (m_total - done))) + QLatin1Char(' ');
    }
    text += done == 0 && !m_preparing.isEmpty() ? m_preparing : m_current;
    const int width = terminalWidth(m_out) - 1;
    if (text.size() > width)
        text.truncate(width);
    std::fputs("\r\033[K", m_out);
    std::fputs(text.toLocal8Bit().constData(), m_out);
    std::fflush(m_out);
    m_barShown = true;
}

} // namespace convert
