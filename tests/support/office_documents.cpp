/*
 * Builds office documents and small binary files for tests, and reads PDFs back through poppler's
 * command-line tools. ODF and .docx packages are assembled as a map of part name to bytes and
 * handed to writePackage, which writes them into a temporary folder and zips them with the
 * external zip program, storing mimetype first. writeOdtWithFonts and writeMacroOdt reach it
 * through writeOdtWithBody. zipOf instead lays out zip records byte by byte with zlib, so a test
 * can produce directories the zip program would not write. The pdf helpers each run a tool through
 * run and parse its standard output, giving an empty result, or -1, when the tool fails.
 */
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

// Manifest for writeOdt's package: the root entry carries the text document's media type, and
// content.xml is the only part listed, since writeOdt writes no styles.xml.
const char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
)";

// Already-escaped XML for one paragraph, appended as raw bytes fillerParagraphs times after each
// page heading to lengthen the page.
const char kFiller[] = "<text:p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis "
                       "nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis "
                       "aute irure dolor in reprehenderit in voluptate velit esse cillum dolore.</text:p>\n";

// Builds content.xml for writeOdt. Page 1 uses the Standard style and every later page uses the
// automatic Break style, whose fo:break-before starts a new page. For word "alpha" and pages 2,
// the headings read "alpha page 1" and "alpha page 2". With pages 0 or less, the body is empty.
QByteArray content(const QString &word, int pages, int fillerParagraphs)
{
    QByteArray body;
    for (int page = 1; page <= pages; ++page) {
        // The word is HTML-escaped so that characters such as < or & keep content.xml well formed.
        body += QStringLiteral("<text:p text:style-name=\"%1\">%2 page %3</text:p>\n")
                    .arg(page == 1 ? "Standard" : "Break", word.toHtmlEscaped())
                    .arg(page)
                    .toUtf8();
        for (int i = 0; i < fillerParagraphs; ++i)
            body += kFiller;
    }
    // The automatic style Break is declared here because every heading after the first refers to
    // it; the raw literal and body are joined as bytes.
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

// Truncates any old contents. True only when the open succeeds and every byte is written, so a
// short write counts as failure; the file closes when the QFile goes out of scope.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Waits up to 60 seconds and returns standard output decoded as UTF-8, or an empty string when the
// program cannot start, times out or exits non-zero. Standard error is never read.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Writes the three parts into a temporary folder, zips them in two zip runs and copies the archive
// to path. Any failed step returns false before path is touched; the folder and archive go away
// with parts.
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
    // Running zip inside the parts folder stores entries under relative names such as
    // META-INF/manifest.xml rather than absolute paths.
    zip.setWorkingDirectory(parts.path());
    const QString archive = parts.filePath("document.odt");
    // -0 stores mimetype without compression, and -X leaves out the extra file attributes zip
    // would otherwise add to its header.
    zip.start(QStringLiteral("zip"), {"-q", "-X", "-0", archive, "mimetype"});
    // This uses waitForFinished's 30-second default, not run's 60 seconds.
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    // The second run adds to the same archive, with -r recursing into META-INF; these entries get
    // zip's default compression.
    zip.start(QStringLiteral("zip"), {"-q", "-X", "-r", archive, "META-INF", "content.xml"});
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    // QFile::copy does not overwrite, so any old file at path is removed first; the same holds in
    // writePackage.
    QFile::remove(path);
    return QFile::copy(archive, path);
}

// Builds a three-page .odt beside path with a .whole suffix, reads it back, deletes it and writes
// its first half to path. Cutting at half keeps the leading local headers but drops the central
// directory records, which the zip format keeps at the end.
bool writeTruncatedOdt(const QString &path)
{
    const QString whole = path + QStringLiteral(".whole");
    if (!writeOdt(whole, QStringLiteral("truncated"), 3))
        return false;
    QFile file(whole);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Removing through the open QFile deletes the .whole file; its bytes are already in memory.
    file.remove();
    return writeFile(path, bytes.left(bytes.size() / 2));
}

