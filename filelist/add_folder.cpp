#include "add_folder.h"

#include "path_helpers.h"
#include "prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

QString BrowseForFolder(QWidget *owner, const QString &prompt, const QString &startFolder)
{
    QString chosen = QDir::toNativeSeparators(prompts().existingFolder(owner, prompt, startFolder));
    while (chosen.size() > 1 && chosen.endsWith(paths::nativeSeparator()))
        chosen.chop(1);
    return chosen;
}

namespace {
bool isOpenableFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return regular;
}
} // namespace

QStringList ListFiles(const QString &folder, const QString &pattern)
{
    QString base = folder;
    if (!base.endsWith(paths::nativeSeparator()))
        base += paths::nativeSeparator();
    const bool everything = pattern == QLatin1String("*.*");
    const QRegularExpression matcher(
        QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion),
        QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(base).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (!everything && !QRegularExpression(QLatin1Char('^') + matcher.pattern() + QLatin1Char('$'),
                                               QRegularExpression::CaseInsensitiveOption)
                                .match(name)
                                .hasMatch())
            continue;
        if (isOpenableFile(base + name))
            names << name;
    }
    ::closedir(dir);
    return names;
}
