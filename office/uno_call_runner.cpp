#include "office/uno_call_runner.h"

#include "common/failure.h"
#include "engine/answer_wait.h"

#include <cppuhelper/implbase1.hxx>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace office {

namespace {
// How long a session waits for the next call before it hands the office's main thread back.
// Documents follow one another well within it, so one session serves a whole run.
constexpr std::chrono::milliseconds kSessionIdleLimit(250);
// How long a runner that is going away waits for its worker before leaving it behind.
constexpr std::chrono::seconds kWorkerEndLimit(5);

const QString kNotMade = QStringLiteral("The office stopped before the call could be made.");
} // namespace

struct UnoCallRunner::Job
{
    std::function<void()> task;
    Thread thread = Thread::Worker;
    bool done = false;
    std::exception_ptr error;
};

struct UnoCallRunner::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;
    std::shared_ptr<Job> lastGivenUp;
    css::uno::Reference<css::awt::XRequestCallback> asyncCallback;
    sal_Int64 sessionId = 0;
    bool sessionOpen = false;
    bool stopping = false;
    bool workerEnded = false;
    // Office threads inside session(): the state, and the code it runs, must outlast them.
    int sessionThreads = 0;
    quint64 abandonCount = 0;
    // Callers that wait through an AnswerWait of their own rather than on `changed`.
    std::vector<engine::AnswerWait *> waiters;

    // Called with the mutex held.
    void notify()
    {
        changed.notify_all();
        for (engine::AnswerWait *waiter : waiters)
            waiter->wake();
    }

    // Called with the mutex held.
    void failQueued(const std::exception_ptr &error)
    {
        for (const auto &job : queue) {
            job->error = error;
            job->done = true;
            job->task = nullptr;
        }
        queue.clear();
        notify();
    }

    void execute(const std::shared_ptr<Job> &job)
    {
        std::exception_ptr error;
        try {
            job->task();
        } catch (...) {
            error = std::current_exception();
        }
        // The task (and what it captured, UNO references included) goes on this thread.
        job->task = nullptr;
        std::lock_guard lock(mutex);
        // Handed over whole: the exception is then let go on the caller's thread alone, not
        // on whichever of the two drops its last hold of it.
        job->error = std::move(error);
        job->done = true;
        notify();
    }

    void workerLoop(const css::uno::Reference<css::awt::XCallback> &sessionCallback)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || (!queue.empty() && !sessionOpen); });
            if (stopping) {
                failQueued(std::make_exception_ptr(common::Failure(kNotMade)));
                asyncCallback.clear();
                workerEnded = true;
                notify();
                return;
            }
            const std::shared_ptr<Job> job = queue.front();
            if (job->thread == Thread::OfficeMain && asyncCallback.is()) {
                const css::uno::Reference<css::awt::XRequestCallback> callback = asyncCallback;
                const sal_Int64 id = ++sessionId;
                sessionOpen = true;
                lock.unlock();
                std::exception_ptr error;
                try {
                    callback->addCallback(sessionCallback, css::uno::Any(sal_Int64(id)));
                } catch (...) {
                    // Most likely the connection is gone; the caller finds out which.
                    error = std::current_exception();
                }
                lock.lock();
                if (error && id == sessionId) {
                    sessionOpen = false;
                    failQueued(error);
                }
                continue;
            }
            queue.pop_front();
            lock.unlock();
            execute(job);
            lock.lock();
        }
    }

    void session(sal_Int64 id)
    {
        std::unique_lock lock(mutex);
        ++sessionThreads;
        while (id == sessionId && sessionOpen && !stopping) {
            if (!changed.wait_for(lock, kSessionIdleLimit,
                                  [&] { return !queue.empty() || id != sessionId || stopping; }))
                break;
            // Calls meant for the worker (starting or ending the office) never run in here.
            if (id != sessionId || stopping || queue.empty() || queue.front()->thread == Thread::Worker)
                break;
            const std::shared_ptr<Job> job = queue.front();
            queue.pop_front();
            lock.unlock();
            execute(job);
            lock.lock();
        }
        if (id == sessionId)
            sessionOpen = false;
        --sessionThreads;
        notify();
    }
};

