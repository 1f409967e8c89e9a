// Works the window of a Scrivolt that bench_window started, as a user would, and writes down
// when each thing a user waits for happened. bench_window loads it into the program with
// LD_PRELOAD, so that the program runs exactly as it is installed.
//
// SCRIVOLT_BENCH_DOCUMENTS  file with the documents to drop on the File list, one path a line
// SCRIVOLT_BENCH_OUTPUT     folder the PDFs go to ("Save results to this folder:")
// SCRIVOLT_BENCH_HOLD_CLICK (optional) a file whose coming holds back the click, so that a tracer
//                           can be attached to the program and its office first
// SCRIVOLT_BENCH_CLICKS     (optional) how many times to export the list, one click after the
//                           other's "Done." (1 when not given); the later ones meet a warmed office
// SCRIVOLT_BENCH_LOG        file that gets one line per event: "<CLOCK_MONOTONIC ns> <event> [detail]"
//   shown <name>       a window of the program shows for the first time, by its objectName:
//                      "StartSplash" (the start-up splash), "Form1" (the main window)
//   ready              the window is shown after the splash and its event loop takes input
//   click              "Start Exporting To PDF" is clicked
//   progress <n>       the progress bar moved to n percent ("Processing: " follows at once)
//   painted <n> <t>    the window's event loop got round to that progress; <t> is the bar's text
//   done               the "Done." message shows
//   message <text>     any other message, answered as a user would (OK, or No)
//   closing            the window is asked to close

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include "support/window_driving.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// Only a fallback: the checks run on the events that can change their answer, so that the
// driver neither wakes the window's thread while it works nor is late by a poll.
constexpr int kPollMilliseconds = 50;

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class BenchDriver : public QObject
{
public:
    explicit BenchDriver(QObject *parent)
        : QObject(parent)
        , m_output(qEnvironmentVariable("SCRIVOLT_BENCH_OUTPUT"))
        , m_log(qEnvironmentVariable("SCRIVOLT_BENCH_LOG"))
        , m_holdClick(qEnvironmentVariable("SCRIVOLT_BENCH_HOLD_CLICK"))
        , m_clicksLeft(std::max(1, qEnvironmentVariableIntValue("SCRIVOLT_BENCH_CLICKS")))
    {
        m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        QFile list(qEnvironmentVariable("SCRIVOLT_BENCH_DOCUMENTS"));
        if (list.open(QIODevice::ReadOnly | QIODevice::Text))
            m_documents = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCoreApplication::instance()->installEventFilter(this);
        // The splash showed before the driver was made, at the first event loop round that
        // painted it; it is noted now, at that round.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                noteFirstShow(widget);
        connect(&m_timer, &QTimer::timeout, this, &BenchDriver::step);
        m_timer.start(kPollMilliseconds);
    }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (m_stage == Stage::WaitingForWindow)
                noteFirstShow(receiver);
            // The "Done." message is noted the moment it shows.
            if (auto *box = qobject_cast<QMessageBox *>(receiver)) {
                if (m_stage == Stage::Exporting && box->text() == QLatin1String("Done."))
                    note(QStringLiteral("done"));
                stepSoon();
            }
            break;
        case QEvent::Expose:
        case QEvent::Hide:
            if (m_stage == Stage::WaitingForWindow && receiver->isWindowType())
                stepSoon();
            break;
        default:
            break;
        }
        return false;
    }

