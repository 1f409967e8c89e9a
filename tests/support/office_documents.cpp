#include "office_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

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

namespace {

void appendLittle(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

QByteArray deflated(const QByteArray &contents)
{
    QByteArray packed(qsizetype(compressBound(uLong(contents.size()))) + 64, '\0');
    z_stream stream {};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(contents.constData()));
    stream.avail_in = uInt(contents.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = uInt(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return packed;
}

} // namespace

QByteArray zipOf(const QList<ZipPart> &parts)
{
    QByteArray zip;
    QByteArray directory;
    int listed = 0;
    for (const ZipPart &part : parts) {
        const QByteArray data = part.deflate ? deflated(part.contents) : part.contents;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(part.contents.constData()),
                                          uInt(part.contents.size())));
        const quint32 offset = quint32(zip.size());
        const QByteArray firstName = part.names.constFirst().toUtf8();
        appendLittle(zip, 0x04034b50, 4);
        appendLittle(zip, 20, 2);
        appendLittle(zip, 0, 2);
        appendLittle(zip, part.deflate ? 8 : 0, 2);
        appendLittle(zip, 0, 4);
        appendLittle(zip, crc, 4);
        appendLittle(zip, quint32(data.size()), 4);
        appendLittle(zip, quint32(part.contents.size()), 4);
        appendLittle(zip, quint32(firstName.size()), 2);
        appendLittle(zip, 0, 2);
        zip += firstName + data;
        for (const QString &name : part.names) {
            const QByteArray encoded = name.toUtf8();
            appendLittle(directory, 0x02014b50, 4);
            appendLittle(directory, 20, 2);
            appendLittle(directory, 20, 2);
            appendLittle(directory, 0, 2);
            appendLittle(directory, part.deflate ? 8 : 0, 2);
            appendLittle(directory, 0, 4);
            appendLittle(directory, crc, 4);
            appendLittle(directory, quint32(data.size()), 4);
            appendLittle(directory, quint32(part.contents.size()), 4);
            appendLittle(directory, quint32(encoded.size()), 2);
            appendLittle(directory, 0, 2);
            appendLittle(directory, 0, 2);
            appendLittle(directory, 0, 2);
            appendLittle(directory, 0, 2);
            appendLittle(directory, 0, 4);
            appendLittle(directory, offset, 4);
            directory += encoded;
            ++listed;
        }
    }
    const quint32 directoryOffset = quint32(zip.size());
    zip += directory;
    appendLittle(zip, 0x06054b50, 4);
    appendLittle(zip, 0, 4);
    appendLittle(zip, quint32(listed), 2);
    appendLittle(zip, quint32(listed), 2);
    appendLittle(zip, quint32(directory.size()), 4);
    appendLittle(zip, directoryOffset, 4);
    appendLittle(zip, 0, 2);
    return zip;
}


bool writePackage(const QString &path, const QMap<QString, QByteArray> &parts)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    for (auto part = parts.cbegin(); part != parts.cend(); ++part) {
        const QString file = folder.filePath(part.key());
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !writeFile(file, part.value()))
            return false;
    }
    const QString archive = folder.filePath(QStringLiteral(".package.zip"));
    QStringList rest = parts.keys();
    QProcess zip;
    zip.setWorkingDirectory(folder.path());
    if (rest.removeAll(QStringLiteral("mimetype")) > 0) {
        zip.start(QStringLiteral("zip"), {"-q", "-X", "-0", archive, "mimetype"});
        if (!zip.waitForFinished() || zip.exitCode() != 0)
            return false;
    }
    zip.start(QStringLiteral("zip"), QStringList{"-q", "-X", archive} + rest);
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    QFile::remove(path);
    return QFile::copy(archive, path);
}

namespace {

const QByteArray kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0")"
    R"( xmlns:dom="http://www.w3.org/2001/xml-events" xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:ooo="http://openoffice.org/2004/office")"
    R"( office:version="1.2")";

} // namespace

