#include "office/office_confinement.h"

#include "common/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace office {

namespace {

// Variables an office is given from our environment: whole names, and name prefixes.
const char *const kPassedVariables[] = {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TZ", "TZDIR",
                                        "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS",
                                        "XDG_CONFIG_DIRS"};
const char *const kPassedPrefixes[] = {"LC_", "FONTCONFIG_", "SAL_", "URE_", "UNO_", "OOO_", "LIBO_", "VCL_"};

// What every office reads of the system besides its installation (under /usr), found by
// tracing conversions of documents with installed, given and embedded fonts, Chinese,
// Japanese and Korean text, to PDF/A and PDF/UA. Each entry with its reason:
//   /usr                       libraries, the office's installation, fonts, icons, locales
//   /etc/fonts, /var/cache/fontconfig   font configuration and cache
//   /etc/libreoffice           the distribution's office settings (sofficerc, registry)
//   /etc/ld.so.*               the dynamic loader
//   /etc/localtime, /etc/timezone       time zone, for the PDF's dates
//   /etc/nsswitch.conf, /etc/passwd, /etc/group   the user's name (the office asks for it)
//   /etc/papersize, /etc/locale.*, /etc/default/locale   paper size and locale defaults
//   /dev/null, /dev/zero, /dev/urandom, /dev/random   the devices it opens; no other device,
//       and not /dev/shm or /dev/mqueue, where any program may leave files
//   /sys/devices/system/cpu    the number of processors
//   /proc/filesystems, meminfo, cpuinfo, stat, sys   system-wide facts; of the processes
//       only its own (added in the child): others' command lines are no document's business
// No file that another user or program can put there is in it: not /tmp, /var/tmp, /run, /home.
const char *const kSystemReadable[] = {
    "/usr", "/etc/fonts", "/etc/libreoffice", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
    "/etc/localtime", "/etc/timezone", "/etc/nsswitch.conf", "/etc/passwd", "/etc/group", "/etc/papersize",
    "/etc/locale.alias", "/etc/locale.conf", "/etc/default/locale", "/dev/null", "/dev/zero", "/dev/urandom",
    "/dev/random", "/sys/devices/system/cpu", "/proc/filesystems", "/proc/meminfo",
    "/proc/cpuinfo", "/proc/stat", "/proc/sys", "/var/cache/fontconfig"};

// Folders where any program may leave files: the office gets empty ones of its own.
const char *const kSharedFolders[] = {"/dev/shm", "/dev/mqueue", "/var/tmp", "/run/user", "/run/lock"};

// Parts of an installation that a distribution may keep elsewhere through links (Debian: in
// /etc, /var/lib and /var/spool); read by their real paths.
const char *const kLinkedInstallationParts[] = {"share/uno_packages/cache", "share/prereg/bundled",
                                                "share/registry", "share/psprint/psprint.conf"};

// The user's own fonts and font settings, below the home folder or the XDG folders.
const char *const kHomeFontFolders[] = {".fonts", ".fonts.conf", ".fonts.conf.d", ".local/share/fonts",
                                        ".config/fontconfig", ".cache/fontconfig"};

const std::pair<const char *, const char *> kXdgFontFolders[] = {
    {"XDG_DATA_HOME", "fonts"}, {"XDG_CONFIG_HOME", "fontconfig"}, {"XDG_CACHE_HOME", "fontconfig"}};

const QByteArray kOfficeLocale = QByteArrayLiteral("LANG=C.UTF-8");

constexpr __u64 kReadAccess = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

bool isPassed(const QByteArray &variable)
{
    const qsizetype equals = variable.indexOf('=');
    if (equals <= 0)
        return false;
    const QByteArray name = variable.left(equals);
    for (const char *passed : kPassedVariables)
        if (name == passed)
            return true;
    for (const char *prefix : kPassedPrefixes)
        if (name.startsWith(prefix))
            return true;
    return false;
}

int landlockVersion()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : int(version);
}

bool writeWhole(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    while (text[length])
        ++length;
    const bool written = ::write(fd, text, length) == ssize_t(length);
    ::close(fd);
    return written;
}

void addReadRule(int ruleset, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        landlock_path_beneath_attr rule {};
        rule.allowed_access = S_ISDIR(info.st_mode) ? kReadAccess : LANDLOCK_ACCESS_FS_READ_FILE;
        rule.parent_fd = fd;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
    ::close(fd);
}