namespace {

// Appends the low size bytes of value, least significant first, as zip fields are stored; value
// 0x04034b50 with size 4 appends 50 4b 03 04, and size 2 keeps only the low half.
void appendLittle(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// Raw deflate for zip's method 8: negative window bits make zlib write no zlib header or trailer.
// The buffer is compressBound plus 64 bytes, so one Z_FINISH call holds the whole output, which is
// then cut to total_out.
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

// Lays out a zip by hand. For each part, it writes one local header followed by its data, named by
// its first name. Then it writes one central directory entry per name, each pointing at that local
// header's offset, and ends with the end-of-directory record. Names {"a", "b"} give one local
// record and two directory entries sharing one offset, so listed counts directory entries, not
// parts. names must not be empty, as constFirst is called on it.
QByteArray zipOf(const QList<ZipPart> &parts)
{
    QByteArray zip;
    QByteArray directory;
    int listed = 0;
    for (const ZipPart &part : parts) {
        // The CRC and uncompressed size come from the original contents, while the compressed-size
        // field uses data, the bytes actually stored.
        const QByteArray data = part.deflate ? deflated(part.contents) : part.contents;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(part.contents.constData()),
                                          uInt(part.contents.size())));
        // The offset of this part's local header from the start of the zip, repeated in every
        // directory entry for the part.
        const quint32 offset = quint32(zip.size());
        const QByteArray firstName = part.names.constFirst().toUtf8();
        // Local header: signature, version needed 20, flags 0, method 8 (deflate) or 0 (stored),
        // zero time and date, CRC-32, compressed and uncompressed sizes, name length and an empty
        // extra field.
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
        // Duplicate names are kept, so the directory may list one name twice.
        for (const QString &name : part.names) {
            const QByteArray encoded = name.toUtf8();
            // Directory entry: signature, versions made by and needed, flags, method, time and
            // date, CRC and sizes as in the local header, name length, then zero extra length,
            // comment length, disk number and attributes, then the local header's offset.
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
    // The directory starts right after the last local record, and the end record stores that
    // start.
    const quint32 directoryOffset = quint32(zip.size());
    zip += directory;
    // End record: signature, disk numbers 0, entry counts on this disk and in total, directory
    // size, directory offset and an empty comment.
    appendLittle(zip, 0x06054b50, 4);
    appendLittle(zip, 0, 4);
    appendLittle(zip, quint32(listed), 2);
    appendLittle(zip, quint32(listed), 2);
    appendLittle(zip, quint32(directory.size()), 4);
    appendLittle(zip, directoryOffset, 4);
    appendLittle(zip, 0, 2);
    return zip;
}


// Writes each part under its key, a relative path, in a temporary folder, creating subfolders such
// as META-INF. It then zips the parts into .package.zip in the same folder and copies that archive
// to path. QMap keeps keys sorted, so rest is in key order.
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
    // The archive sits in the folder it zips but is never named in rest, so it is never added to
    // itself.
    const QString archive = folder.filePath(QStringLiteral(".package.zip"));
    QStringList rest = parts.keys();
    QProcess zip;
    zip.setWorkingDirectory(folder.path());
    // removeAll returns how many entries it took out. When mimetype was a part, it is zipped first
    // and stored, and the second run adds the rest. Without one, only the second run happens.
    if (rest.removeAll(QStringLiteral("mimetype")) > 0) {
        zip.start(QStringLiteral("zip"), {"-q", "-X", "-0", archive, "mimetype"});
        if (!zip.waitForFinished() || zip.exitCode() != 0)
            return false;
    }
    // No -r here: every key names a file, so each part is passed by its own relative path and
    // takes zip's default compression.
    zip.start(QStringLiteral("zip"), QStringList{"-q", "-X", archive} + rest);
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return false;
    QFile::remove(path);
    return QFile::copy(archive, path);
}

namespace {

// Namespace bindings and office:version shared by writeOdtWithBody's content.xml and
// writeFodtWithBody's root; the leading space lets the block follow the element name directly.
const QByteArray kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0")"
    R"( xmlns:dom="http://www.w3.org/2001/xml-events" xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:ooo="http://openoffice.org/2004/office")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
    R"( office:version="1.2")";

} // namespace

// Builds the manifest from fixed entries plus one entry per extra part, then adds mimetype,
// manifest and content.xml to the extra parts and packs them. scriptsXml goes before office:body;
// writeOdtWithFonts passes declarations and styles there. The inserts come after the copy, so an
// extra part under one of those three names is replaced.
bool writeOdtWithBody(const QString &path, const QByteArray &bodyXml, const QMap<QString, QByteArray> &extraParts,
                      const QByteArray &scriptsXml)
{
    QByteArray manifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
)";
    // Every extra part, fonts included, is listed with media type text/xml.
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

// styles.xml becomes an extra part, so it is listed in the manifest and overrides an extraParts
// entry of that name. An empty stylesXml adds nothing. beforeBody travels as writeOdtWithBody's
// scriptsXml.
bool writeOdtWithFonts(const QString &path, const QByteArray &beforeBody, const QByteArray &body,
                       const QByteArray &stylesXml, const QMap<QString, QByteArray> &extraParts)
{
    QMap<QString, QByteArray> parts = extraParts;
    if (!stylesXml.isEmpty())
        parts.insert(QStringLiteral("styles.xml"), stylesXml);
    return writeOdtWithBody(path, body, parts, beforeBody);
}

// Reads fontFile, sets fsType in its OS/2 table when given, appends a new name table and repoints
// the directory's name record at it. The old name table's bytes stay in the file, unreferenced.
// Returns empty when the file cannot be read or has no name record.
QByteArray renamedFont(const QString &fontFile, const QString &family, const QString &postScriptName,
                       std::optional<quint16> embeddingRights)
{
    QFile file(fontFile);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray font = file.readAll();
    // Big-endian helpers, as TrueType stores numbers most significant byte first; put32 writes
    // 0x1234 as 00 00 12 34.
    const auto u16 = [&](qsizetype at) { return quint16((uchar(font[at]) << 8) | uchar(font[at + 1])); };
    const auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            font[at + i] = char(value >> (24 - 8 * i));
    };
    const auto be16 = [](quint16 value) {
        const char bytes[] = {char(value >> 8), char(value & 0xff)};
        return QByteArray(bytes, 2);
    };
    // A new naming table (Windows, Unicode, US English) at the end of the file, in place of
    // the old one: family, style, full name, PostScript name, typographic family.
    const QList<QPair<quint16, QString>> names{{1, family}, {2, QStringLiteral("Regular")},
                                               {4, family}, {6, postScriptName}, {16, family}};
    QByteArray records;
    QByteArray strings;
    // Each string becomes UTF-16BE, one code unit per QChar. Its 12-byte record holds platform 3,
    // encoding 1, language 0x409, name id, byte length and offset into the string area. For family
    // "Test", the family record has length 8 and offset 0, and the "Regular" record has length 14
    // and offset 8.
    for (const auto &[id, text] : names) {
        QByteArray utf16;
        for (const QChar c : text)
            utf16 += be16(c.unicode());
        records += be16(3) + be16(1) + be16(0x409) + be16(id) + be16(quint16(utf16.size()))
            + be16(quint16(strings.size()));
        strings += utf16;
    }
    // Header: format 0, record count, and the string area's offset from the table start, 6 plus 12
    // per record; five records give 6 + 60 = 66.
    const QByteArray table = be16(0) + be16(quint16(names.size())) + be16(quint16(6 + records.size())) + records
        + strings;
    // numTables is the 16-bit count at offset 4; table records start at 12 and are 16 bytes each:
    // tag, checksum, offset, length.
    const quint16 tables = u16(4);
    // Only runs when embeddingRights is given. The OS/2 table's offset is read from bytes 8 to 11
    // of its record, and fsType is the 16-bit field at offset 8 of that table.
    for (int i = 0; embeddingRights && i < tables; ++i) {
        const qsizetype record = 12 + 16 * i;
        if (font.mid(record, 4) != "OS/2")
            continue;
        const qsizetype table = qsizetype((uchar(font[record + 8]) << 24) | (uchar(font[record + 9]) << 16)
                                          | (uchar(font[record + 10]) << 8) | uchar(font[record + 11]));
        font[table + 8] = char(*embeddingRights >> 8);
        font[table + 9] = char(*embeddingRights & 0xff);
    }
    // At the name record, the file is padded to a 4-byte boundary, then the record's offset and
    // length are set and the table appended. A 1001-byte font gets three zero bytes, so the table
    // starts at 1004.
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * i;
        if (font.mid(record, 4) != "name")
            continue;
        while (font.size() % 4)
            font += '\0';
        put32(record + 8, quint32(font.size()));
        put32(record + 12, quint32(table.size()));
        font += table;
        return font;
    }
    return QByteArray();
}

