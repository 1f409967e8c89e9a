#include "convert/external_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace convert {

namespace {

const QString kNetworkRefused = QStringLiteral("%1: a link to the network was not followed: %2");
const QString kFileRefused = QStringLiteral("%1: a linked file outside the given files and folders was not read: %2");
const QString kDocumentOutside = QStringLiteral("It is a link to %1, outside the given files and folders, which the "
                                                "offices may not read; name that file itself to convert it.");

const QString kXlinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kOfficeNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
// Elements whose xlink:href the office does not fetch: hyperlinks and event handlers.
const QStringList kNotFetched{QStringLiteral("a"), QStringLiteral("event-listener")};

// A part of a document bigger than this is not read: a link scan is no reason to unpack a bomb.
constexpr qint64 kLargestPart = 64 * 1024 * 1024;

// The parts of a zip archive, read from its central directory; only stored and deflated parts.
// The file is mapped, not read: only the directory and the parts asked for are touched.
class ZipArchive
{
public:
    explicit ZipArchive(const QString &path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() >= (qint64(1) << 31))
            return;
        const uchar *mapped = m_file.map(0, m_file.size());
        if (!mapped)
            return;
        m_bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(m_file.size()));
        readDirectory();
    }
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isValid() const { return !m_entries.isEmpty(); }

    QStringList names() const
    {
        QStringList names;
        for (const Entry &entry : m_entries)
            names << entry.name;
        return names;
    }

    QByteArray part(const QString &name) const
    {
        for (const Entry &entry : m_entries)
            if (entry.name == name)
                return contents(entry);
        return QByteArray();
    }

private:
    struct Entry
    {
        QString name;
        quint16 method = 0;
        quint32 packedSize = 0;
        quint32 size = 0;
        quint32 headerOffset = 0;
    };

    quint16 u16(qint64 at) const { return qFromLittleEndian<quint16>(m_bytes.constData() + at); }
    quint32 u32(qint64 at) const { return qFromLittleEndian<quint32>(m_bytes.constData() + at); }
    bool within(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= m_bytes.size(); }

    void readDirectory()
    {
        constexpr qint64 kEndRecord = 22;
        qint64 end = m_bytes.size() - kEndRecord;
        const qint64 lowest = std::max<qint64>(0, end - 65535);
        while (end >= lowest && u32Safe(end) != 0x06054b50)
            --end;
        if (end < lowest)
            return;
        const quint16 count = u16(end + 10);
        qint64 at = u32(end + 16);
        for (int i = 0; i < count && within(at, 46) && u32(at) == 0x02014b50; ++i) {
            Entry entry;
            entry.method = u16(at + 10);
            entry.packedSize = u32(at + 20);
            entry.size = u32(at + 24);
            const quint16 nameLength = u16(at + 28);
            const qint64 skip = qint64(nameLength) + u16(at + 30) + u16(at + 32);
            entry.headerOffset = u32(at + 42);
            if (!within(at + 46, nameLength))
                return;
            entry.name = QString::fromUtf8(m_bytes.constData() + at + 46, nameLength);
            m_entries.append(entry);
            at += 46 + skip;
        }
    }

    quint32 u32Safe(qint64 at) const { return within(at, 4) ? u32(at) : 0; }

    QByteArray contents(const Entry &entry) const
    {
        const qint64 header = entry.headerOffset;
        if (!within(header, 30) || u32(header) != 0x04034b50 || entry.size > kLargestPart)
            return QByteArray();
        const qint64 data = header + 30 + u16(header + 26) + u16(header + 28);
        if (!within(data, entry.packedSize))
            return QByteArray();
        const QByteArray packed = QByteArray::fromRawData(m_bytes.constData() + data, entry.packedSize);
        if (entry.method == 0)
            return QByteArray(packed.constData(), packed.size());
        if (entry.method != 8)
            return QByteArray();
        QByteArray unpacked(qsizetype(entry.size), '\0');
        z_stream stream {};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return QByteArray();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
        stream.avail_in = uInt(packed.size());
        stream.next_out = reinterpret_cast<Bytef *>(unpacked.data());
        stream.avail_out = uInt(unpacked.size());
        const int result = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        return result == Z_STREAM_END ? unpacked.left(qsizetype(stream.total_out)) : QByteArray();
    }

    QFile m_file;
    QByteArray m_bytes; // the mapped file, valid while m_file is open
    QList<Entry> m_entries;
};

// The targets of an OpenDocument part: every xlink:href the office would fetch, and the
// topics of DDE links.
void collectOpenDocumentLinks(const QByteArray &xml, QStringList &links)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString href = attributes.value(kXlinkNamespace, QStringLiteral("href")).toString();
        if (!href.isEmpty() && !kNotFetched.contains(reader.name()) && !href.startsWith(QLatin1Char('#'))
            && !href.startsWith(QLatin1String("vnd.sun.star.script:")))
            links << href;
        const QString ddeTopic = attributes.value(kOfficeNamespace, QStringLiteral("dde-topic")).toString();
        if (!ddeTopic.isEmpty())
            links << ddeTopic;
    }
}

