#pragma once

#include "folderwalk/file_system.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace common {
class Procedure;
}
namespace common {
class MessageOwner;
}

namespace folderwalk {

// The modal folder picker: opens at startFolder (when it exists) and returns the chosen
// folder without a trailing separator (a root keeps its own), or the empty text on Cancel.
QString browseForFolder(common::MessageOwner *owner, const QString &prompt, const QString &startFolder);

// Names (no folder part) of the openable files directly inside folder that match the
// wildcard pattern, case-insensitively ("*.*" is every file), in the order the file
// system lists them; hidden files included, folders never. An empty or missing folder
// gives no names; a folder that refuses listing throws Failure.
QStringList listFiles(const QString &folder, const QString &pattern);

// Extends folders (each ending in a separator) in place with all usable folders below
// them, breadth-first. Folders that refuse listing or vanish leave the list silently;
// other failures show the error report and the walk goes on.
void addSubFolders(QStringList &folders, bool recurse, const FileSystem &fileSystem = realFileSystem());

// Receives each file a walk finds, as a full path, in the order they are found.
using PathSink = std::function<void(const QString &path)>;

// Windows' path limit, kept so that walks end where they end there.
constexpr int kMaxFolderPathLength = 260;
constexpr int kMaxFolderNameLength = 260;

inline const QString kWalkErrorLocation =
    QStringLiteral("in DorrinTitle2021/08/31.AddFolder.GetSubDirectories2016 ");

// True for a name holding a control character, '?' or U+FFFD (bytes the file system
// could not decode): folders with such names are not walked.
bool hasUnusualCharacter(const QString &name);

// Walks root and its usable sub-folders and hands every qualifying file to the sink:
// names matching pattern, not starting with '~', openable, and not exactly hidden +
// archive. With a procedure, failures are reported at its numbered steps; without
// one, a folder whose files cannot be listed is skipped and the walk goes on.
void collectTreeFiles(const QString &root, const QString &pattern, const PathSink &sink,
                      common::Procedure *procedure = nullptr, const FileSystem &fileSystem = realFileSystem());

} // namespace folderwalk