// Skips pdffonts' two header lines, trims each name column and drops everything up to the first
// '+', so "XYZABC+Sans" gives "Sans". A name without '+' stays whole, as indexOf returns -1 and
// mid(0) keeps it all.
QStringList pdfFonts(const QString &pdfPath)
{
    QStringList fonts;
    const QStringList lines = run(QStringLiteral("pdffonts"), {pdfPath}).split(QLatin1Char('\n'));
    // The name takes the first 36 columns, and may hold spaces.
    for (const QString &line : lines.mid(2)) {
        const QString name = line.left(36).trimmed();
        if (!name.isEmpty())
            fonts << name.mid(name.indexOf(QLatin1Char('+')) + 1);
    }
    return fonts;
}

// Assembles a minimal .docx: content types, package and document relationships, and a theme whose
// font scheme holds majorFont and minorFont. Styles send default runs to the minor theme font and
// Heading1 to the major one. The document places bodyXml before a fixed section. Font names are
// escaped for their attributes; bodyXml goes in as it is.
bool writeDocxInThemeFonts(const QString &path, const QString &minorFont, const QString &majorFont,
                           const QByteArray &bodyXml, const QByteArray &carriedFont)
{
    const QByteArray word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    QMap<QString, QByteArray> parts;
    parts.insert(QStringLiteral("[Content_Types].xml"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/></Types>)");
    parts.insert(QStringLiteral("_rels/.rels"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    parts.insert(QStringLiteral("word/_rels/document.xml.rels"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/></Relationships>)");
    parts.insert(QStringLiteral("word/theme/theme1.xml"),
                 R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme"><a:themeElements><a:clrScheme name="Office"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="4472C4"/></a:accent1><a:accent2><a:srgbClr val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3><a:accent4><a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="5B9BD5"/></a:accent5><a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="Office"><a:majorFont><a:latin typeface=")"
                     + majorFont.toHtmlEscaped().toUtf8()
                     + R"("/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface=")"
                     + minorFont.toHtmlEscaped().toUtf8()
                     + R"("/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="Office"><a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="12700"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="19050"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>)");
    parts.insert(QStringLiteral("word/styles.xml"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w=")" + word + R"("><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/><w:sz w:val="22"/><w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:rPr><w:rFonts w:asciiTheme="majorHAnsi" w:hAnsiTheme="majorHAnsi"/><w:sz w:val="32"/></w:rPr></w:style></w:styles>)");
    parts.insert(QStringLiteral("word/document.xml"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w=")" + word + R"("><w:body>)" + bodyXml + R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)");
    // A carried font needs four things to agree: the masked font part, and fontTable.xml naming it
    // under minorFont with a fontKey. The document's relationships need rId3 for the font table,
    // and the content types need entries for .odttf and fontTable.xml. The replace calls edit
    // parts inserted above, so they must run after those inserts.
    if (!carriedFont.isEmpty()) {
        // Word's obfuscation: the first 32 bytes XORed with the key's bytes, last first.
        const QByteArray key = QByteArray::fromHex("0A1B2C3D4E5F60718293A4B5C6D7E8F9");
        QByteArray font = carriedFont;
        // Index i uses key byte 15 - i % 16, so bytes 0 and 16 share the key's last byte; a font
        // under 32 bytes is masked up to its length. The fontKey written below is built from the
        // same key, so the two change together.
        for (int i = 0; i < 32 && i < font.size(); ++i)
            font[i] = char(font[i] ^ key[15 - i % 16]);
        parts.insert(QStringLiteral("word/fonts/font1.odttf"), font);
        parts.insert(QStringLiteral("word/fontTable.xml"),
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:fonts xmlns:w=")" + word + R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:font w:name=")"
                         + minorFont.toHtmlEscaped().toUtf8()
                         + R"("><w:embedRegular r:id="rId1" w:fontKey="{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"/></w:font></w:fonts>)");
        parts.insert(QStringLiteral("word/_rels/fontTable.xml.rels"), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/font" Target="fonts/font1.odttf"/></Relationships>)");
        parts[QStringLiteral("word/_rels/document.xml.rels")].replace(
            "</Relationships>", R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable" Target="fontTable.xml"/></Relationships>)");
        parts[QStringLiteral("[Content_Types].xml")].replace(
            "</Types>", R"(<Default Extension="odttf" ContentType="application/vnd.openxmlformats-officedocument.obfuscatedFont"/><Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/></Types>)");
    }
    return writePackage(path, parts);
}

// One flat XML file with office:document as root and the mimetype as an attribute. beforeBody goes
// between the root's start and office:body; nothing is packaged or escaped.
bool writeFodtWithBody(const QString &path, const QByteArray &bodyXml, const QByteArray &beforeBody)
{
    return writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document" + kNamespaces
                               + " office:mimetype=\"application/vnd.oasis.opendocument.text\">" + beforeBody
                               + "<office:body><office:text>"
                               + bodyXml + "</office:text></office:body></office:document>\n");
}

// The only picture refers by r:link to rId5, an external image relationship to imageTarget, so the
// package holds no image part. rId6, an external hyperlink, is listed but not referenced from
// document.xml.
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

// Writes a width by height PNG with zlib alone: 8-bit RGB, every channel 0x80. Each chunk is
// length, type, data and a CRC-32 over type and data. The IHDR bytes after the size give bit depth
// 8, colour type 2 (truecolour), then compression, filter and interlace 0.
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
    // Each scanline is filter byte 0 (none) plus 3 bytes per pixel, so a 2 by 1 image is 7 bytes:
    // 00 80 80 80 80 80 80.
    for (int y = 0; y < height; ++y)
        rows += '\0' + QByteArray(width * 3, char(0x80));
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress puts the length in front of zlib's stream.
    const QByteArray compressed = qCompress(rows).mid(4);
    return writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed)
                               + chunk("IEND", QByteArray()));
}

