#include "common/app_paths.h"

#include "common/failure.h"
#include "common/path_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace apppaths {

namespace {
QString &folderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

QString applicationFolder()
{
    const QString folder = folderOverride().isEmpty()
        ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath())
        : folderOverride();
    return paths::withoutTrailingSeparator(folder);
}

void setApplicationFolder(const QString &folder)
{
    folderOverride() = QDir::toNativeSeparators(folder);
}

QString supportFilePath(const QString &relative)
{
    const QString folder = applicationFolder();
    const QString joined = folder.endsWith(paths::nativeSeparator())
        ? folder + relative
        : folder + paths::nativeSeparator() + relative;
    return QDir::toNativeSeparators(joined);
}

QString desktopFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    if (folder.isEmpty())
        throw Failure(QStringLiteral("The Desktop folder could not be found."));
    folder = paths::withoutTrailingSeparator(QDir::toNativeSeparators(folder));
    return folder.endsWith(paths::nativeSeparator()) ? folder : folder + paths::nativeSeparator();
}

bool pathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace apppaths
