#pragma once

#include <chrono>

namespace engine {

// How a thread that makes an office call waits for the answer. Without one it blocks; the
// window's thread sets one that keeps its events going and is woken when the answer comes.
class AnswerWait
{
public:
    virtual ~AnswerWait() = default;

    // Returns once wake() was called (also before this call) or the time is up; may return
    // early, so the caller looks again at what it waits for.
    virtual void waitForWake(std::chrono::milliseconds upTo) = 0;
    // From any thread: what the waiting thread waits for may have come.
    virtual void wake() = 0;

    // The wait set for the calling thread; none: block.
    static AnswerWait *current();

    // Sets a wait for the calling thread for as long as it lives.
    class Scope
    {
    public:
        explicit Scope(AnswerWait &wait);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        AnswerWait *const m_previous;
    };
};

} // namespace engine
