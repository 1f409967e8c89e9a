#pragma once

#include "office/office_confinement.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace office {

// The office program on disk: the named program when one is given, else "soffice" in
// the given folders, else on PATH and in the usual install folders. Empty when none.
QString findOfficeProgram(const std::optional<QStringList> &searchFolders);

// Removes the pipe files in /tmp that offices of an earlier Scrivolt left behind when
// they were killed: only our user's sockets named for a Scrivolt whose process is gone.
void removeAbandonedPipes();

// Removes the temporary folders ("scrivolt-<pid>-XXXXXX") in the temporary folder that
// offices and runs of an earlier Scrivolt left behind: only our own, of a process that is gone;
// with them the sockets in /tmp of the offices whose profiles they hold.
void removeAbandonedTemporaryFolders();
// A new folder of that kind for this process; empty when none could be made.
QString makeOwnTemporaryFolder();

// Ends, at once, every office that this process started and that may still run: for a
// program that must end while its threads are still busy with them.
void killEveryOffice();

// One headless office process that Scrivolt started, in a process group of its own so
// that whatever it starts ends with it, and so that an office the user runs (in another
// group) is never touched. Safe to use from several threads: the program may end it
// from one thread while another waits for it.
class OfficeProcess
{
public:
    OfficeProcess() = default;
    OfficeProcess(const OfficeProcess &) = delete;
    OfficeProcess &operator=(const OfficeProcess &) = delete;
    ~OfficeProcess();

    // Throws Failure, with the reason, when the program cannot be run. The office dies
    // with the thread that starts it, so start it from one that lives as long as it should.
    // It gets a temporary folder of its own, removed when it ends, however it ends.
    // profileSeed: where the office gets a namespace of its own, its profile is made in memory
    // from this (see OwnFolders; the temporary folder is the start's own).
    void start(const QString &program, const QString &profileFolder, const QString &pipeName,
               const OfficeConfinement &confinement = {}, const OwnFolders &profileSeed = {});
    // What the last start put in force.
    Protection protection() const;
    bool isRunning();
    // Waits for the process to end by itself, then asks it to terminate, then kills it.
    void stop(std::chrono::milliseconds grace);
    // Ends the whole group at once, a stopped process included.
    void kill();
    pid_t processGroup() const;
    // The office's own temporary folder while it runs, as this process reaches it; empty
    // otherwise.
    QString temporaryFolder() const;
    // The office ended asking to be started again, as it does after making a new profile.
    bool restartRequested() const;
    // Why the office ended: its own fatal error message when it gave one, else how it ended.
    QString endReason() const;
    // The processor time that the whole group has used, in clock ticks; none when no office runs.
    std::optional<quint64> cpuTicks() const;
    // The memory that the whole group holds in RAM, in bytes; none when no office runs.
    std::optional<quint64> residentBytes() const;
    // The most address space the office's main process has been seen to use since it started,
    // in bytes: what the memory limit is measured against.
    quint64 largestAddressSpace() const;

private:
    bool waitForExit(std::chrono::milliseconds limit);
    void noteExit(int status);
    // With m_mutex held: the state of a newly started group, with the last one's cleared.
    void beginGroup(pid_t group, int errorLog);
    static void reapGroup(pid_t group);
    // Collects what is left of an ended office and removes its temporary folder and the
    // socket it keeps in /tmp for its profile.
    static void ended(pid_t group, const QString &temporaryFolder, const QString &profileUrl);

    mutable std::mutex m_mutex;
    pid_t m_group = 0;
    bool m_restartRequested = false;
    QString m_exitDescription;
    int m_errorLog = -1; // what the office wrote to its standard error
    Protection m_protection;
    mutable std::atomic<quint64> m_largestAddressSpace{0};
    QString m_temporaryFolder;
    QString m_profileUrl; // of the running office
};

} // namespace office
