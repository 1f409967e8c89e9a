#include "common/path_helpers.h"

#include <QFile>

#include <sys/stat.h>

namespace common {

namespace paths {

QString withoutTrailingSeparator(QString path, QChar separator)
{
    // The size check keeps a lone separator, so "/" stays a root instead of becoming empty.
    while (path.size() > 1 && path.endsWith(separator))
        path.chop(1);
    return path;
}

QString stripExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in first place (or none) leaves nothing to strip.
    return dot >= 1 ? path.left(dot) : path;
}

QString fileNameOf(const QString &path, QChar separator)
{
    // With no separator, lastIndexOf gives -1 and the whole path is the name.
    return path.mid(path.lastIndexOf(separator) + 1);
}

QString folderOf(const QString &path, QChar separator)
{
    const qsizetype last = path.lastIndexOf(separator);
    // The folder keeps its trailing separator: "a/b.txt" gives "a/".
    return last < 0 ? QString() : path.left(last + 1);
}

std::optional<bool> isFolder(const QString &path)
{
    // An empty or unreadable path gives no answer rather than false.
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}

QString normalizeSeparators(const QString &path, QChar separator)
{
    const QString doubled = QString(2, separator);
    const QString single(separator);
    if (!path.startsWith(separator))
        return QString(path).replace(doubled, single);

    qsizetype rest = 1;
    while (rest < path.size() && path.at(rest) == separator)
        ++rest;
    // A backslash keeps two leading separators, as in "\\server"; "///a//b" with "/" gives "/a/b".
    const QString prefix = separator == QLatin1Char('\\') ? doubled : single;
    return prefix + path.mid(rest).replace(doubled, single);
}

} // namespace paths

} // namespace common
