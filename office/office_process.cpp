#include "office/office_process.h"

#include "common/failure.h"
#include "common/process_stat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace office {

namespace {

const QString kProgramName = QStringLiteral("soffice");
const QString kCannotRun = QStringLiteral("%1 could not be run: %2");
const QString kExitedWith = QStringLiteral("it ended during its start (exit status %1).");
const QString kKilledBy = QStringLiteral("it ended during its start (signal %1).");
// The office's own words for why it cannot start, e.g. a profile it may not write.
const QByteArray kFatalError = "Fatal Error:";
const QString kNoTemporaryFolder = QStringLiteral("no temporary folder could be made for it.");
const QString kNoConfinement = QStringLiteral("its network isolation could not be set up.");
// The pipes that osl makes for an office's --accept=pipe,name=<name>.
const char kPipeFolder[] = "/tmp";
// What the started office's child reports of its confinement.
constexpr char kOffline = 1, kReadRule = 2, kPrivateFolders = 4, kFoldersInMemory = 8;
// "scrivolt-<pid>-XXXXXX": a temporary folder of an office or a run of ours.
const char kOwnFolderPrefix[] = "scrivolt-";

QStringList usualInstallFolders()
{
    QStringList folders{QStringLiteral(SCRIVOLT_OFFICE_PROGRAM_DIR), QStringLiteral("/usr/lib/libreoffice/program"),
                        QStringLiteral("/opt/libreoffice/program")};
    const QDir opt(QStringLiteral("/opt"));
    for (const QString &name : opt.entryList({QStringLiteral("libreoffice*")}, QDir::Dirs, QDir::Name | QDir::Reversed))
        folders << opt.filePath(name + QStringLiteral("/program"));
    return folders;
}

QString executableIn(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo candidate(QDir(folder).filePath(kProgramName));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

// The office's own ways of asking its launcher for a new start (after making a profile).
constexpr int kRestartCode = 79;
constexpr int kCrashRestartCode = 81;

// The office binary behind the "soffice" launcher. Run directly, it is our own child, so
// that it can be told to die with Scrivolt even when Scrivolt itself is killed.
QString officeExecutable(const QString &program)
{
    const QFileInfo launcher(program);
    const QFileInfo binary(QFileInfo(launcher.canonicalFilePath()).dir().filePath(QStringLiteral("soffice.bin")));
    return binary.isFile() && binary.isExecutable() ? binary.absoluteFilePath() : program;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Calls visit with the stat fields of every process of the group, until it returns false;
// false when /proc cannot be read.
template<class Visit>
bool forEachGroupMember(pid_t group, Visit visit)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    common::ProcessStat stat;
    char path[sizeof(dirent::d_name) + 16];
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        if (!common::readProcessStat(path, stat) || stat.fields.size() <= common::ProcessStat::kSystemTime)
            continue;
        const std::vector<std::string> &fields = stat.fields;
        if (std::strtol(fields[common::ProcessStat::kGroup].c_str(), nullptr, 10) == group && !visit(fields))
            break;
    }
    ::closedir(proc);
    return true;
}

// Whether any process of the group is still alive. The office's helpers that it started
// through a double fork belong to its group and, once ended, wait as zombies for whoever
// adopted them to collect them (a second or more under some init processes); a zombie runs
// nothing and holds nothing, so it does not count.
bool groupHasLiveMember(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno != EPERM)
        return false;
    bool live = false;
    const bool read = forEachGroupMember(group, [&](const std::vector<std::string> &fields) {
        live = fields[common::ProcessStat::kState] != "Z" && fields[common::ProcessStat::kState] != "X";
        return !live;
    });
    return live || !read;
}

// Whether a process of this id exists (one of another user's counts too).
bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool readFully(int fd, void *buffer, size_t size)
{
    auto *bytes = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t now = ::read(fd, bytes + got, size - got);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            return false;
        got += size_t(now);
    }
    return true;
}

// The pid in a name "<prefix><pid>-...", or 0.
pid_t pidInName(const char *name, const char *prefix)
{
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0)
        return 0;
    const char *digits = name + length;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    return end == digits || *end != '-' || errno != 0 || pid <= 0 ? 0 : pid_t(pid);
}


// Every office group that this process started and has not yet seen end, so that a program
// ending in a hurry can end them all, whichever thread is starting or waiting for one.
std::mutex liveGroupsMutex;
std::vector<pid_t> liveGroups;