// The caller's locale, which the office never gets: see officeEnvironment.
bool isLocaleVariable(const QByteArray &variable)
{
    return variable.startsWith("LANG=") || variable.startsWith("LANGUAGE=") || variable.startsWith("LC_");
}

// In the child: an empty file system in memory over a folder, seen inside the namespace alone.
bool mountInMemory(const char *folder, const char *options)
{
    return ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// In the child: an empty file at a path inside folder, with the folders on its way.
bool makeEmptyFileInChild(int folder, const QByteArray &path)
{
    char walked[PATH_MAX];
    if (path.isEmpty() || path.size() >= qsizetype(sizeof walked))
        return false;
    std::memcpy(walked, path.constData(), std::size_t(path.size()));
    walked[path.size()] = '\0';
    for (char *slash = std::strchr(walked, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        if (::mkdirat(folder, walked, 0700) != 0 && errno != EEXIST)
            return false;
        *slash = '/';
    }
    const int file = ::openat(folder, walked, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    ::close(file);
    return true;
}

} // namespace

QList<QByteArray> officeEnvironment(const QList<QByteArray> &callersEnvironment, const QString &temporaryFolder)
{
    QList<QByteArray> environment;
    for (const QByteArray &variable : callersEnvironment)
        if (isPassed(variable) && !variable.startsWith("SAL_ENABLE_FILE_LOCKING=") && !isLocaleVariable(variable))
            environment.append(variable);
    // What the launcher script would set.
    environment.append("SAL_ENABLE_FILE_LOCKING=1");
    // Whatever the caller's locale, or none (cron, services, containers): without UTF-8 the
    // office cannot open a name outside ASCII, and the fonts it picks for a script may follow
    // the locale, so the same document would give other pages on another machine.
    environment.append(kOfficeLocale);
    environment.append("TMPDIR=" + QFile::encodeName(temporaryFolder));
    return environment;
}

QStringList systemReadableFolders()
{
    QStringList folders;
    for (const char *path : kSystemReadable)
        folders << QString::fromLatin1(path);
    const QString home = QDir::homePath();
    for (const char *fonts : kHomeFontFolders)
        folders << QDir(home).filePath(QString::fromLatin1(fonts));
    for (const auto &[variable, fonts] : kXdgFontFolders) {
        const QString base = qEnvironmentVariable(variable);
        if (!base.isEmpty())
            folders << QDir(base).filePath(QString::fromLatin1(fonts));
    }
    return folders;
}

QStringList officeReadableFolders(const QString &program, const QString &profileFolder,
                                  const QString &temporaryFolder, const QStringList &named)
{
    QStringList folders = systemReadableFolders();
    // The installation: the folder above the program's folder (/opt/libreoffice7.4/program).
    const QFileInfo realProgram(QFileInfo(program).canonicalFilePath());
    const QDir installation(QFileInfo(realProgram.absolutePath()).absolutePath());
    folders << installation.path();
    for (const char *part : kLinkedInstallationParts)
        folders << QFileInfo(installation.filePath(QString::fromLatin1(part))).canonicalFilePath();
    folders << profileFolder << temporaryFolder << named;
    return folders;
}

Protection availableProtection()
{
    static std::once_flag once;
    static Protection available;
    std::call_once(once, [] {
        const ChildConfinement probe(OfficeConfinement{true, QStringList(), 0}, QStringList());
        const pid_t child = ::fork();
        if (child == 0) {
            const Protection got = probe.applyInChild();
            ::_exit((got.offline ? 1 : 0) | (got.readRule ? 2 : 0) | (got.privateFolders ? 4 : 0));
        }
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            available.offline = WEXITSTATUS(status) & 1;
            available.readRule = WEXITSTATUS(status) & 2;
            available.privateFolders = WEXITSTATUS(status) & 4;
        }
    });
    return available;
}

bool ownFoldersInMemory(const OfficeConfinement &confinement)
{
    // The child hides the shared folders, and so has a mount namespace, only offline and under
    // a read rule.
    return confinement.offline && confinement.readable && availableProtection().privateFolders;
}

ChildConfinement::ChildConfinement(const OfficeConfinement &confinement, const QStringList &readableFolders,
                                   const OwnFolders &ownFolders)
    : m_offline(confinement.offline)
    , m_hideSharedFolders(confinement.readable.has_value())
    , m_memoryLimit(confinement.memoryLimit)
    , m_user(::geteuid())
    , m_group(::getegid())
    , m_temporaryFolder(QFile::encodeName(ownFolders.temporary))
    , m_profileFolder(ownFolders.profileTemplate.isEmpty() ? QByteArray() : QFile::encodeName(ownFolders.profile))
    , m_profileTemplate(m_profileFolder.isEmpty() ? QByteArray() : QFile::encodeName(ownFolders.profileTemplate))
{
    for (const QString &file : ownFolders.emptyFiles)
        m_emptyFiles.push_back(QFile::encodeName(file));
    std::snprintf(m_uidMap, sizeof m_uidMap, "%u %u 1\n", unsigned(m_user), unsigned(m_user));
    std::snprintf(m_gidMap, sizeof m_gidMap, "%u %u 1\n", unsigned(m_group), unsigned(m_group));
    // The folders in memory hold no more than the office may use itself (without a limit,
    // tmpfs's own: half of the memory).
    if (m_memoryLimit > 0)
        std::snprintf(m_memoryFolderOptions, sizeof m_memoryFolderOptions, "mode=0700,size=%llu",
                      static_cast<unsigned long long>(m_memoryLimit));
    else
        std::snprintf(m_memoryFolderOptions, sizeof m_memoryFolderOptions, "mode=0700");
    if (!confinement.readable || landlockVersion() < 1)
        return;
    landlock_ruleset_attr attributes {};
    attributes.handled_access_fs = kReadAccess;
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0)
        return;
    m_ruleset = int(ruleset);
    for (const QString &folder : QSet<QString>(readableFolders.cbegin(), readableFolders.cend()))
        if (!folder.isEmpty())
            addReadRule(m_ruleset, folder);
}