private:
    enum class Stage { WaitingForWindow, Held, Exporting, Closing, Closed };

    // Once the event at hand is handled, as the next thing the event loop does.
    void stepSoon() { QTimer::singleShot(0, this, &BenchDriver::step); }

    void note(const QString &line)
    {
        m_log.write(QByteArray::number(monotonicNanoseconds()) + ' ' + line.toUtf8() + '\n');
        m_log.flush();
    }

    void noteFirstShow(QObject *receiver)
    {
        const auto *widget = qobject_cast<QWidget *>(receiver);
        if (!widget || !widget->isWindow() || qobject_cast<const QMessageBox *>(widget))
            return;
        const QString name = widget->objectName();
        if (m_shown.contains(name))
            return;
        m_shown << name;
        note(QStringLiteral("shown ") + name);
    }

    // Shown, drawn on the screen, with the splash gone and nothing modal in front.
    static bool takesInput(QWidget *form)
    {
        if (!form->windowHandle() || !form->windowHandle()->isExposed() || QApplication::activeModalWidget())
            return false;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget != form && widget->isVisible())
                return false;
        return true;
    }

    // A question is answered No, a message OK, each once.
    bool answerMessageBox()
    {
        QString text;
        if (!windowdriving::answerMessageBox(m_answered, text))
            return false;
        if (text.isNull())
            return true;
        if (text == QLatin1String("Done.")) {
            m_stage = Stage::Closing;
        } else {
            note(QStringLiteral("message ") + text.replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
        if (m_stage == Stage::Closing)
            m_timer.start(kPollMilliseconds);
        return true;
    }

    void dropDocuments(QWidget *form)
    {
        auto *list = form->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
        QMimeData files;
        QList<QUrl> urls;
        for (const QString &path : m_documents)
            urls << QUrl::fromLocalFile(path);
        files.setUrls(urls);
        const QPointF inside(list->width() / 2.0, list->height() / 2.0);
        QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &enter);
        QDropEvent drop(inside, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &drop);
    }

    void startExport(QWidget *form)
    {
        watchProgress(form);
        clickStart(form);
    }

    void watchProgress(QWidget *form)
    {
        auto *progress = form->findChild<QProgressBar *>();
        connect(progress, &QProgressBar::valueChanged, this, [this, progress](int value) {
            // The text follows the value at once; it is read when the event loop next runs.
            note(QStringLiteral("progress %1").arg(value));
            QTimer::singleShot(0, this, [this, progress, value] {
                note(QStringLiteral("painted %1 %2").arg(value).arg(progress->format()));
            });
        });
    }

    void clickStart(QWidget *form)
    {
        QPushButton *start = form->findChild<QPushButton *>(QStringLiteral("PushButton2"));
        // From a fresh event, so that the export's own event loops do not hold up this timer.
        QMetaObject::invokeMethod(
            start,
            [this, start] {
                note(QStringLiteral("click"));
                start->click();
            },
            Qt::QueuedConnection);
    }

    void step()
    {
        if (answerMessageBox())
            return;
        QWidget *form = windowdriving::mainWindow();
        if (!form)
            return;
        switch (m_stage) {
        case Stage::WaitingForWindow: {
            if (!takesInput(form))
                return;
            note(QStringLiteral("ready"));
            dropDocuments(form);
            const auto *list = form->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
            if (list->topLevelItemCount() != m_documents.size())
                note(QStringLiteral("message the list has %1 rows for %2 documents")
                         .arg(list->topLevelItemCount())
                         .arg(m_documents.size()));
            windowdriving::chooseOutputFolder(form, m_output);
            m_stage = Stage::Held;
            [[fallthrough]];
        }
        case Stage::Held:
            if (!m_holdClick.isEmpty() && !QFile::exists(m_holdClick))
                return;
            m_stage = Stage::Exporting;
            m_timer.stop();
            startExport(form);
            break;
        case Stage::Exporting:
            break;
        case Stage::Closing:
            // After the message is gone and the run has ended.
            if (QApplication::activeModalWidget())
                return;
            if (--m_clicksLeft > 0) {
                m_stage = Stage::Exporting;
                m_timer.stop();
                clickStart(form);
                break;
            }
            note(QStringLiteral("closing"));
            m_stage = Stage::Closed;
            m_timer.stop();
            form->close();
            break;
        case Stage::Closed:
            break;
        }
    }

    const QString m_output;
    QFile m_log;
    const QString m_holdClick;
    int m_clicksLeft;
    QStringList m_documents;
    QTimer m_timer;
    Stage m_stage = Stage::WaitingForWindow;
    QList<QPointer<QMessageBox>> m_answered;
    QStringList m_shown;
};

void startDriver()
{
    windowdriving::start<BenchDriver>();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
