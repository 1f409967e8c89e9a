#include "common/shell.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace common {

namespace {

struct Hook
{
    quint64 id;
    std::function<void()> work;
};

std::vector<Hook> &hooks()
{
    static std::vector<Hook> list;
    return list;
}

// The list is changed by the window's thread and run by whichever thread ends the program
// (a termination signal is read on a thread of its own).
std::mutex &hooksMutex()
{
    static std::mutex mutex;
    return mutex;
}

quint64 addHook(std::function<void()> work)
{
    static quint64 lastId = 0;
    std::lock_guard lock(hooksMutex());
    hooks().push_back({++lastId, std::move(work)});
    return lastId;
}

// Without a desktop there is nothing to open addresses with.
class ProcessShell : public Shell
{
public:
    void openUrl(const QUrl &) override {}
    void endProgram() override { endProcessNow(); }
};

Shell *frontEnd = nullptr;
Shell *current = nullptr;

} // namespace

Shell &shell()
{
    static ProcessShell process;
    if (current)
        return *current;
    return frontEnd ? *frontEnd : process;
}

void setFrontEndShell(Shell *shell)
{
    frontEnd = shell;
}

void setShell(Shell *replacement)
{
    current = replacement;
}

void endProcessNow()
{
    runShutdownHooks();
    std::_Exit(0);
}

void addShutdownHook(std::function<void()> hook)
{
    addHook(std::move(hook));
}

void runShutdownHooks()
{
    // A second caller waits until the first has finished, so that nobody ends the process
    // while the office is still being stopped.
    static std::mutex running;
    std::lock_guard runLock(running);
    std::vector<Hook> pending;
    {
        std::lock_guard lock(hooksMutex());
        pending = std::move(hooks());
        hooks().clear();
    }
    for (auto &hook : pending)
        hook.work();
}

ShutdownHookScope::ShutdownHookScope(std::function<void()> hook)
    : m_id(addHook(std::move(hook)))
{
}

ShutdownHookScope::~ShutdownHookScope()
{
    std::lock_guard lock(hooksMutex());
    auto &list = hooks();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Hook &hook) { return hook.id == m_id; }),
               list.end());
}

} // namespace common
