#include "shell.h"

#include <QDesktopServices>

#include <cstdlib>
#include <vector>

namespace {

std::vector<std::function<void()>> &hooks()
{
    static std::vector<std::function<void()>> list;
    return list;
}

class RealShell : public Shell
{
public:
    void openUrl(const QUrl &url) override { QDesktopServices::openUrl(url); }

    void endProgram() override
    {
        runShutdownHooks();
        std::_Exit(0);
    }
};

Shell *current = nullptr;

} // namespace

Shell &shell()
{
    static RealShell real;
    return current ? *current : real;
}

void setShell(Shell *replacement)
{
    current = replacement;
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
