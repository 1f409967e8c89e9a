#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace office {

// What an office of ours may reach. Documents come from strangers: a link in one must not
// make the office talk to the network or read the user's files.
struct OfficeConfinement
{
    // No network at all: the office runs in a network namespace of its own.
    bool offline = true;
    // Folders (and files) beneath which the office may read, besides what it needs itself
    // (its installation, fonts, profile, temporary folder); none: no rule on reading.
    std::optional<QStringList> readable;
    // Bytes of address space the office may use; 0: no limit. The default is some ten times
    // what an office uses for large documents: it stops only a document built to exhaust it.
    quint64 memoryLimit = quint64(4096) * 1024 * 1024;
};

// What a start of the office achieved; the office still runs when a rule could not be set up.
struct Protection
{
    bool offline = false;
    bool readRule = false;
    // The folders that every program may write in (/dev/shm, /var/tmp and the like) are
    // empty folders of the office's own.
    bool privateFolders = false;
    // The office's temporary folder, and its profile where it was copied from a template, are
    // in memory of its own (see OwnFolders).
    bool foldersInMemory = false;
};

// The office's own folders. Where the office runs in a mount namespace of its own (see
// privateFolders), each is an empty file system in memory seen by the office alone, mounted
// over the folder on disk: the many small files an office makes and removes never reach the
// disk, and all of them go with the office, however it ends.
struct OwnFolders
{
    QString temporary;
    // Put in memory only with a template to copy into it, else left on disk as it is.
    QString profile;
    QString profileTemplate;
    // Empty files made in the copied profile, by their paths inside it.
    QStringList emptyFiles;
};

// The lock an office keeps in the profile it uses; it belongs to that office and is never
// copied with the profile.
inline constexpr char kProfileLock[] = ".lock";

// Whether an office started under this confinement will have its own folders in memory, as
// far as this system tells before the start (see availableProtection).
bool ownFoldersInMemory(const OfficeConfinement &confinement);

// The environment an office gets: only what it needs from ours (its search path, the home
// that holds the user's fonts, time zone, font configuration and the office's own
// variables) and its own temporary folder; no tokens or keys of the caller. Its locale is
// always C.UTF-8, whatever the caller's.
QList<QByteArray> officeEnvironment(const QList<QByteArray> &callersEnvironment, const QString &temporaryFolder);

// Whether this system lets an office run offline and under a read rule. Asked once, by
// setting both up in a short-lived child process.
Protection availableProtection();

// What of the system every office reads (its libraries, fonts, settings, a few devices),
// beside its installation, profile and temporary folder.
QStringList systemReadableFolders();

// What the office's own folders and the system add to the folders a read rule names.
QStringList officeReadableFolders(const QString &program, const QString &profileFolder,
                                  const QString &temporaryFolder, const QStringList &named);

// Prepared before the fork; applied in the child between fork and exec, where only
// async-signal-safe calls may be made.
class ChildConfinement
{
public:
    ChildConfinement(const OfficeConfinement &confinement, const QStringList &readableFolders,
                     const OwnFolders &ownFolders = {});
    ~ChildConfinement();
    ChildConfinement(const ChildConfinement &) = delete;
    ChildConfinement &operator=(const ChildConfinement &) = delete;

    // In the child: sets up what it can and returns what is in force.
    Protection applyInChild() const;

private:
    bool hideSharedFolders() const;
    bool keepOwnFoldersInMemory() const;

    const bool m_offline;
    // Only under a read rule: the window's office reads the user's linked files wherever they are.
    const bool m_hideSharedFolders;
    const quint64 m_memoryLimit;
    const uid_t m_user;
    const gid_t m_group;
    char m_uidMap[64] = {};
    char m_gidMap[64] = {};
    // The mount options of the folders in memory: they hold no more than the office may use.
    char m_memoryFolderOptions[64] = {};
    int m_ruleset = -1; // the read rule's Landlock ruleset, -1 when none
    const QByteArray m_temporaryFolder;
    const QByteArray m_profileFolder;
    const QByteArray m_profileTemplate;
    std::vector<QByteArray> m_emptyFiles;
};

} // namespace office
