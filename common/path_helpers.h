#pragma once

#include <QChar>
#include <QDir>
#include <QString>

#include <optional>

namespace common {

// Path texts as the program builds them. They work on text only (isFolder alone asks the
// file system) and take the separator, so the same rules serve '/' here and '\' on Windows.
namespace paths {

inline QChar nativeSeparator()
{
    return QDir::separator();
}

// The path without trailing separators; a root (a path of separators only) keeps one.
QString withoutTrailingSeparator(QString path, QChar separator = nativeSeparator());
// Everything before the last '.', anywhere in the path; unchanged without a usable dot.
QString stripExtension(const QString &path);
// The part after the last separator (the whole path when there is none).
QString fileNameOf(const QString &path, QChar separator = nativeSeparator());
// The part up to and including the last separator (empty when there is none).
QString folderOf(const QString &path, QChar separator = nativeSeparator());
// True for an existing folder, false for anything else that exists, no value when the
// path's attributes cannot be read at all.
std::optional<bool> isFolder(const QString &path);
// Collapses doubled separators once, left to right. A leading run of separators becomes
// the network-path prefix: two backslashes on Windows, one '/' on POSIX.
QString normalizeSeparators(const QString &path, QChar separator = nativeSeparator());

} // namespace paths

} // namespace common
