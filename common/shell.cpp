#include "common/shell.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<std::function<void()>> &hooks()
{
    static std::vector<std::function<void()>> list;
    return list;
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
    hooks().push_back(std::move(hook));
}

void runShutdownHooks()
{
    auto pending = std::move(hooks());
    hooks().clear();
    for (auto &hook : pending)
        hook();
}