void noteGroupStarted(pid_t group)
{
    std::lock_guard lock(liveGroupsMutex);
    liveGroups.push_back(group);
}

void noteGroupGone(pid_t group)
{
    std::lock_guard lock(liveGroupsMutex);
    liveGroups.erase(std::remove(liveGroups.begin(), liveGroups.end(), group), liveGroups.end());
}

// Whether anyone listens on the socket at path; a socket whose office has gone refuses.
bool hasListener(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const bool listening = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        || errno != ECONNREFUSED;
    ::close(probe);
    return listening;
}

// Each office makes a socket in /tmp through which a second start on the same profile would
// hand over its work: OSL_PIPE_<uid>_SingleOfficeIPC_<MD5 of the profile's URL, as UTF-16
// code units, in hex>. An office that ends in order removes it; one that is killed leaves it.
// Removed here only when it is named for one of our profiles, is our user's socket, and no
// office listens on it any more.
void removeSingleInstanceSocket(const QString &profileUrl)
{
    if (profileUrl.isEmpty())
        return;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(profileUrl.utf16()), profileUrl.size() * qsizetype(sizeof(char16_t))),
        QCryptographicHash::Md5);
    // The office writes each byte in hex without a leading zero; both forms are ours.
    QByteArray unpadded;
    for (const char byte : digest)
        unpadded += QByteArray::number(uchar(byte), 16);
    const uid_t user = ::getuid();
    for (const QByteArray &hash : {unpadded, digest.toHex()}) {
        const QByteArray path = QByteArray(kPipeFolder) + "/OSL_PIPE_" + QByteArray::number(user)
            + "_SingleOfficeIPC_" + hash;
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == user
            && !hasListener(path))
            ::unlink(path.constData());
    }
}

QString profileUrlOf(const QString &profileFolder)
{
    return QUrl::fromLocalFile(profileFolder).toString(QUrl::FullyEncoded);
}

} // namespace

QString findOfficeProgram(const std::optional<QStringList> &searchFolders)
{
    if (searchFolders)
        return executableIn(*searchFolders);
    const QString onPath = QStandardPaths::findExecutable(kProgramName);
    return onPath.isEmpty() ? executableIn(usualInstallFolders()) : onPath;
}

void removeAbandonedPipes()
{
    const uid_t user = ::getuid();
    const QByteArray prefix = QStringLiteral("OSL_PIPE_%1_scrivolt-").arg(user).toLatin1();
    DIR *folder = ::opendir(kPipeFolder);
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        // scrivolt-<pid>-<unique>: the pid of the Scrivolt that started the office.
        const pid_t pid = pidInName(entry->d_name, prefix.constData());
        if (pid == 0 || processExists(pid))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode)
            || info.st_uid != user)
            continue;
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

