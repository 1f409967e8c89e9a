#include "office_documents.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace testdocs {

namespace {

const char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
)";

const char kFiller[] = "<text:p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis "
                       "nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis "
                       "aute irure dolor in reprehenderit in voluptate velit esse cillum dolore.</text:p>\n";

QByteArray content(const QString &word, int pages, int fillerParagraphs)
{
    QByteArray body;
    for (int page = 1; page <= pages; ++page) {
        body += QStringLiteral("<text:p text:style-name=\"%1\">%2 page %3</text:p>\n")
                    .arg(page == 1 ? "Standard" : "Break", word.toHtmlEscaped())
                    .arg(page)
                    .toUtf8();
        for (int i = 0; i < fillerParagraphs; ++i)
            body += kFiller;
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph">
   <style:paragraph-properties fo:break-before="page"/>
  </style:style>
 </office:automatic-styles>
 <office:body><office:text>
)" + body + R"(</office:text></office:body>
</office:document-content>
)";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

bool writeOdt(const QString &path, const QString &word, int pages, int fillerParagraphs)
{
    QTemporaryDir parts;
    if (!parts.isValid() || !QDir(parts.path()).mkdir(QStringLiteral("META-INF"))
        || !writeFile(parts.filePath("mimetype"), "application/vnd.oasis.opendocument.text")
        || !writeFile(parts.filePath("META-INF/manifest.xml"), kManifest)
        || !writeFile(parts.filePath("content.xml"), content(word, pages, fillerParagraphs)))
        return false;
    // The package wants "mimetype" first and uncompressed.
    QProcess zip;
    zip.setWorkingDirectory(parts.path());
    const QString archive = parts.filePath("document.odt");
    zip.start(QStringLiteral("zip"), {"-q", "-X", "-0", archive, "mimetype"});
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    zip.start(QStringLiteral("zip"), {"-q", "-X", "-r", archive, "META-INF", "content.xml"});
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    QFile::remove(path);
    return QFile::copy(archive, path);
}

bool writeTruncatedOdt(const QString &path)
{
    const QString whole = path + QStringLiteral(".whole");
    if (!writeOdt(whole, QStringLiteral("truncated"), 3))
        return false;
    QFile file(whole);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.remove();
    return writeFile(path, bytes.left(bytes.size() / 2));
}

int pdfPageCount(const QString &pdfPath)
{
    static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pages.match(run(QStringLiteral("pdfinfo"), {pdfPath}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString pdfText(const QString &pdfPath, const QStringList &options)
{
    return run(QStringLiteral("pdftotext"),
               options + QStringList{QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")});
}

QString pdfInfo(const QString &pdfPath, const QStringList &options)
{
    return run(QStringLiteral("pdfinfo"), options + QStringList{pdfPath});
}

} // namespace testdocs
