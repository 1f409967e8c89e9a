/*
 * Finds the fonts a document carries inside itself and reads each font's names from its naming
 * table. carriedFonts opens the document through DocumentFile and takes one of three paths: base64
 * font data in a flat document, a Word package's embedded fonts found through fontTable.xml and
 * its relationships and unscrambled with their keys, or the package parts named by font-face-uri
 * elements in styles.xml and content.xml. Each font file then goes through FontFile, which walks
 * the table directory of a single font, or of each face of a collection, to its "name" table.
 * Faces without a PostScript name are left out.
 */
#include "convert/carried_fonts.h"

#include "convert/zip_archive.h"

#include <QHash>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

namespace convert {

namespace {

const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kXlinkNs = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kWordNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kRelationshipNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
// The naming table's entries that name a face: its family, its PostScript name, and the
// typographic family that groups more than four styles.
constexpr quint16 kFamilyName = 1;
constexpr quint16 kPostScriptName = 6;
constexpr quint16 kTypographicFamilyName = 16;

// Reads big-endian fields at byte offsets. Each read is bounds-checked and yields 0 when out of
// range, so a truncated or damaged font ends in empty names and not in a read past the end.
class FontFile
{
public:
    explicit FontFile(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    QList<FontNames> faces() const
    {
        QList<FontNames> faces;
        // A collection holds its face count at byte 8 and one 32-bit offset per face from byte 12.
        // At most 256 faces are read, and the loop also stops where the offset list runs past the
        // data. With two faces, the offsets are read at 12 and 16.
        if (m_bytes.startsWith("ttcf")) {
            const quint32 count = u32(8);
            for (quint32 i = 0; i < count && i < 256 && within(12 + 4 * i, 4); ++i)
                if (const FontNames names = face(u32(12 + 4 * i)); !names.postScriptName.isEmpty())
                    faces << names;
        } else if (const FontNames names = face(0); !names.postScriptName.isEmpty()) {
            faces << names;
        }
        return faces;
    }

private:
    bool within(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= m_bytes.size(); }
    quint16 u16(qint64 at) const { return within(at, 2) ? qFromBigEndian<quint16>(m_bytes.constData() + at) : 0; }
    quint32 u32(qint64 at) const { return within(at, 4) ? qFromBigEndian<quint32>(m_bytes.constData() + at) : 0; }

    // The face whose table directory starts at `at`.
    FontNames face(qint64 at) const
    {
        // The table count sits 4 bytes into the directory, and the 16-byte records follow a
        // 12-byte header. A record's tag is its first 4 bytes and its table offset is 8 bytes in,
        // so the third record starts at at+44.
        const quint16 tables = u16(at + 4);
        for (quint16 i = 0; i < tables; ++i) {
            const qint64 record = at + 12 + 16 * qint64(i);
            if (within(record, 16) && m_bytes.mid(record, 4) == "name")
                return namingTable(u32(record + 8));
        }
        return {};
    }

    FontNames namingTable(qint64 table) const
    {
        FontNames names;
        QString family;
        QString typographicFamily;
        // The naming table has its record count at +2, its string storage offset at +4, and
        // 12-byte records from +6. Each record holds the platform at 0, the name ID at 6, the
        // length at 8, and an offset at 10 counted from the storage.
        const quint16 count = u16(table + 2);
        const qint64 strings = table + u16(table + 4);
        for (quint16 i = 0; i < count; ++i) {
            const qint64 record = table + 6 + 12 * qint64(i);
            const quint16 platform = u16(record);
            const quint16 id = u16(record + 6);
            if (id != kFamilyName && id != kPostScriptName && id != kTypographicFamilyName)
                continue;
            const qint64 at = strings + u16(record + 10);
            const quint16 length = u16(record + 8);
            if (!within(at, length))
                continue;
            QString text;
            if (platform == 1) { // Macintosh, in its Roman encoding: ASCII is all a name needs
                text = QString::fromLatin1(m_bytes.constData() + at, length);
            } else {
                // Other platforms are read as big-endian UTF-16 units of two bytes each, and an
                // odd last byte is dropped: length 5 gives two units.
                for (qint64 c = at; c + 1 < at + length; c += 2)
                    text += QChar(u16(c));
            }
            text = text.trimmed();
            if (text.isEmpty())
                continue;
            // The first PostScript name and the first typographic family win. Family names are
            // gathered without duplicates, in table order.
            if (id == kPostScriptName && names.postScriptName.isEmpty())
                names.postScriptName = text;
            else if (id == kTypographicFamilyName && typographicFamily.isEmpty())
                typographicFamily = text;
            else if (id == kFamilyName && !names.families.contains(text))
                names.families << text;
        }
        // The typographic family goes first: families ["X Light"] with typographic family "X"
        // become ["X", "X Light"].
        if (!typographicFamily.isEmpty()) {
            names.families.removeAll(typographicFamily);
            names.families.prepend(typographicFamily);
        }
        return names;
    }

    const QByteArray m_bytes;
};

// The package's parts that font declarations name, before the body: only relative references,
// the only ones the office loads.
QStringList fontPartsNamed(const QByteArray &xml)
{
    QStringList parts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Reading stops at office:body, because only the declarations before it are wanted.
        if (reader.name() == QLatin1String("body") && reader.namespaceUri() == kOfficeNs)
            break;
        if (reader.name() != QLatin1String("font-face-uri"))
            continue;
        const QUrl href(reader.attributes().value(kXlinkNs, QStringLiteral("href")).toString());
        if (href.scheme().isEmpty() && !href.path().isEmpty())
            parts << QUrl(QStringLiteral("file:///")).resolved(href).path().mid(1);
    }
    return parts;
}

// The fonts written into a flat document's declarations.
QList<QByteArray> fontsInFlatDocument(const QByteArray &xml)
{
    QList<QByteArray> fonts;
    QXmlStreamReader reader(xml);
    bool inFontUri = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The flag is cleared at the closing tag, so that binary-data elsewhere is not taken for a
        // font.
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("font-face-uri"))
            inFontUri = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("body") && reader.namespaceUri() == kOfficeNs)
            break;
        // Only binary-data inside a font-face-uri is decoded from base64 as a font file.
        // readElementText reads up to its end tag.
        if (reader.name() == QLatin1String("font-face-uri"))
            inFontUri = true;
        else if (inFontUri && reader.name() == QLatin1String("binary-data"))
            fonts << QByteArray::fromBase64(reader.readElementText().toLatin1());
    }
    return fonts;
}

