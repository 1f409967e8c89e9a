#pragma once

#include <QString>

namespace common {

// Where the program's own support files are, where the user's Desktop is, and whether a
// path exists. No state, no messages.
namespace apppaths {

// Without HOME, Qt takes the file system's root for the home folder, and settings and the
// office's profile would land there. Takes the home folder from the user's account entry
// instead; call it first thing, before anything asks where a user's files go.
void takeHomeFromAccount();

// The folder that holds the executable, without a trailing separator (a root keeps its own).
QString applicationFolder();
// Lets tests stand a temporary folder in for the executable's folder; empty restores it.
void setApplicationFolder(const QString &folder);
// The application folder joined with a relative name such as "HAND-M.CUR" or "x/o.cjs".
QString supportFilePath(const QString &relative);
// The Desktop folder (the home folder when there is none), with exactly one trailing separator.
QString desktopFolder();
// True when the path's modification time can be read; never fails.
bool pathExists(const QString &path);

} // namespace apppaths

} // namespace common
