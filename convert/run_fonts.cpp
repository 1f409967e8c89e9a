/*
 * Collects font files from folders, puts chosen fonts in front of the office processes through a
 * fontconfig configuration of the run's own, and reads the office's version from its installation.
 * fontsIn walks the tree with collectFonts and sorts every entry either into fonts or into
 * problems. useGivenFonts copies the fonts into runFolder/fonts/files, writes fonts.conf there,
 * and sets FONTCONFIG_FILE in this process's environment, so it must be called before the offices
 * that should see the fonts are started. officeVersion combines the product name from bootstraprc
 * with the version found in the registry file.
 */
#include "convert/run_fonts.h"

#include "common/failure.h"
#include "convert/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

namespace convert {

namespace {

const QStringList kFontPatterns{QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc"),
                                QStringLiteral("*.otc")};
const QString kCannotCopy = QStringLiteral("the font %1 could not be copied for the offices");
const QString kUnreadableFolder = QStringLiteral("--fonts: the folder %1 cannot be read: %2");
const QString kUnreadableFile = QStringLiteral("--fonts: the file %1 cannot be read: %2");
const QString kNotAFont = QStringLiteral("--fonts: not a font: %1");
const QString kCannotConfigure = QStringLiteral("the font configuration %1 could not be written");
// This file is included when FONTCONFIG_FILE was unset, so the installed fonts stay available
// beside the given ones.
const char kSystemConfiguration[] = "/etc/fonts/fonts.conf";
// The given fonts' folder goes first, so that a given font wins over an installed one of
// the same family; the cache goes first, so that fontconfig writes there and nowhere else.
const char kConfiguration[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>%1</dir>
  <cachedir>%2</cachedir>
  <include ignore_missing="yes">%3</include>
</fontconfig>
)";


QString systemReason(int error)
{
    // The system's message for errno, decoded from the local encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sub-folders within sub-folders this deep are not looked into: a font folder is no tree.
constexpr int kDeepestFolder = 32;

// Entries are sorted by name, so fonts and problems come out in the same order on every run.
// Sub-folders are walked in their sorted place, down to kDeepestFolder levels below the starting
// folder.
void collectFonts(const QString &folder, int depth, FontFolder &found)
{
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing) {
        found.problems << kUnreadableFolder.arg(folder, systemReason(errno));
        return;
    }
    QStringList names;
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(listing);
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QString path = QDir(folder).filePath(name);
        const QFileInfo info(path);
        if (info.isDir()) {
            // A link to a folder is not followed: it may lead back up.
            if (!info.isSymLink() && depth < kDeepestFolder)
                collectFonts(path, depth + 1, found);
            continue;
        }
        if (!QDir::match(kFontPatterns, name))
            continue;
        // The file is opened only to learn whether it is readable and, if not, the system's
        // reason; O_NONBLOCK keeps a FIFO with a font name from blocking the open.
        const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (file < 0) {
            found.problems << kUnreadableFile.arg(path, systemReason(errno));
            continue;
        }
        ::close(file);
        int faces = 0;
        // Only face 0 is parsed, just to check that the file is a font; the pattern is freed right
        // after.
        FcPattern *font = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(QFile::encodeName(path).constData()), 0,
                                          nullptr, &faces);
        if (!font) {
            found.problems << kNotAFont.arg(path);
            continue;
        }
        FcPatternDestroy(font);
        found.fonts << path;
    }
}

} // namespace

FontFolder fontsIn(const QString &folder)
{
    FontFolder found;
    collectFonts(folder, 0, found);
    return found;
}

QString useGivenFonts(const QStringList &givenFonts, const QString &runFolder)
{
    const QDir fonts(QDir(runFolder).filePath(QStringLiteral("fonts")));
    const QString files = fonts.filePath(QStringLiteral("files"));
    // Both the copies folder and the cache folder must exist before the configuration points
    // fontconfig at them.
    if (!QDir().mkpath(files) || !QDir().mkpath(fonts.filePath(QStringLiteral("cache"))))
        throw common::Failure(kCannotConfigure.arg(fonts.path()));
    int copied = 0;
    for (const QString &font : givenFonts) {
        // Numbered, so that two folders' files of the same name both count.
        const QString copy = QDir(files).filePath(QStringLiteral("%1-%2").arg(++copied).arg(QFileInfo(font).fileName()));
        if (!QFile::copy(font, copy))
            throw common::Failure(kCannotCopy.arg(font));
    }
    // A configuration that this process already inherited is included instead of the system one,
    // so its settings still apply.
    const QByteArray inherited = qgetenv("FONTCONFIG_FILE");
    const QString included = inherited.isEmpty() ? QString::fromLatin1(kSystemConfiguration)
                                                 : QFile::decodeName(inherited);
    const QString configuration = fonts.filePath(QStringLiteral("fonts.conf"));
    QFile file(configuration);
    // The paths are HTML-escaped so that a folder name containing & or < still makes valid XML.
    const QByteArray text = QString::fromLatin1(kConfiguration)
                                .arg(files.toHtmlEscaped(), fonts.filePath(QStringLiteral("cache")).toHtmlEscaped(),
                                     included.toHtmlEscaped())
                                .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
        throw common::Failure(kCannotConfigure.arg(configuration));
    ::setenv("FONTCONFIG_FILE", QFile::encodeName(configuration).constData(), 1);
    // The folder returned is runFolder/fonts, which holds the copies, the cache and fonts.conf.
    return fonts.path();
}

QString officeVersion(const QString &officeProgram)
{
    // Links are resolved, so bootstraprc and the registry are looked up beside the real program
    // rather than beside a link to it.
    const QString real = QFileInfo(officeProgram).canonicalFilePath();
    if (real.isEmpty())
        return QString();
    const QDir program = QFileInfo(real).absoluteDir();
    const QString product = QSettings(program.filePath(QStringLiteral("bootstraprc")), QSettings::IniFormat)
                                .value(QStringLiteral("Bootstrap/ProductKey"))
                                .toString()
                                .section(QLatin1Char(' '), 0, 0);
    // The full version stands in the installation's registry, a file of some megabytes that is
    // searched, mapped: only what comes before the version is read.
    const MappedFile registry(program.filePath(QStringLiteral("../share/registry/main.xcd")));
    // With no readable registry only the product name is returned; with no product name the result
    // is empty.
    if (product.isEmpty() || !registry.isRegular())
        return product;
    const QByteArray text = registry.bytes();
    const QByteArray property = "<prop oor:name=\"ooSetupVersionAboutBox\">";
    const qsizetype at = text.indexOf(property);
    if (at < 0)
        return product;
    // The value follows on the same line or the next.
    const qsizetype from = at + property.size();
    const qsizetype firstEnd = text.indexOf('\n', from);
    const qsizetype secondEnd = firstEnd < 0 ? -1 : text.indexOf('\n', firstEnd + 1);
    // The window runs from the end of the property tag to the end of the next line. If fewer than
    // two newlines follow, it runs to the end of the file.
    const QByteArray rest = text.mid(from, secondEnd < 0 ? -1 : secondEnd - from);
    const qsizetype start = rest.indexOf("<value>");
    const qsizetype end = rest.indexOf("</value>");
    // The number 7 is the length of "<value>"; the closing tag must come after the opening one.
    if (start >= 0 && end > start)
        return product + QLatin1Char(' ') + QString::fromUtf8(rest.mid(start + 7, end - start - 7)).trimmed();
    return product;
}

} // namespace convert
