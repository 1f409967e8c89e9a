#include "mainwindow/responsive_office_bridge.h"

#include "engine/answer_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace mainwindow {

using engine::ObjectRef;

namespace {

// The call thread's answer wakes the window's thread; this only bounds a single wait.
constexpr std::chrono::hours kNoTimeLimit(1);

bool isHeldInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool isDropOffer(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

} // namespace

// For an office whose calls block their caller: one thread for every call, so that the
// office always hears from the same caller.
class ResponsiveOfficeBridge::CallThread
{
public:
    CallThread()
        : m_thread([this] { run(); })
    {
    }

    ~CallThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_changed.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// The window's thread waits for an answer by handling its events, and is woken by the
// answer itself (or by the office's patience checks), not at intervals.
class ResponsiveOfficeBridge::EventWait : public engine::AnswerWait
{
public:
    EventWait()
        : m_dispatcher(QAbstractEventDispatcher::instance())
    {
    }

    void waitForWake(std::chrono::milliseconds upTo) override
    {
        QTimer timeUp;
        timeUp.setSingleShot(true);
        timeUp.start(upTo);
        while (!m_woken.exchange(false) && timeUp.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    void wake() override
    {
        m_woken = true;
        m_dispatcher->wakeUp();
    }

private:
    QAbstractEventDispatcher *const m_dispatcher;
    std::atomic<bool> m_woken{false};
};

// While a call is outstanding, input on the program's windows is kept here instead of
// being delivered; it is handed on, in its order, once the window's thread handles events
// outside a call. Drags are refused meanwhile: their source waits for an answer and cannot
// be kept waiting. Everything else (painting, expose, a close request, timers) goes through.
//
// New input queues up behind held input until all is delivered, so that nothing overtakes a
// press or key that came first. An event may start work that runs an event loop of its own (a
// dialog, an export run with its own calls): the events after it then reach that loop, in
// their order, instead of waiting until it ends.
class ResponsiveOfficeBridge::HeldInput : public QObject
{
public:
    void beginCall()
    {
        if (m_callDepth++ == 0)
            hold();
    }

    void endCall()
    {
        if (--m_callDepth > 0)
            return;
        if (m_held.empty())
            stopHolding();
        else
            scheduleRelease();
    }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        // Input from the window system reaches a window first; the window hands it to its widgets.
        if (event == m_replaying || !receiver->isWindowType())
            return false;
        if (isDropOffer(event->type()) && m_callDepth > 0) {
            event->ignore();
            return true;
        }
        if (!isHeldInput(event->type()))
            return false;
        m_held.push_back({QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

private:
    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void hold()
    {
        if (!m_holding)
            QCoreApplication::instance()->installEventFilter(this);
        m_holding = true;
    }

    void stopHolding()
    {
        if (m_holding)
            QCoreApplication::instance()->removeEventFilter(this);
        m_holding = false;
    }

    void scheduleRelease()
    {
        if (m_releaseScheduled)
            return;
        m_releaseScheduled = true;
        QMetaObject::invokeMethod(this, [this] { releaseAll(); }, Qt::QueuedConnection);
    }

    void releaseAll()
    {
        m_releaseScheduled = false;
        // Reached inside the next call: that call's end schedules the release again.
        while (m_callDepth == 0 && !m_held.empty()) {
            Held input = std::move(m_held.front());
            m_held.pop_front();
            // Should this event open an event loop of its own, the rest goes on from there.
            scheduleRelease();
            if (input.receiver) {
                m_replaying = input.event.get();
                QCoreApplication::sendEvent(input.receiver, input.event.get());
                m_replaying = nullptr;
            }
        }
        if (m_callDepth == 0 && m_held.empty())
            stopHolding();
    }

    int m_callDepth = 0;
    bool m_holding = false;
    // The held event on its way back, which the filter lets through.
    const QEvent *m_replaying = nullptr;
    bool m_releaseScheduled = false;
    std::deque<Held> m_held;
};

ResponsiveOfficeBridge::ResponsiveOfficeBridge(std::shared_ptr<engine::OfficeBridge> office)
    : m_office(std::move(office))
    , m_heldInput(std::make_unique<HeldInput>())
{
    if (!m_office->waitsThroughAnswerWait())
        m_thread = std::make_unique<CallThread>();
}

// The call thread ends first: a call still running would otherwise report to a gone object.
ResponsiveOfficeBridge::~ResponsiveOfficeBridge()
{
    m_thread.reset();
}

template<class Call>
auto ResponsiveOfficeBridge::await(Call call)
{
    using Result = std::invoke_result_t<Call, engine::OfficeBridge &>;
    const QCoreApplication *application = QCoreApplication::instance();
    // Without an event loop of the window's own there is nothing to keep going.
    if (!application || QThread::currentThread() != application->thread())
        return call(*m_office);
    if (!m_wait)
        m_wait = std::make_unique<EventWait>();

    m_heldInput->beginCall();
    const struct CallEnd
    {
        HeldInput &heldInput;
        ~CallEnd() { heldInput.endCall(); }
    } callEnd{*m_heldInput};
    const engine::AnswerWait::Scope waitScope(*m_wait);
    if (!m_thread)
        return call(*m_office);

    auto answer = std::make_shared<std::promise<Result>>();
    std::future<Result> result = answer->get_future();
    m_thread->post([office = m_office, answer, call, wait = m_wait.get()]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                call(*office);
                answer->set_value();
            } else {
                answer->set_value(call(*office));
            }
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
        wait->wake();
    });
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        m_wait->waitForWake(kNoTimeLimit);
    return result.get();
}

ObjectRef ResponsiveOfficeBridge::createServiceManager()
{
    return await([](engine::OfficeBridge &office) { return office.createServiceManager(); });
}

ObjectRef ResponsiveOfficeBridge::createInstance(const ObjectRef &serviceManager, const QString &serviceName)
{
    return await([serviceManager, serviceName](engine::OfficeBridge &office) {
        return office.createInstance(serviceManager, serviceName);
    });
}

ObjectRef ResponsiveOfficeBridge::getCurrentController(const ObjectRef &document)
{
    return await([document](engine::OfficeBridge &office) { return office.getCurrentController(document); });
}

ObjectRef ResponsiveOfficeBridge::getFrame(const ObjectRef &controller)
{
    return await([controller](engine::OfficeBridge &office) { return office.getFrame(controller); });
}

ObjectRef ResponsiveOfficeBridge::loadDocument(const ObjectRef &desktop, const QString &path)
{
    return await([desktop, path](engine::OfficeBridge &office) { return office.loadDocument(desktop, path); });
}

engine::ExportResult ResponsiveOfficeBridge::exportPdf(const ObjectRef &document, const engine::PdfExport &pdf)
{
    return await([document, pdf](engine::OfficeBridge &office) { return office.exportPdf(document, pdf); });
}

void ResponsiveOfficeBridge::closeDocument(const ObjectRef &document)
{
    await([document](engine::OfficeBridge &office) { office.closeDocument(document); });
}

void ResponsiveOfficeBridge::expectDocuments(const QStringList &paths, const engine::FilterData &options)
{
    await([paths, options](engine::OfficeBridge &office) { office.expectDocuments(paths, options); });
}

} // namespace mainwindow
