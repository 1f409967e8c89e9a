#pragma once

#include <com/sun/star/awt/XCallback.hpp>
#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/uno/Reference.hxx>

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace office {

// Runs the bridge's UNO calls away from the caller's thread, so that the caller can give
// up on a call that does not answer.
//
// Calls for a document can also run on the office's main thread: the office calls our
// XCallback::notify from its main thread (through com.sun.star.awt.AsyncCallback), and
// every call made inside notify is executed there. A "session" is one such notify: it
// runs the queued calls one after another, document after document, and returns when no
// call has come for a short while, when a call for the worker comes, or when the runner
// is abandoned or stopped. While it lasts, the office cannot start its idle jobs
// (background layout and the like), which otherwise compete with our calls for the
// office's one big lock, and no call waits for the office's event loop to pick it up.
//
// Everything the worker and the sessions touch lives in state they share, so a call that
// answers after the caller gave up, or after the runner is gone, harms nothing.
class UnoCallRunner
{
public:
    enum class Thread { Worker, OfficeMain };
    enum class Outcome {
        Finished,     // the task ran; what it threw has been rethrown
        OutOfPatience, // the other side made no progress for too long
        PastCeiling,   // the call took longer than any call may
        Abandoned,    // abandon() was called while the caller waited
    };

    // How long a caller waits. The call goes on as long as `progress` keeps changing (the
    // office's processor time) and the ceiling has not passed; without a progress measure,
    // only the idle limit counts, from the start of the call.
    struct Patience
    {
        std::chrono::milliseconds idleLimit;
        std::chrono::milliseconds ceiling;
        std::function<std::optional<quint64>()> progress;
    };

    UnoCallRunner();
    ~UnoCallRunner();
    UnoCallRunner(const UnoCallRunner &) = delete;
    UnoCallRunner &operator=(const UnoCallRunner &) = delete;

    // Runs the task and rethrows what it threw. When the caller stops waiting first, the
    // task still runs or waits until abandon() ends it; the task keeps what it captured.
    Outcome run(std::function<void()> task, Thread thread, const Patience &patience);
    // Queues a task that no caller waits for: it runs before any call made after it, and what
    // it throws is let go. Nothing is queued once the runner stops.
    void post(std::function<void()> task, Thread thread);
    // Waits for the task that run() last gave up on; false when it did not finish in time,
    // which means that this runner's worker may be stuck for good.
    bool waitForAbandoned(std::chrono::milliseconds limit);

    // The office's AsyncCallback; empty runs every call on the worker.
    void setAsyncCallback(const css::uno::Reference<css::awt::XRequestCallback> &asyncCallback);
    // The connection is gone: queued calls fail, a session being waited for is given up,
    // and callers still waiting return Abandoned.
    void abandon();
    // Ends the worker and waits until no session is inside our code; false when either did
    // not end in time (stuck in a call), in which case it is left behind and may still use
    // what its task holds.
    bool stop(std::chrono::milliseconds limit);

private:
    struct Job;
    struct State;
    class SessionCallback;

    std::shared_ptr<State> m_state;
    css::uno::Reference<css::awt::XCallback> m_sessionCallback;
    std::thread m_worker;
};

} // namespace office
