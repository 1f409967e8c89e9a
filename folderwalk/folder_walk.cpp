#include "folderwalk/folder_walk.h"

#include "common/app_paths.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "common/path_helpers.h"
#include "common/prompts.h"
#include "folderwalk/wildcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <utility>

namespace folderwalk {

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
        const QChar separator = common::paths::nativeSeparator();
        QStringList children;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const QString folder = folders.at(i);
            const std::optional<PathInfo> info = readInfo(108, folder);
            if (!info || !(info->attributes & Directory))
                continue;
            if (folder.size() >= kMaxFolderPathLength)
                continue;
            m_procedure.step(114, yieldToEventLoop);
            if (!info->isRoot && isSystemFolder(info->attributes))
                continue;
            if (alreadyWalked(*info)) {
                folders.removeAt(i--);
                continue;
            }
            try {
                m_fileSystem.forEachSubFolder(folder, [&](const QString &name) {
                    m_procedure.step(120, yieldToEventLoop);
                    if (isUsableSubFolderName(name))
                        children.append(folder + name + separator);
                });
            } catch (const common::Failure &failure) {
                // A folder the user may not read, or one deleted meanwhile, is simply not
                // part of the tree; any other listing failure keeps what was found.
                if (failure.number() == kPermissionDenied || failure.number() == kPathNotFound)
                    folders.removeAt(i--);
            } catch (const std::exception &) {
            }
        }

        if (recurse && !children.isEmpty())
            m_procedure.step(150, [&] { extend(children, true); });

        for (const QString &child : std::as_const(children)) {
            const std::optional<PathInfo> info = readInfo(154, child);
            if (!info || !(info->attributes & Directory))
                continue;
            m_procedure.step(156, yieldToEventLoop);
            if (info->isRoot || !isSystemFolder(info->attributes))
                m_procedure.step(160, [&] { folders.append(child); });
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
    common::Procedure m_procedure;
    QSet<QPair<quint64, quint64>> m_walked;
};

QString withTrailingSeparator(const QString &folder)
{
    return folder.endsWith(common::paths::nativeSeparator()) ? folder : folder + common::paths::nativeSeparator();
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

namespace {

// With no folder remembered yet (first use) the browser opens at the Desktop, as the
// output folder does; without a Desktop it opens wherever the picker likes.
QString browseStartFolder(const QString &remembered)
{
    if (!remembered.isEmpty())
        return remembered;
    try {
        return common::paths::withoutTrailingSeparator(common::apppaths::desktopFolder());
    } catch (const common::Failure &) {
        return QString();
    }
}

} // namespace

QString browseForFolder(common::MessageOwner *owner, const QString &prompt, const QString &startFolder)
{
    return common::paths::withoutTrailingSeparator(
        QDir::toNativeSeparators(common::prompts().existingFolder(owner, prompt, browseStartFolder(startFolder))));
}

QStringList listFiles(const QString &folder, const QString &pattern)
{
    QStringList names;
    for (const FileEntry &file : openableFiles(realFileSystem(), folder, WildcardPattern(pattern)))
        names.append(file.name);
    return names;
}

void addSubFolders(QStringList &folders, bool recurse, const FileSystem &fileSystem)
{
    TreeWalk(fileSystem).extend(folders, recurse);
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

void collectTreeFiles(const QString &root, const QString &pattern, const PathSink &sink, common::Procedure *procedure,
                      const FileSystem &fileSystem)
{
    const QChar separator = common::paths::nativeSeparator();
    // A drop has no procedure; then a failing step is skipped quietly.
    common::Procedure quiet = common::Procedure::quiet();
    common::Procedure &steps = procedure ? *procedure : quiet;
    QStringList folders;
    steps.step(114, [&] { folders = QStringList{root + separator}; });
    steps.step(116, [&] { addSubFolders(folders, true, fileSystem); });

    const WildcardPattern wildcard(pattern);
    const QStringList walked = steps.value(118, [&] { return folders; }, QStringList());
    for (QString folder : walked) {
        steps.step(120, [&] { folder.chop(1); });
        QList<FileEntry> files;
        steps.step(122, [&] { files = openableFiles(fileSystem, folder, wildcard); });
        const QList<FileEntry> listed = steps.value(124, [&] { return files; }, QList<FileEntry>());
        for (const FileEntry &file : listed) {
            // "~" names are the office suite's lock and backup files.
            if (steps.test(126, [&] { return file.name.startsWith(QLatin1Char('~')); }))
                continue;
            QString path;
            steps.step(128, [&] { path = folder + separator + file.name; });
            steps.step(132, [&] {
                if (file.attributes != (Hidden | Archive))
                    sink(common::paths::normalizeSeparators(path));
            });
        }
    }
}

} // namespace folderwalk