// A Word file's fonts, each with the first 32 bytes scrambled by its key: the bytes of the
// key's GUID, last first.
QList<QByteArray> fontsInWordFile(const DocumentFile &archive)
{
    // Maps each relationship Id to its Target, so that an embed element's r:id can be turned into
    // a part name.
    QHash<QString, QString> targets;
    QXmlStreamReader relationships(archive.part(QStringLiteral("word/_rels/fontTable.xml.rels")));
    while (!relationships.atEnd())
        if (relationships.readNext() == QXmlStreamReader::StartElement
            && relationships.name() == QLatin1String("Relationship")) {
            const QXmlStreamAttributes attributes = relationships.attributes();
            targets.insert(attributes.value(QStringLiteral("Id")).toString(),
                           attributes.value(QStringLiteral("Target")).toString());
        }
    QList<QByteArray> fonts;
    QXmlStreamReader table(archive.part(QStringLiteral("word/fontTable.xml")));
    while (!table.atEnd()) {
        if (table.readNext() != QXmlStreamReader::StartElement || !table.name().startsWith(QLatin1String("embed")))
            continue;
        const QXmlStreamAttributes attributes = table.attributes();
        const QString target = targets.value(attributes.value(kRelationshipNs, QStringLiteral("id")).toString());
        if (target.isEmpty())
            continue;
        // An absolute target is taken from the package root and a relative one from word/:
        // "fonts/font1.odttf" becomes "word/fonts/font1.odttf".
        QByteArray font = archive.part(target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("word/") + target);
        // The GUID text loses its braces and dashes, leaving 32 hex digits for 16 bytes. A key of
        // any other size leaves the font as it is.
        const QByteArray key = QByteArray::fromHex(
            attributes.value(kWordNs, QStringLiteral("fontKey")).toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-')).toLatin1());
        if (key.size() == 16)
            for (int i = 0; i < 32 && i < font.size(); ++i)
                font[i] = char(font[i] ^ key[15 - i % 16]);
        fonts << font;
    }
    return fonts;
}

} // namespace

QList<FontNames> fontNames(const QByteArray &font)
{
    return FontFile(font).faces();
}

QList<FontNames> carriedFonts(const QString &path)
{
    const DocumentFile archive(path);
    QList<QByteArray> files;
    if (!archive.isPackage()) {
        files = fontsInFlatDocument(archive.flat());
    } else if (archive.names().contains(QStringLiteral("word/fontTable.xml"))) {
        files = fontsInWordFile(archive);
    } else {
        QStringList parts = fontPartsNamed(archive.part(QStringLiteral("styles.xml")))
            + fontPartsNamed(archive.part(QStringLiteral("content.xml")));
        // A part named in both styles and content is read once.
        parts.removeDuplicates();
        for (const QString &part : parts)
            files << archive.part(part);
    }
    QList<FontNames> faces;
    for (const QByteArray &file : files)
        faces << fontNames(file);
    return faces;
}

} // namespace convert
