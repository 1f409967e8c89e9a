/*
 * Works out the folders the program relies on: a settable override or else the executable's
 * folder, support files joined under it, and the Desktop, each with native separators.
 * takeHomeFromAccount fills in HOME from the account entry only when HOME is unset or empty.
 */
#include "common/app_paths.h"

#include "common/failure.h"
#include "common/path_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace apppaths {

namespace {
// A function-local static, created on first use; empty means there is no override.
QString &folderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

void takeHomeFromAccount()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return;
    // sysconf gives -1 when there is no fixed limit, and 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    // HOME is set only when the lookup succeeds and gives a non-empty home folder; otherwise it
    // stays as it was.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        ::setenv("HOME", found->pw_dir, 1);
}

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
    // Only a root such as "/" still ends in a separator here, so it is not given a second one.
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
    // Stripping and then re-adding leaves exactly one trailing separator, so "/home/u//" gives
    // "/home/u/" and "/" stays "/".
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

} // namespace common
