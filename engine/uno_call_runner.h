#pragma once

#include <com/sun/star/awt/XCallback.hpp>
#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/uno/Reference.hxx>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace office {

// Runs the bridge's UNO calls away from the caller's thread, so that the caller can give
// up on a call that does not answer.
//
// Calls for a document can also run on the office's main thread: the office calls our
// XCallback::notify from its main thread (through com.sun.star.awt.AsyncCallback), and
// every call made inside notify is executed there. A "session" is one such notify: it
// runs the queued calls one after another and returns when the document is closed or
// when no call has come for a short while. While it lasts, the office cannot start its
// idle jobs (background layout and the like) on the document, which otherwise compete
// with our calls for the office's one big lock.
class UnoCallRunner
{
public:
    enum class Thread { Worker, OfficeMain };

    UnoCallRunner();
    ~UnoCallRunner();
    UnoCallRunner(const UnoCallRunner &) = delete;
    UnoCallRunner &operator=(const UnoCallRunner &) = delete;

    // Runs the task and rethrows what it threw. Returns false when the limit passed
    // first; the task then still runs or waits, until abandon() ends it.
    bool run(std::function<void()> task, Thread thread, bool endsSession, std::chrono::milliseconds limit);
    // Waits for the task that run() gave up on; false when it did not finish in time.
    bool waitForAbandoned(std::chrono::milliseconds limit);

    // The office's AsyncCallback; empty runs every call on the worker.
    void setAsyncCallback(const css::uno::Reference<css::awt::XRequestCallback> &asyncCallback);
    // The connection is gone: queued calls fail, a session being waited for is given up.
    void abandon();

private:
    struct Job;
    class SessionCallback;

    void workerLoop();
    void session(sal_Int64 sessionId);
    void execute(const std::shared_ptr<Job> &job);
    void failQueued(const char *why);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::shared_ptr<Job> m_lastTimedOut;
    css::uno::Reference<css::awt::XRequestCallback> m_asyncCallback;
    SessionCallback *m_sessionHandler; // owned by m_sessionCallback
    css::uno::Reference<css::awt::XCallback> m_sessionCallback;
    sal_Int64 m_sessionId = 0;
    bool m_sessionOpen = false;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace office
