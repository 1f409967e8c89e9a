/*
 * Keeps one wait per thread; each Scope installs its wait and restores the one it replaced, so
 * scopes nest.
 */
#include "engine/answer_wait.h"

namespace engine {

namespace {
thread_local AnswerWait *currentWait = nullptr;
} // namespace

AnswerWait *AnswerWait::current()
{
    return currentWait;
}

AnswerWait::Scope::Scope(AnswerWait &wait)
    : m_previous(currentWait)
{
    currentWait = &wait;
}

AnswerWait::Scope::~Scope()
{
    currentWait = m_previous;
}

} // namespace engine
