#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace office {

// The office program on disk: the named program when one is given, else "soffice" in
// the given folders, else on PATH and in the usual install folders. Empty when none.
QString findOfficeProgram(const std::optional<QStringList> &searchFolders);

// One headless office process that Scrivolt started, in a process group of its own so
// that whatever it starts ends with it, and so that an office the user runs (in another
// group) is never touched.
class OfficeProcess
{
public:
    OfficeProcess() = default;
    OfficeProcess(const OfficeProcess &) = delete;
    OfficeProcess &operator=(const OfficeProcess &) = delete;
    ~OfficeProcess();

    // Throws Failure when the program cannot be started.
    void start(const QString &program, const QString &profileFolder, const QString &pipeName);
    bool isRunning();
    // Waits for the process to end by itself, then asks it to terminate, then kills it.
    void stop(std::chrono::milliseconds grace);
    // Ends the whole group at once, a stopped process included.
    void kill();
    pid_t processGroup() const { return m_group; }
    // The office ended asking to be started again, as it does after making a new profile.
    bool restartRequested() const { return m_restartRequested; }

private:
    bool waitForExit(std::chrono::milliseconds limit);
    void reapGroup();

    pid_t m_group = 0;
    bool m_restartRequested = false;
};

} // namespace office
