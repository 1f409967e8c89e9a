#include "engine/office_process.h"

#include "common/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace office {

namespace {

const QString kProgramName = QStringLiteral("soffice");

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

} // namespace

QString findOfficeProgram(const std::optional<QStringList> &searchFolders)
{
    if (searchFolders)
        return executableIn(*searchFolders);
    const QString onPath = QStandardPaths::findExecutable(kProgramName);
    return onPath.isEmpty() ? executableIn(usualInstallFolders()) : onPath;
}

OfficeProcess::~OfficeProcess()
{
    kill();
}

void OfficeProcess::start(const QString &program, const QString &profileFolder, const QString &pipeName)
{
    kill();
    m_restartRequested = false;
    const QByteArray executable = QFile::encodeName(officeExecutable(program));
    const QString profileUrl = QUrl::fromLocalFile(profileFolder).toString(QUrl::FullyEncoded);
    const QList<QByteArray> arguments{
        executable,
        "--headless", "--invisible", "--nologo", "--norestore", "--nolockcheck", "--nodefault",
        "-env:UserInstallation=" + profileUrl.toUtf8(),
        "--accept=pipe,name=" + pipeName.toUtf8() + ";urp;StarOffice.ComponentContext",
    };
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    // What the launcher script would set; everything else is inherited.
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable)
        if (!QByteArray(*variable).startsWith("SAL_ENABLE_FILE_LOCKING="))
            environment.append(*variable);
    environment.append("SAL_ENABLE_FILE_LOCKING=1");
    std::vector<char *> envp;
    for (const QByteArray &variable : environment)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        throw Failure(QStringLiteral("The office could not be started: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(child, child); // Either side may win the race; both set the same group.
    m_group = child;
}

bool OfficeProcess::isRunning()
{
    if (m_group <= 0)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_group, &status, WNOHANG);
    if (result == 0)
        return true;
    m_restartRequested = result == m_group && WIFEXITED(status)
        && (WEXITSTATUS(status) == kRestartCode || WEXITSTATUS(status) == kCrashRestartCode);
    // The launcher has ended; whatever it left in the group goes with it.
    reapGroup();
    return false;
}

bool OfficeProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void OfficeProcess::stop(std::chrono::milliseconds grace)
{
    if (m_group <= 0)
        return;
    if (!waitForExit(grace)) {
        ::kill(-m_group, SIGTERM);
        ::kill(-m_group, SIGCONT);
        if (!waitForExit(grace))
            kill();
    }
    reapGroup();
}

void OfficeProcess::kill()
{
    if (m_group <= 0)
        return;
    ::kill(-m_group, SIGKILL);
    ::waitpid(m_group, nullptr, 0);
    reapGroup();
}

void OfficeProcess::reapGroup()
{
    if (m_group <= 0)
        return;
    // The office behind the launcher is not our child, but it shares the group; wait
    // (briefly) until the group is empty so that no office outlives this call.
    ::kill(-m_group, SIGKILL);
    ::waitpid(m_group, nullptr, WNOHANG);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(-m_group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        ::waitpid(m_group, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_group = 0;
}

} // namespace office