bool writeOdtWithBody(const QString &path, const QByteArray &bodyXml, const QMap<QString, QByteArray> &extraParts,
                      const QByteArray &scriptsXml)
{
    QByteArray manifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
)";
    for (const QString &name : extraParts.keys())
        manifest += R"( <manifest:file-entry manifest:full-path=")" + name.toUtf8()
            + R"(" manifest:media-type="text/xml"/>)" "\n";
    manifest += "</manifest:manifest>\n";
    QMap<QString, QByteArray> parts = extraParts;
    parts.insert(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text");
    parts.insert(QStringLiteral("META-INF/manifest.xml"), manifest);
    parts.insert(QStringLiteral("content.xml"),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" + kNamespaces + ">"
                     + scriptsXml + "<office:body><office:text>" + bodyXml
                     + "</office:text></office:body></office:document-content>\n");
    return writePackage(path, parts);
}

bool writeFodtWithBody(const QString &path, const QByteArray &bodyXml)
{
    return writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document" + kNamespaces
                               + " office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body>"
                                 "<office:text>"
                               + bodyXml + "</office:text></office:body></office:document>\n");
}

bool writeDocxLinkingImage(const QString &path, const QString &imageTarget)
{
    const QByteArray target = imageTarget.toHtmlEscaped().toUtf8();
    QMap<QString, QByteArray> parts;
    parts.insert(QStringLiteral("[Content_Types].xml"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    parts.insert(QStringLiteral("_rels/.rels"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    parts.insert(QStringLiteral("word/_rels/document.xml.rels"),
                 R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target=")"
                     + target + R"(" TargetMode="External"/><Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="http://example.invalid/" TargetMode="External"/></Relationships>)");
    parts.insert(QStringLiteral("word/document.xml"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body><w:p><w:r><w:t>Linked</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline><wp:extent cx="1828800" cy="1828800"/><wp:docPr id="1" name="Picture 1"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="x.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link="rId5"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="1828800"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>)");
    return writePackage(path, parts);
}

bool writePng(const QString &path, int width, int height)
{
    const auto bigEndian = [](quint32 value) {
        const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        const QByteArray typed = type + data;
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
        return bigEndian(quint32(data.size())) + typed + bigEndian(crc);
    };
    QByteArray rows;
    for (int y = 0; y < height; ++y)
        rows += '\0' + QByteArray(width * 3, char(0x80));
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress puts the length in front of zlib's stream.
    const QByteArray compressed = qCompress(rows).mid(4);
    return writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed)
                               + chunk("IEND", QByteArray()));
}

QStringList pdfImageSizes(const QString &pdfPath)
{
    QStringList sizes;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdfPath}).split('\n');
    for (const QString &line : lines.mid(2)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 4)
            sizes << fields.at(3) + QLatin1Char('x') + fields.at(4);
    }
    return sizes;
}

// An .odt whose open event runs a Basic macro that writes "ran" to the marker file.
bool writeMacroOdt(const QString &path, const QString &marker)
{
    const QByteArray module = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">
<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" script:language="StarBasic">Sub OnLoad
  Dim n As Integer
  n = FreeFile
  Open ")" + marker.toHtmlEscaped().toUtf8() + R"(" For Output As #n
  Print #n, "ran"
  Close #n
End Sub
</script:module>)";
    const QByteArray library = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false"><library:element library:name="Module1"/></library:library>)";
    const QByteArray libraries = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">
<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink"><library:library library:name="Standard" library:link="false"/></library:libraries>)";
    const QByteArray onOpen =
        R"(<office:scripts><office:event-listeners><script:event-listener script:language="ooo:script" )"
        R"(script:event-name="dom:load" xlink:type="simple" xlink:href="vnd.sun.star.script:Standard.Module1.OnLoad)"
        R"(?language=Basic&amp;location=document"/></office:event-listeners></office:scripts>)";
    return writeOdtWithBody(path, "<text:p>Macro document</text:p>",
                                      {{QStringLiteral("Basic/script-lc.xml"), libraries},
                                       {QStringLiteral("Basic/Standard/script-lb.xml"), library},
                                       {QStringLiteral("Basic/Standard/Module1.xml"), module}},
                                      onOpen);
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