ChildConfinement::~ChildConfinement()
{
    if (m_ruleset >= 0)
        ::close(m_ruleset);
}

Protection ChildConfinement::applyInChild() const
{
    Protection protection;
    if (m_offline) {
        // As root an own user namespace would cost the right to read other users' files.
        if (m_user == 0) {
            protection.offline = ::unshare(CLONE_NEWNET) == 0;
        } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            // The same user and group inside, so files and the pipe's name stay as they are.
            protection.offline = writeWhole("/proc/self/setgroups", "deny") && writeWhole("/proc/self/uid_map", m_uidMap)
                && writeWhole("/proc/self/gid_map", m_gidMap);
            if (!protection.offline)
                ::_exit(126); // unmapped, it could not even read its own files
        }
        protection.privateFolders = m_hideSharedFolders && protection.offline && hideSharedFolders();
        protection.foldersInMemory = protection.privateFolders && keepOwnFoldersInMemory();
    }
    if (m_memoryLimit > 0) {
        const rlimit limit{rlim_t(m_memoryLimit), rlim_t(m_memoryLimit)};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (m_ruleset >= 0) {
        const int self = ::open("/proc/self", O_PATH | O_CLOEXEC);
        if (self >= 0) {
            landlock_path_beneath_attr rule {};
            rule.allowed_access = kReadAccess;
            rule.parent_fd = self;
            ::syscall(SYS_landlock_add_rule, m_ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
            ::close(self);
        }
        protection.readRule = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::syscall(SYS_landlock_restrict_self, m_ruleset, 0) == 0;
    }
    return protection;
}

// In the child, in a mount namespace of its own: an empty tmpfs over every folder where any
// program may leave files, so that a document's link finds nothing there. Mounts stay
// within the namespace. /tmp keeps its place: the office's pipe must be reachable from
// outside; the read rule keeps the office out of all of it but its own folders.
bool ChildConfinement::hideSharedFolders() const
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char *folder : kSharedFolders) {
        struct stat info {};
        if (::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=1777,size=64m") != 0)
            return false;
    }
    return true;
}

// In the child, in its mount namespace: the temporary folder in memory, and the profile with
// the template copied into it. A profile that cannot be had in memory is the one on disk.
bool ChildConfinement::keepOwnFoldersInMemory() const
{
    if (m_temporaryFolder.isEmpty() || !mountInMemory(m_temporaryFolder.constData(), m_memoryFolderOptions))
        return false;
    if (m_profileFolder.isEmpty() || !mountInMemory(m_profileFolder.constData(), m_memoryFolderOptions))
        return true;
    bool seeded = common::copyTree(m_profileTemplate.constData(), m_profileFolder.constData(), kProfileLock);
    const int to = ::open(m_profileFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &file : m_emptyFiles)
        seeded = seeded && to >= 0 && makeEmptyFileInChild(to, file);
    if (to >= 0)
        ::close(to);
    if (!seeded)
        ::umount2(m_profileFolder.constData(), MNT_DETACH);
    return true;
}

} // namespace office