// A .docx: external relationships other than hyperlinks, and the files of INCLUDEPICTURE
// and INCLUDETEXT fields.
void collectWordLinks(const ZipArchive &archive, QStringList &links)
{
    static const QRegularExpression included(QStringLiteral("INCLUDE(?:PICTURE|TEXT)\\s+(?:\\\\\\S+\\s+)*\"?([^\"]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString &name : archive.names()) {
        if (name.endsWith(QLatin1String(".rels"))) {
            QXmlStreamReader reader(archive.part(name));
            while (!reader.atEnd()) {
                if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("Relationship"))
                    continue;
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.value(QStringLiteral("TargetMode")) == QLatin1String("External")
                    && !attributes.value(QStringLiteral("Type")).endsWith(QLatin1String("/hyperlink")))
                    links << attributes.value(QStringLiteral("Target")).toString();
            }
        } else if (name.startsWith(QLatin1String("word/")) && name.endsWith(QLatin1String(".xml"))) {
            QXmlStreamReader reader(archive.part(name));
            QString instruction;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.name() == QLatin1String("instrText"))
                    instruction += reader.readElementText();
                else if (reader.isStartElement() && reader.name() == QLatin1String("fldSimple"))
                    instruction += reader.attributes().value(QStringLiteral("http://schemas.openxmlformats.org/"
                                                                            "wordprocessingml/2006/main"),
                                                             QStringLiteral("instr"));
            }
            auto matches = included.globalMatch(instruction);
            while (matches.hasNext())
                links << matches.next().captured(1).trimmed();
        }
    }
}

// An OpenDocument package, whose relative links start inside it (a file beside it is "../name").
bool isPackage(const ZipArchive &archive)
{
    return archive.isValid() && archive.names().contains(QStringLiteral("content.xml"));
}

// The local file a link names, resolved as the office resolves it; empty for a link to
// the network. Links inside a package (its pictures) come back as a path inside it.
QString localTarget(const QString &link, const QString &documentPath, bool package)
{
    QString text = link;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QUrl url(text);
    if (url.scheme().size() > 1 && url.scheme() != QLatin1String("file"))
        return QString();
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    if (QDir::isAbsolutePath(text))
        return QDir::cleanPath(text);
    // Relative: from inside the package, or from the document's folder.
    const QString base = package ? documentPath : QFileInfo(documentPath).absolutePath();
    return QDir::cleanPath(base + QLatin1Char('/') + QUrl::fromPercentEncoding(text.toUtf8()));
}

bool isBeneath(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool beneathAnyRoot(const QString &path, const QStringList &roots)
{
    return std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) { return isBeneath(path, root); });
}

// The real path of a file that may not exist: its nearest existing folder's real path, and the rest.
QString realPath(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return real.isEmpty() ? path : QDir::cleanPath(real + rest);
}

} // namespace

QStringList externalLinks(const QString &documentPath)
{
    QStringList links;
    const ZipArchive archive(documentPath);
    if (!archive.isValid()) {
        QFile file(documentPath);
        if (file.size() <= kLargestPart && file.open(QIODevice::ReadOnly))
            collectOpenDocumentLinks(file.readAll(), links);
    } else if (isPackage(archive)) {
        const QString packageRoot = QFileInfo(documentPath).absoluteFilePath();
        for (const QString &part : {QStringLiteral("content.xml"), QStringLiteral("styles.xml")}) {
            QStringList partLinks;
            collectOpenDocumentLinks(archive.part(part), partLinks);
            for (const QString &link : partLinks)
                if (!isBeneath(localTarget(link, packageRoot, true), packageRoot))
                    links << link;
        }
    } else {
        collectWordLinks(archive, links);
    }
    links.removeDuplicates();
    return links;
}

QStringList readableRoots(const QStringList &inputs, const QString &outputFolder)
{
    QStringList roots;
    for (const QString &input : inputs) {
        const QFileInfo info(input);
        const QString real = info.canonicalFilePath();
        if (real.isEmpty())
            continue;
        roots << (QFileInfo(real).isDir() ? real : QFileInfo(real).absolutePath());
    }
    if (!outputFolder.isEmpty())
        roots << QFileInfo(outputFolder).canonicalFilePath();
    roots.removeAll(QString());
    roots.removeDuplicates();
    return roots;
}

QString documentOutsideRoots(const QString &documentPath, const QStringList &roots)
{
    const QString real = realPath(QFileInfo(documentPath).absoluteFilePath());
    return beneathAnyRoot(real, roots) ? QString() : kDocumentOutside.arg(real);
}

QStringList refusedLinks(const QString &documentPath, const QStringList &roots)
{
    QStringList warnings;
    const bool package = isPackage(ZipArchive(documentPath));
    const QString absolute = QFileInfo(documentPath).absoluteFilePath();
    for (const QString &link : externalLinks(documentPath)) {
        const QString target = localTarget(link, absolute, package);
        if (target.isEmpty()) {
            warnings << kNetworkRefused.arg(documentPath, link);
            continue;
        }
        if (!beneathAnyRoot(realPath(target), roots))
            warnings << kFileRefused.arg(documentPath, link);
    }
    return warnings;
}

} // namespace convert