void removeAbandonedTemporaryFolders()
{
    const QDir temporary = QDir::temp();
    const QStringList candidates =
        temporary.entryList({QString::fromLatin1(kOwnFolderPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
    for (const QString &name : candidates) {
        const pid_t pid = pidInName(QFile::encodeName(name).constData(), kOwnFolderPrefix);
        if (pid == 0 || processExists(pid))
            continue;
        struct stat info {};
        const QByteArray path = QFile::encodeName(temporary.filePath(name));
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // The profiles of a killed run's offices lie directly inside its folder.
        const QDir abandoned(temporary.filePath(name));
        for (const QString &profile : abandoned.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            removeSingleInstanceSocket(profileUrlOf(abandoned.filePath(profile)));
        QDir(temporary.filePath(name)).removeRecursively();
    }
}

QString makeOwnTemporaryFolder()
{
    QByteArray path = QFile::encodeName(
        QDir::temp().filePath(QStringLiteral("%1%2-XXXXXX").arg(QLatin1String(kOwnFolderPrefix)).arg(::getpid())));
    return ::mkdtemp(path.data()) ? QFile::decodeName(path) : QString();
}

namespace {

// Texts for execve and the null-ended list of pointers to them that it takes: made before the
// fork, as the child may not allocate.
class ExecList
{
public:
    explicit ExecList(QList<QByteArray> texts)
        : m_texts(std::move(texts))
    {
        for (const QByteArray &text : m_texts)
            m_pointers.push_back(const_cast<char *>(text.constData()));
        m_pointers.push_back(nullptr);
    }
    ExecList(const ExecList &) = delete;
    ExecList &operator=(const ExecList &) = delete;

    char *const *pointers() const { return m_pointers.data(); }

private:
    const QList<QByteArray> m_texts;
    std::vector<char *> m_pointers;
};

QList<QByteArray> officeArguments(const QByteArray &executable, const QString &profileUrl, const QString &pipeName)
{
    return {
        executable,
        "--headless",
        "--invisible",
        "--nologo",
        "--norestore",
        "--nolockcheck",
        "--nodefault",
        "-env:UserInstallation=" + profileUrl.toUtf8(),
        "--accept=pipe,name=" + pipeName.toUtf8() + ";urp;StarOffice.ComponentContext",
    };
}

QList<QByteArray> callersEnvironment()
{
    QList<QByteArray> callers;
    for (char **variable = environ; *variable; ++variable)
        callers.append(*variable);
    return callers;
}

// The started child's side: it confines itself, reports on reportPipe what is in force, and
// becomes the office; an exec that fails reports its errno. Only async-signal-safe calls
// between fork and exec.
[[noreturn]] void confineAndExec(const ChildConfinement &confinement, pid_t parent, int reportPipe, int errorLog,
                                 const ExecList &argv, const ExecList &envp)
{
    ::setpgid(0, 0);
    const Protection protection = confinement.applyInChild();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    const char inForce = char((protection.offline ? kOffline : 0) | (protection.readRule ? kReadRule : 0)
                              | (protection.privateFolders ? kPrivateFolders : 0)
                              | (protection.foldersInMemory ? kFoldersInMemory : 0));
    [[maybe_unused]] ssize_t written = ::write(reportPipe, &inForce, 1);
    if (errorLog >= 0)
        ::dup2(errorLog, STDERR_FILENO);
    ::execve(argv.pointers()[0], argv.pointers(), envp.pointers());
    const int error = errno;
    written = ::write(reportPipe, &error, sizeof error);
    ::_exit(127);
}

// What the child reported before its exec took over.
struct ChildReport
{
    bool confined = false; // it set up its confinement and said what is in force
    char inForce = 0;
    bool execFailed = false;
    int execError = 0;
};

ChildReport readChildReport(int reportPipe)
{
    ChildReport report;
    report.confined = readFully(reportPipe, &report.inForce, 1);
    report.execFailed = report.confined && readFully(reportPipe, &report.execError, sizeof report.execError);
    ::close(reportPipe);
    return report;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

OfficeProcess::~OfficeProcess()
{
    kill();
    if (m_errorLog >= 0)
        ::close(m_errorLog);
}

void OfficeProcess::start(const QString &program, const QString &profileFolder, const QString &pipeName,
                          const OfficeConfinement &confinement, const OwnFolders &profileSeed)
{
    kill();
    const QByteArray executable = QFile::encodeName(officeExecutable(program));
    const auto cannotRun = [&executable](const QString &why) {
        return common::Failure(kCannotRun.arg(QString::fromLocal8Bit(executable), why));
    };
    const QString profileUrl = profileUrlOf(profileFolder);
    const ExecList argv(officeArguments(executable, profileUrl, pipeName));

    const QString temporaryFolder = makeOwnTemporaryFolder();
    if (temporaryFolder.isEmpty())
        throw cannotRun(kNoTemporaryFolder);
    // Removed again unless the office takes it over below.
    std::unique_ptr<const QString, void (*)(const QString *)> folderGuard(
        &temporaryFolder, [](const QString *folder) { QDir(*folder).removeRecursively(); });
    const ExecList envp(officeEnvironment(callersEnvironment(), temporaryFolder));
    OwnFolders ownFolders = profileSeed;
    ownFolders.temporary = temporaryFolder;
    ownFolders.profile = profileFolder;
    const ChildConfinement childConfinement(
        confinement,
        confinement.readable ? officeReadableFolders(program, profileFolder, temporaryFolder, *confinement.readable)
                             : QStringList(),
        ownFolders);

    // The office tells on its standard error why it cannot start; keep that for the report.
    const int errorLog = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // The child reports what confinement it set up, then an exec that fails its errno;
    // a successful exec closes the pipe.
    int execReport[2];
    if (::pipe2(execReport, O_CLOEXEC) != 0) {
        const int error = errno;
        closeIfOpen(errorLog);
        throw cannotRun(errnoText(error));
    }

    std::lock_guard lock(m_mutex);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(execReport[0]);
        ::close(execReport[1]);
        closeIfOpen(errorLog);
        throw cannotRun(errnoText(error));
    }
    if (child == 0)
        confineAndExec(childConfinement, parent, execReport[1], errorLog, argv, envp);
    ::setpgid(child, child); // Either side may win the race; both set the same group.
    noteGroupStarted(child);
    ::close(execReport[1]);
    const ChildReport report = readChildReport(execReport[0]);
    beginGroup(child, errorLog);
    if (!report.confined || report.execFailed) {
        ::waitpid(child, nullptr, 0);
        noteGroupGone(child);
        m_group = 0;
        throw cannotRun(report.confined ? errnoText(report.execError) : kNoConfinement);
    }
    m_protection = {bool(report.inForce & kOffline), bool(report.inForce & kReadRule),
                    bool(report.inForce & kPrivateFolders), bool(report.inForce & kFoldersInMemory)};
    m_temporaryFolder = temporaryFolder;
    m_profileUrl = profileUrl;
    folderGuard.release();
}

void OfficeProcess::beginGroup(pid_t group, int errorLog)
{
    if (m_errorLog >= 0)
        ::close(m_errorLog);
    m_errorLog = errorLog;
    m_group = group;
    m_largestAddressSpace = 0;
    m_restartRequested = false;
    m_exitDescription.clear();
}

Protection OfficeProcess::protection() const
{
    std::lock_guard lock(m_mutex);
    return m_protection;
}

bool OfficeProcess::isRunning()
{
    pid_t group = 0;
    QString folder;
    QString profileUrl;
    {
        std::lock_guard lock(m_mutex);
        if (m_group <= 0)
            return false;
        int status = 0;
        const pid_t result = ::waitpid(m_group, &status, WNOHANG);
        if (result == 0)
            return true;
        if (result == m_group)
            noteExit(status);
        group = m_group;
        m_group = 0;
        folder = std::exchange(m_temporaryFolder, QString());
        profileUrl = m_profileUrl;
    }
    // The launcher has ended; whatever it left in the group goes with it.
    ended(group, folder, profileUrl);
    return false;
}

void OfficeProcess::noteExit(int status)
{
    m_restartRequested =
        WIFEXITED(status) && (WEXITSTATUS(status) == kRestartCode || WEXITSTATUS(status) == kCrashRestartCode);
    m_exitDescription = WIFSIGNALED(status) ? kKilledBy.arg(WTERMSIG(status)) : kExitedWith.arg(WEXITSTATUS(status));
}

bool OfficeProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // An office asked to end usually does so within some tens of milliseconds, and the end of
    // a run waits for it: its end is waited on where the system can tell it (a descriptor of
    // the process, which the office's end makes readable), and otherwise looked at often
    // first, then less often. The launcher stays unreaped until isRunning() reaps it, so
    // its id is still its own when the descriptor is made.
    const pid_t group = processGroup();
    const int handle = group > 0 ? int(::syscall(SYS_pidfd_open, group, 0)) : -1;
    const auto closeHandle = qScopeGuard([handle] {
        if (handle >= 0)
            ::close(handle);
    });
    std::chrono::milliseconds pause(1);
    while (isRunning()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (handle >= 0) {
            pollfd ended{handle, POLLIN, 0};
            ::poll(&ended, 1, int(std::min<qint64>(left.count() + 1, 1000)));
            continue;
        }
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

void OfficeProcess::stop(std::chrono::milliseconds grace)
{
    if (processGroup() <= 0)
        return;
    if (!waitForExit(grace)) {
        const pid_t group = processGroup();
        if (group > 0) {
            ::kill(-group, SIGTERM);
            ::kill(-group, SIGCONT);
        }
        if (!waitForExit(grace))
            kill();
    }
}

void OfficeProcess::kill()
{
    pid_t group = 0;
    QString folder;
    QString profileUrl;
    {
        std::lock_guard lock(m_mutex);
        if (m_group <= 0)
            return;
        group = m_group;
        m_group = 0;
        folder = std::exchange(m_temporaryFolder, QString());
        profileUrl = m_profileUrl;
        ::kill(-group, SIGKILL);
        int status = 0;
        if (::waitpid(group, &status, 0) == group)
            noteExit(status);
    }
    ended(group, folder, profileUrl);
}

void OfficeProcess::ended(pid_t group, const QString &temporaryFolder, const QString &profileUrl)
{
    reapGroup(group);
    noteGroupGone(group);
    // Once the whole group is gone, nobody listens on the office's socket in /tmp.
    removeSingleInstanceSocket(profileUrl);
    if (!temporaryFolder.isEmpty())
        QDir(temporaryFolder).removeRecursively();
}

QString OfficeProcess::temporaryFolder() const
{
    std::lock_guard lock(m_mutex);
    // A folder in memory is seen only inside the office's namespace, which its root shows.
    if (m_protection.foldersInMemory && m_group > 0 && !m_temporaryFolder.isEmpty())
        return QStringLiteral("/proc/%1/root%2").arg(m_group).arg(m_temporaryFolder);
    return m_temporaryFolder;
}

pid_t OfficeProcess::processGroup() const
{
    std::lock_guard lock(m_mutex);
    return m_group;
}

bool OfficeProcess::restartRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_restartRequested;
}

QString OfficeProcess::endReason() const
{
    std::lock_guard lock(m_mutex);
    if (m_errorLog >= 0) {
        const off_t size = ::lseek(m_errorLog, 0, SEEK_END);
        QByteArray tail(int(std::min<off_t>(size, 4096)), '\0');
        if (size > 0 && ::pread(m_errorLog, tail.data(), size_t(tail.size()), size - tail.size()) == tail.size()) {
            const qsizetype at = tail.lastIndexOf(kFatalError);
            if (at >= 0) {
                const QString message = QString::fromLocal8Bit(tail.mid(at + kFatalError.size())).simplified();
                if (!message.isEmpty())
                    return message;
            }
        }
    }
    return m_exitDescription;
}

void OfficeProcess::reapGroup(pid_t group)
{
    if (group <= 0)
        return;
    // The office behind the launcher is not our child, but it shares the group; wait
    // (briefly) until the group is empty so that no office outlives this call.
    ::kill(-group, SIGKILL);
    ::waitpid(group, nullptr, WNOHANG);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (groupHasLiveMember(group) && std::chrono::steady_clock::now() < deadline) {
        ::waitpid(group, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {
// The sum of the given stat fields over the processes of the group; none when no office runs.
std::optional<quint64> sumOverGroup(pid_t group, std::initializer_list<std::size_t> wanted)
{
    if (group <= 0)
        return std::nullopt;
    quint64 sum = 0;
    bool found = false;
    forEachGroupMember(group, [&](const std::vector<std::string> &fields) {
        if (fields.size() <= std::max(wanted))
            return true;
        found = true;
        for (const std::size_t field : wanted)
            sum += std::strtoull(fields[field].c_str(), nullptr, 10);
        return true;
    });
    return found ? std::optional<quint64>(sum) : std::nullopt;
}
} // namespace

std::optional<quint64> OfficeProcess::cpuTicks() const
{
    // Asked every so often while a call runs: the office's address space is noted on the way,
    // as an office that ran out of it may be gone by the time anyone asks.
    largestAddressSpace();
    return sumOverGroup(processGroup(), {common::ProcessStat::kUserTime, common::ProcessStat::kSystemTime});
}

quint64 OfficeProcess::largestAddressSpace() const
{
    const pid_t group = processGroup();
    char path[32];
    common::ProcessStat stat;
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(group));
    quint64 now = 0;
    if (group > 0 && common::readProcessStat(path, stat) && stat.fields.size() > common::ProcessStat::kVirtualBytes)
        now = std::strtoull(stat.fields[common::ProcessStat::kVirtualBytes].c_str(), nullptr, 10);
    // The kernel's own record of the peak, while the process lives.
    std::snprintf(path, sizeof path, "/proc/%d/status", int(group));
    QFile status(QString::fromLatin1(path));
    if (group > 0 && status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmPeak:"))
                now = std::max(now, line.mid(7).trimmed().split(' ').constFirst().toULongLong() * 1024);
    }
    quint64 largest = m_largestAddressSpace.load();
    while (now > largest && !m_largestAddressSpace.compare_exchange_weak(largest, now)) {
    }
    return std::max(largest, now);
}

std::optional<quint64> OfficeProcess::residentBytes() const
{
    const std::optional<quint64> pages = sumOverGroup(processGroup(), {common::ProcessStat::kResidentPages});
    return pages ? std::optional<quint64>(*pages * quint64(::sysconf(_SC_PAGESIZE))) : std::nullopt;
}

void killEveryOffice()
{
    std::lock_guard lock(liveGroupsMutex);
    for (const pid_t group : liveGroups)
        ::kill(-group, SIGKILL);
}

} // namespace office