// The office may keep this object, and call it, long after the runner is gone; it holds
// a share of the state for that reason.
class UnoCallRunner::SessionCallback : public cppu::WeakImplHelper1<css::awt::XCallback>
{
public:
    explicit SessionCallback(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void SAL_CALL notify(const css::uno::Any &data) override
    {
        sal_Int64 sessionId = 0;
        if (data >>= sessionId)
            m_state->session(sessionId);
    }

private:
    const std::shared_ptr<State> m_state;
};

UnoCallRunner::UnoCallRunner()
    : m_state(std::make_shared<State>())
    , m_sessionCallback(new SessionCallback(m_state))
    , m_worker([state = m_state, callback = m_sessionCallback] { state->workerLoop(callback); })
{
}

UnoCallRunner::~UnoCallRunner()
{
    stop(kWorkerEndLimit);
}

bool UnoCallRunner::stop(std::chrono::milliseconds limit)
{
    if (!m_worker.joinable())
        return true;
    abandon();
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->notify();
    // A worker stuck in a call to an office that never answers is left behind; it holds
    // its own share of the state. A session leaves at once unless it is inside a call,
    // which ends when the office does.
    const bool ended = m_state->changed.wait_for(
        lock, limit, [&] { return m_state->workerEnded && m_state->sessionThreads == 0; });
    const bool workerEnded = m_state->workerEnded;
    lock.unlock();
    if (workerEnded)
        m_worker.join();
    else
        m_worker.detach();
    return ended;
}

UnoCallRunner::Outcome UnoCallRunner::run(std::function<void()> task, Thread thread, const Patience &patience)
{
    using Clock = std::chrono::steady_clock;
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    job->thread = thread;

    State &state = *m_state;
    std::unique_lock lock(state.mutex);
    if (state.stopping)
        throw common::Failure(kNotMade);
    const quint64 abandonCount = state.abandonCount;
    state.queue.push_back(job);
    state.notify();

    // The progress is first read at the first poll: most calls end well before it, and
    // reading it takes a walk through /proc.
    const auto started = Clock::now();
    auto lastProgress = started;
    std::optional<quint64> progress;
    const auto poll = std::clamp<std::chrono::milliseconds>(patience.idleLimit / 4, std::chrono::milliseconds(50),
                                                            std::chrono::milliseconds(1000));
    const auto finished = [&] { return job->done || state.abandonCount != abandonCount; };
    engine::AnswerWait *const waiter = engine::AnswerWait::current();
    auto nextCheck = started + poll;
    while (!finished()) {
        if (waiter) {
            state.waiters.push_back(waiter);
            lock.unlock();
            waiter->waitForWake(poll);
            lock.lock();
            state.waiters.erase(std::find(state.waiters.begin(), state.waiters.end(), waiter));
        } else {
            state.changed.wait_for(lock, poll, finished);
        }
        if (finished())
            break;
        const auto now = Clock::now();
        // An AnswerWait may wake its thread for other reasons than this call.
        if (now < nextCheck)
            continue;
        nextCheck = now + poll;
        if (patience.progress) {
            lock.unlock();
            const std::optional<quint64> current = patience.progress();
            lock.lock();
            if (current && current != progress)
                lastProgress = now;
            progress = current;
        }
        const bool idle = now - lastProgress >= patience.idleLimit;
        const bool tooLong = now - started >= patience.ceiling;
        if ((idle || tooLong) && !finished()) {
            state.lastGivenUp = job;
            return idle ? Outcome::OutOfPatience : Outcome::PastCeiling;
        }
    }
    if (!job->done) {
        state.lastGivenUp = job;
        return Outcome::Abandoned;
    }
    const std::exception_ptr error = std::move(job->error);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return Outcome::Finished;
}

void UnoCallRunner::post(std::function<void()> task, Thread thread)
{
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    job->thread = thread;
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping)
        return;
    m_state->queue.push_back(std::move(job));
    m_state->notify();
}

bool UnoCallRunner::waitForAbandoned(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    const std::shared_ptr<Job> job = std::move(m_state->lastGivenUp);
    return !job || m_state->changed.wait_for(lock, limit, [&] { return job->done; });
}

void UnoCallRunner::setAsyncCallback(const css::uno::Reference<css::awt::XRequestCallback> &asyncCallback)
{
    std::lock_guard lock(m_state->mutex);
    m_state->asyncCallback = asyncCallback;
}

void UnoCallRunner::abandon()
{
    css::uno::Reference<css::awt::XRequestCallback> released;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->failQueued(std::make_exception_ptr(common::Failure(kNotMade)));
        released = std::move(m_state->asyncCallback);
        m_state->asyncCallback.clear();
        // A session that was asked for will never come; one that runs ends at its next call.
        ++m_state->sessionId;
        m_state->sessionOpen = false;
        ++m_state->abandonCount;
        m_state->notify();
    }
    // Released outside the lock: letting go of a remote object may talk to the office.
}

} // namespace office
