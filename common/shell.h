#pragma once

#include <QUrl>
#include <QtGlobal>

#include <functional>

namespace common {

// What the program asks of the desktop: opening an address or a folder, and ending the
// process at once. A seam, so tests can see what would have been opened or ended.
class Shell
{
public:
    virtual ~Shell() = default;
    virtual void openUrl(const QUrl &url) = 0;
    // Ends the process at once after the shutdown hooks; tests record the request instead.
    virtual void endProgram() = 0;
};

Shell &shell();
// The front end's way of opening addresses, used while no replacement is set. Without
// one nothing opens, and ending the program still works. The caller keeps ownership.
void setFrontEndShell(Shell *frontEnd);
// Replaces the seam (tests); nullptr restores the front end's shell.
void setShell(Shell *replacement);

// Runs the shutdown hooks and ends the process at once; what every real shell's endProgram does.
[[noreturn]] void endProcessNow();

// Work that must happen even when the process ends at once (stopping the office we started).
// Hooks run in the order they were added.
void addShutdownHook(std::function<void()> hook);
void runShutdownHooks();

// A shutdown hook for as long as some work is under way (a file being written): should
// the process end in the middle of it, the hook tidies up after it.
class ShutdownHookScope
{
public:
    explicit ShutdownHookScope(std::function<void()> hook);
    ~ShutdownHookScope();
    ShutdownHookScope(const ShutdownHookScope &) = delete;
    ShutdownHookScope &operator=(const ShutdownHookScope &) = delete;

private:
    quint64 m_id;
};

} // namespace common
