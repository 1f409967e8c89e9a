#include "add_folder.h"

#include "error_report.h"
#include "file_list.h"
#include "path_helpers.h"
#include "prompts.h"
#include "wildcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QPair>
#include <QSet>

#include <algorithm>

using namespace addfolder;

namespace {

// The walk keeps the window responsive between folders, as the user may be editing
// the list or closing the window meanwhile.
void yieldToEventLoop()
{
    QCoreApplication::processEvents();
}

// Hidden system folders (and links to them) are the system's own; nothing below them
// is the user's.
bool isSystemFolder(int attributes)
{
    return attributes == (Directory | System | Hidden) || attributes == (Alias | Directory | System | Hidden);
}

bool isUsableSubFolderName(const QString &name)
{
    // hasUnusualCharacter also covers '?', which no Windows name may hold.
    return name.size() < kMaxFolderNameLength && !hasUnusualCharacter(name) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

class TreeWalk
{
public:
    explicit TreeWalk(const FileSystem &fileSystem)
        : m_fileSystem(fileSystem)
        , m_procedure(kWalkErrorLocation)
    {
    }

    void extend(QStringList &folders, bool recurse)
    {
        const QChar separator = paths::nativeSeparator();
        QStringList children;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const QString folder = folders.at(i);
            const std::optional<PathInfo> info = readInfo(108, folder);
            if (!info || !(info->attributes & Directory))
                continue;
            if (folder.size() >= kMaxFolderPathLength)
                continue;
            yieldToEventLoop(); // 114
            if (!info->isRoot && isSystemFolder(info->attributes))
                continue;
            if (alreadyWalked(*info)) {
                folders.removeAt(i--);
                continue;
            }
            try {
                m_fileSystem.forEachSubFolder(folder, [&](const QString &name) {
                    yieldToEventLoop(); // 120
                    if (isUsableSubFolderName(name))
                        children.append(folder + name + separator);
                });
            } catch (const Failure &failure) {
                // A folder the user may not read, or one deleted meanwhile, is simply not
                // part of the tree; any other listing failure keeps what was found.
                if (failure.number() == kPermissionDenied || failure.number() == kPathNotFound)
                    folders.removeAt(i--);
            } catch (const std::exception &) {
            }
        }

        if (recurse && !children.isEmpty())
            extend(children, true); // 150

        for (const QString &child : qAsConst(children)) {
            const std::optional<PathInfo> info = readInfo(154, child);
            if (!info || !(info->attributes & Directory))
                continue;
            yieldToEventLoop(); // 156
            if (info->isRoot || !isSystemFolder(info->attributes))
                folders.append(child); // 160
        }
    }

private:
    std::optional<PathInfo> readInfo(int line, const QString &path)
    {
        return m_procedure.value(line, [&] { return m_fileSystem.pathInfo(path); }, std::optional<PathInfo>());
    }

    // A link back to an ancestor (or across to a folder already seen) would otherwise
    // walk the same files again, or for ever.
    bool alreadyWalked(const PathInfo &info)
    {
        const QPair<quint64, quint64> identity(info.device, info.inode);
        if (m_walked.contains(identity))
            return true;
        m_walked.insert(identity);
        return false;
    }

    const FileSystem &m_fileSystem;
    Procedure m_procedure;
    QSet<QPair<quint64, quint64>> m_walked;
};

// The steps of a collection report through the caller's procedure when it has one; a
// drop has none, and then a failing step is skipped quietly.
class CollectionSteps
{
public:
    explicit CollectionSteps(Procedure *procedure)
        : m_procedure(procedure)
    {
    }

    template<class Body>
    void step(int line, Body &&body)
    {
        if (m_procedure) {
            m_procedure->step(line, std::forward<Body>(body));
            return;
        }
        try {
            body();
        } catch (const std::exception &) {
        }
    }

private:
    Procedure *m_procedure;
};

QString withTrailingSeparator(const QString &folder)
{
    return folder.endsWith(paths::nativeSeparator()) ? folder : folder + paths::nativeSeparator();
}

QList<FileEntry> openableFiles(const FileSystem &fileSystem, const QString &folder, const WildcardPattern &pattern)
{
    const QString base = withTrailingSeparator(folder);
    QList<FileEntry> files = fileSystem.filesMatching(base, pattern);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const FileEntry &file) { return !fileSystem.isOpenableFile(base + file.name); }),
                files.end());
    return files;
}

} // namespace

QString BrowseForFolder(QWidget *owner, const QString &prompt, const QString &startFolder)
{
    QString chosen = QDir::toNativeSeparators(prompts().existingFolder(owner, prompt, startFolder));
    while (chosen.size() > 1 && chosen.endsWith(paths::nativeSeparator()))
        chosen.chop(1);
    return chosen;
}

QStringList ListFiles(const QString &folder, const QString &pattern)
{
    QStringList names;
    for (const FileEntry &file : openableFiles(realFileSystem(), folder, WildcardPattern(pattern)))
        names.append(file.name);
    return names;
}

void GetSubDirectories2016(QStringList &folders, bool recurse, const FileSystem &fileSystem)
{
    TreeWalk(fileSystem).extend(folders, recurse);
}

namespace addfolder {

bool isOpenableFile(const QString &path)
{
    return realFileSystem().isOpenableFile(path);
}

bool hasUnusualCharacter(const QString &name)
{
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == u'?' || code == 0xFFFD)
            return true;
    }
    return false;
}

void collectTreeFiles(QTreeWidget *list, const QString &root, const QString &pattern, Procedure *procedure,
                      const FileSystem &fileSystem)
{
    const QChar separator = paths::nativeSeparator();
    CollectionSteps steps(procedure);
    QStringList folders;
    steps.step(114, [&] { folders = QStringList{root + separator}; });
    steps.step(116, [&] { GetSubDirectories2016(folders, true, fileSystem); });

    const WildcardPattern wildcard(pattern);
    for (QString folder : qAsConst(folders)) { // 118
        steps.step(120, [&] { folder.chop(1); });
        QList<FileEntry> files;
        steps.step(122, [&] { files = openableFiles(fileSystem, folder, wildcard); });
        for (const FileEntry &file : qAsConst(files)) { // 124
            // "~" names are the office suite's lock and backup files.
            if (file.name.startsWith(QLatin1Char('~'))) // 126
                continue;
            QString path;
            steps.step(128, [&] { path = folder + separator + file.name; });
            steps.step(132, [&] {
                if (file.attributes != (Hidden | Archive))
                    filelist::addEntry(list, paths::normalizeSeparators(path));
            });
        }
    }
}

} // namespace addfolder