// Skips pdfimages' two header lines, collapses runs of spaces with simplified, and joins fields 3
// and 4, the width and height columns, as "WxH". Lines of five fields or fewer, such as the empty
// last one, are skipped.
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
    // The module's source is the text of script:module. marker is escaped for XML only, and once
    // parsed its text sits inside a double-quoted Basic string.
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
    // script-lb.xml declares library Standard holding Module1, and script-lc.xml lists Standard as
    // embedded, not linked. The href below names Standard.Module1.OnLoad, so these names must
    // match.
    const QByteArray library = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false"><library:element library:name="Module1"/></library:library>)";
    const QByteArray libraries = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">
<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink"><library:library library:name="Standard" library:link="false"/></library:libraries>)";
    // Goes before office:body as scriptsXml; dom:load is the open event, and &amp; is the escaped
    // & in the script URL's query.
    const QByteArray onOpen =
        R"(<office:scripts><office:event-listeners><script:event-listener script:language="ooo:script" )"
        R"(script:event-name="dom:load" xlink:type="simple" xlink:href="vnd.sun.star.script:Standard.Module1.OnLoad)"
        R"(?language=Basic&amp;location=document"/></office:event-listeners></office:scripts>)";
    // The three Basic parts become extra parts, so the manifest lists each with media type
    // text/xml.
    return writeOdtWithBody(path, "<text:p>Macro document</text:p>",
                                      {{QStringLiteral("Basic/script-lc.xml"), libraries},
                                       {QStringLiteral("Basic/Standard/script-lb.xml"), library},
                                       {QStringLiteral("Basic/Standard/Module1.xml"), module}},
                                      onOpen);
}

// The multiline option lets ^ match the "Pages:" line anywhere in pdfinfo's output; -1 when
// pdfinfo fails or prints no such line. The static expression is compiled once.
int pdfPageCount(const QString &pdfPath)
{
    static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pages.match(run(QStringLiteral("pdfinfo"), {pdfPath}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// -enc UTF-8 matches run's UTF-8 decoding, and the "-" output path sends the text to standard
// output for run to collect.
QString pdfText(const QString &pdfPath, const QStringList &options)
{
    return run(QStringLiteral("pdftotext"),
               options + QStringList{QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")});
}

// Options go before the path, as in pdfText; returns pdfinfo's raw output, empty when it fails.
QString pdfInfo(const QString &pdfPath, const QStringList &options)
{
    return run(QStringLiteral("pdfinfo"), options + QStringList{pdfPath});
}

} // namespace testdocs
