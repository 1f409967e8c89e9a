/*
 * Moves each queued UNO call onto one of two threads: the runner's own worker, or the office's
 * main thread inside a session the office starts through AsyncCallback. run() queues a Job and
 * waits on m_changed. workerLoop takes the front job and either runs it or, for an OfficeMain job,
 * asks the office for a session and then sleeps while m_sessionOpen holds, leaving session() to
 * drain the queue. All shared state is guarded by m_mutex, and m_sessionId tells the live session
 * from superseded ones.
 */
#include "engine/uno_call_runner.h"

#include "common/failure.h"

#include <cppuhelper/implbase1.hxx>

namespace office {

namespace {
// How long a session waits for the next call before it hands the office's main thread back.
constexpr std::chrono::milliseconds kSessionIdleLimit(250);
} // namespace

// One queued call; error is stored before done, both under m_mutex, so a waiter that sees done may
// read error unlocked.
struct UnoCallRunner::Job
{
    std::function<void()> task;
    Thread thread = Thread::Worker;
    bool endsSession = false;
    bool done = false;
    std::exception_ptr error;
};

// m_inFlight counts notify calls still inside the runner, so detach() can wait them out before the
// runner dies.
class UnoCallRunner::SessionCallback : public cppu::WeakImplHelper1<css::awt::XCallback>
{
public:
    explicit SessionCallback(UnoCallRunner &runner) : m_runner(&runner) {}

    void SAL_CALL notify(const css::uno::Any &data) override
    {
        sal_Int64 sessionId = 0;
        // A payload that is not an id is ignored; a stale id is harmless, as session() then
        // returns at once.
        if (!(data >>= sessionId))
            return;
        {
            std::lock_guard lock(m_mutex);
            if (!m_runner)
                return;
            ++m_inFlight;
        }
        m_runner->session(sessionId);
        std::lock_guard lock(m_mutex);
        --m_inFlight;
        m_idle.notify_all();
    }

    // The office may keep this object, and call it, after the runner is gone.
    void detach()
    {
        std::unique_lock lock(m_mutex);
        m_runner = nullptr;
        // The destructor calls this after abandon(), so the sessions being waited for end after
        // their current call.
        m_idle.wait(lock, [&] { return m_inFlight == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    UnoCallRunner *m_runner;
    int m_inFlight = 0;
};

// The UNO reference owns m_sessionHandler; m_worker is declared last, so the thread starts only
// once every other member exists.
UnoCallRunner::UnoCallRunner()
    : m_sessionHandler(new SessionCallback(*this))
    , m_sessionCallback(m_sessionHandler)
    , m_worker([this] { workerLoop(); })
{
}

// The order matters: refuse new calls, fail queued ones and end any session, wait out notify
// calls, and only then join the worker, which now sees m_stopping and an empty queue.
UnoCallRunner::~UnoCallRunner()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_asyncCallback.clear();
    }
    abandon();
    m_sessionHandler->detach();
    m_worker.join();
}

bool UnoCallRunner::run(std::function<void()> task, Thread thread, bool endsSession,
                        std::chrono::milliseconds limit)
{
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    job->thread = thread;
    job->endsSession = endsSession;

    std::unique_lock lock(m_mutex);
    if (m_stopping)
        throw Failure(QStringLiteral("The office connection is closing."));
    m_queue.push_back(job);
    m_changed.notify_all();
    // The job stays queued or running; only the latest timed-out job is kept for
    // waitForAbandoned().
    if (!m_changed.wait_for(lock, limit, [&] { return job->done; })) {
        m_lastTimedOut = job;
        return false;
    }
    lock.unlock();
    if (job->error)
        std::rethrow_exception(job->error);
    return true;
}

bool UnoCallRunner::waitForAbandoned(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Moving the job out makes a repeated call, or one with nothing timed out, return true at
    // once.
    const std::shared_ptr<Job> job = std::move(m_lastTimedOut);
    return !job || m_changed.wait_for(lock, limit, [&] { return job->done; });
}

void UnoCallRunner::setAsyncCallback(const css::uno::Reference<css::awt::XRequestCallback> &asyncCallback)
{
    std::lock_guard lock(m_mutex);
    m_asyncCallback = asyncCallback;
}

void UnoCallRunner::abandon()
{
    std::lock_guard lock(m_mutex);
    failQueued("The office stopped before the call could be made.");
    m_asyncCallback.clear();
    // A session that was asked for will never come; one that runs ends at its next call.
    ++m_sessionId;
    m_sessionOpen = false;
    m_changed.notify_all();
}

void UnoCallRunner::failQueued(const char *why)
{
    for (const auto &job : m_queue) {
        job->error = std::make_exception_ptr(Failure(QString::fromLatin1(why)));
        job->done = true;
    }
    m_queue.clear();
}

void UnoCallRunner::execute(const std::shared_ptr<Job> &job)
{
    std::exception_ptr error;
    try {
        job->task();
    } catch (...) {
        error = std::current_exception();
    }
    // The task (and what it captured, UNO references included) goes on this thread.
    job->task = nullptr;
    std::lock_guard lock(m_mutex);
    job->error = error;
    job->done = true;
    m_changed.notify_all();
}

void UnoCallRunner::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // While a session is open the worker sleeps, so the front job is not handed to the office
        // twice.
        m_changed.wait(lock, [&] { return m_stopping || (!m_queue.empty() && !m_sessionOpen); });
        if (m_queue.empty())
            return; // stopping, nothing left
        const std::shared_ptr<Job> job = m_queue.front();
        if (job->thread == Thread::OfficeMain && m_asyncCallback.is()) {
            const css::uno::Reference<css::awt::XRequestCallback> asyncCallback = m_asyncCallback;
            // The job stays queued; the session started by notify pops and runs it.
            const sal_Int64 sessionId = ++m_sessionId;
            m_sessionOpen = true;
            lock.unlock();
            try {
                asyncCallback->addCallback(m_sessionCallback, css::uno::Any(sal_Int64(sessionId)));
                lock.lock();
            } catch (const css::uno::Exception &) {
                lock.lock();
                // If abandon() bumped the id meanwhile, it has already failed the queue; otherwise
                // the front job and all behind it fail here.
                if (sessionId == m_sessionId) {
                    m_sessionOpen = false;
                    failQueued("The office did not accept the call.");
                    m_changed.notify_all();
                }
            }
            continue;
        }
        m_queue.pop_front();
        lock.unlock();
        execute(job);
        lock.lock();
    }
}

void UnoCallRunner::session(sal_Int64 sessionId)
{
    std::unique_lock lock(m_mutex);
    while (sessionId == m_sessionId && m_sessionOpen) {
        // A false return means no job came within the idle limit, and the office's main thread is
        // handed back.
        if (!m_changed.wait_for(lock, kSessionIdleLimit,
                                [&] { return !m_queue.empty() || sessionId != m_sessionId || m_stopping; }))
            break;
        // Calls meant for the worker (starting or ending the office) never run in here.
        if (sessionId != m_sessionId || m_queue.empty() || m_queue.front()->thread == Thread::Worker)
            break;
        const std::shared_ptr<Job> job = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        execute(job);
        lock.lock();
        // A job marked endsSession returns the main thread at once instead of waiting out the idle
        // limit.
        if (job->endsSession)
            break;
    }
    // A superseded session must not close the newer one the worker may have opened since.
    if (sessionId == m_sessionId) {
        m_sessionOpen = false;
        m_changed.notify_all();
    }
}

} // namespace office
