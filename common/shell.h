#pragma once

#include <QUrl>

#include <functional>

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
void setShell(Shell *replacement);

// Work that must happen even when the process ends at once (stopping the office we started).
void addShutdownHook(std::function<void()> hook);
void runShutdownHooks();
