// Works the window of a Scrivolt that runs in its own process, as a user would through its
// buttons, and writes down what it saw. tst_installed_program loads it into the installed
// program with LD_PRELOAD, so that the program itself carries nothing for tests.
//
// SCRIVOLT_DRIVER_OUTPUT  folder the PDFs go to ("Save results to this folder:")
// SCRIVOLT_DRIVER_LOG     file that gets one line per thing seen: "row <path>",
//                         "message <text>", and "closing" at the end

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "support/window_driving.h"

#include <cstdlib>

namespace {

constexpr int kPollMilliseconds = 100;

class Driver : public QObject
{
public:
    explicit Driver(QObject *parent)
        : QObject(parent)
        , m_output(qEnvironmentVariable("SCRIVOLT_DRIVER_OUTPUT"))
        , m_log(qEnvironmentVariable("SCRIVOLT_DRIVER_LOG"))
    {
        m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        connect(&m_timer, &QTimer::timeout, this, &Driver::step);
        m_timer.start(kPollMilliseconds);
    }

private:
    enum class Stage { WaitingForWindow, LoadingSamples, Exporting, Closing };

    void note(const QString &line)
    {
        m_log.write(line.toUtf8() + '\n');
        m_log.flush();
    }

    // A question is answered No, a message OK, each once.
    bool answerMessageBox()
    {
        QString text;
        if (!windowdriving::answerMessageBox(m_answered, text))
            return false;
        if (text.isNull())
            return true;
        note(QStringLiteral("message ") + text);
        if (text == QLatin1String("Done."))
            m_stage = Stage::Closing;
        return true;
    }

    void step()
    {
        if (answerMessageBox())
            return;
        QWidget *form = windowdriving::mainWindow();
        if (!form)
            return;
        switch (m_stage) {
        case Stage::WaitingForWindow:
            windowdriving::clickLater(form->findChild<QPushButton *>(QStringLiteral("PushButton9")));
            m_stage = Stage::LoadingSamples;
            break;
        case Stage::LoadingSamples: {
            const auto *list = form->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
            constexpr int kSamples = 3;
            if (list->topLevelItemCount() < kSamples)
                return;
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                note(QStringLiteral("row ") + list->topLevelItem(row)->text(0));
            windowdriving::chooseOutputFolder(form, m_output);
            windowdriving::clickLater(form->findChild<QPushButton *>(QStringLiteral("PushButton2")));
            m_stage = Stage::Exporting;
            break;
        }
        case Stage::Exporting:
            break;
        case Stage::Closing:
            note(QStringLiteral("closing"));
            m_timer.stop();
            form->close();
            break;
        }
    }

    const QString m_output;
    QFile m_log;
    QTimer m_timer;
    Stage m_stage = Stage::WaitingForWindow;
    QList<QPointer<QMessageBox>> m_answered;
};

void startDriver()
{
    windowdriving::start<Driver>();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
