#include "convert/external_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace convert {

namespace {

const QString kNetworkRefused = QStringLiteral("%1: a link to the network was not followed: %2");
const QString kFileRefused = QStringLiteral("%1: a linked file outside the given files and folders was not read: %2");
const QString kNotAllExamined = QStringLiteral(
    "%1: links not all examined (the document is too large or too deep, or of a kind whose links are not read "
    "here); the office still read no file outside the given files and folders");
const QString kDocumentOutside = QStringLiteral("It is a link to %1, outside the given files and folders, which the "
                                                "offices may not read; name that file itself to convert it.");

const QString kXlinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kOfficeNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
// Elements whose xlink:href the office does not fetch: hyperlinks and event handlers.
const QStringList kNotFetched{QStringLiteral("a"), QStringLiteral("event-listener")};
// SVG elements whose plain href (SVG 2) is fetched.
const QStringList kSvgFetching{QStringLiteral("image"), QStringLiteral("use"), QStringLiteral("feImage")};

// How much of a file is looked at to tell what it is.
constexpr qint64 kSniffedBytes = 4096;
constexpr qint64 kInflateChunk = 1 << 20;

// A regular file mapped into memory; opened without waiting (a named pipe or a device is
// refused, not opened for reading).
class MappedFile
{
public:
    explicit MappedFile(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            m_regular = true;
            m_size = info.st_size;
            if (m_size > 0) {
                void *mapped = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, fd, 0);
                if (mapped != MAP_FAILED)
                    m_data = static_cast<const char *>(mapped);
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<char *>(m_data), size_t(m_size));
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool isRegular() const { return m_regular; }
    qint64 size() const { return m_size; }
    // The bytes, valid while this object lives; empty for an empty or unmapped file.
    QByteArray bytes() const { return m_data ? QByteArray::fromRawData(m_data, qsizetype(m_size)) : QByteArray(); }

private:
    bool m_regular = false;
    qint64 m_size = 0;
    const char *m_data = nullptr;
};

// What one document's scan may still do; shared by everything the document leads to.
struct Budget
{
    ScanLimits limits;
    QDeadlineTimer deadline;
    qint64 unpacked = 0;
    bool complete = true;

    // Whether the scan must stop here; what it did not read makes it incomplete.
    bool exhausted()
    {
        if (deadline.hasExpired() || unpacked >= limits.unpackedBytes)
            complete = false;
        return deadline.hasExpired() || unpacked >= limits.unpackedBytes;
    }
};

// The parts of a zip archive, read from its central directory; only stored and deflated parts.
class ZipArchive
{
public:
    struct Entry
    {
        QString name;
        quint16 method = 0;
        quint32 packedSize = 0;
        quint32 size = 0;
        quint32 headerOffset = 0;
    };

    ZipArchive(const QByteArray &bytes, Budget &budget)
        : m_bytes(bytes)
    {
        readDirectory(budget);
    }

    bool isValid() const { return !m_entries.isEmpty(); }
    const QList<Entry> &entries() const { return m_entries; }
    bool contains(const QString &name) const
    {
        return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) { return entry.name == name; });
    }

    // The unpacked part; nothing when it is damaged, of an unknown method, or over the budget.
    QByteArray contents(const Entry &entry, Budget &budget) const
    {
        const qint64 header = entry.headerOffset;
        if (!within(header, 30) || u32(header) != 0x04034b50)
            return QByteArray();
        const qint64 data = header + 30 + u16(header + 26) + u16(header + 28);
        if (!within(data, entry.packedSize))
            return QByteArray();
        const qint64 allowed = std::min(budget.limits.largestPart, budget.limits.unpackedBytes - budget.unpacked);
        if (entry.method == 0) {
            if (entry.packedSize > allowed) {
                budget.complete = false;
                return QByteArray();
            }
            budget.unpacked += entry.packedSize;
            return QByteArray(m_bytes.constData() + data, entry.packedSize);
        }
        if (entry.method != 8) {
            budget.complete = false;
            return QByteArray();
        }
        return inflated(m_bytes.constData() + data, entry.packedSize, allowed, budget);
    }

private:
    quint16 u16(qint64 at) const { return qFromLittleEndian<quint16>(m_bytes.constData() + at); }
    quint32 u32(qint64 at) const { return qFromLittleEndian<quint32>(m_bytes.constData() + at); }
    bool within(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= m_bytes.size(); }
    quint32 u32Safe(qint64 at) const { return within(at, 4) ? u32(at) : 0; }

    void readDirectory(Budget &budget)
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
            if (i >= budget.limits.entries) {
                budget.complete = false;
                return;
            }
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

    // Inflates in steps, so that neither the budget nor the deadline is overrun by much
    // whatever the directory claims of the size.
    static QByteArray inflated(const char *packed, quint32 packedSize, qint64 allowed, Budget &budget)
    {
        z_stream stream {};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return QByteArray();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed));
        stream.avail_in = uInt(packedSize);
        QByteArray unpacked;
        int result = Z_OK;
        while (result == Z_OK) {
            const qint64 had = unpacked.size();
            if (had >= allowed || budget.deadline.hasExpired()) {
                budget.complete = false;
                inflateEnd(&stream);
                return QByteArray();
            }
            const qint64 step = std::min(kInflateChunk, allowed - had);
            unpacked.resize(qsizetype(had + step));
            stream.next_out = reinterpret_cast<Bytef *>(unpacked.data() + had);
            stream.avail_out = uInt(step);
            result = inflate(&stream, Z_NO_FLUSH);
            unpacked.resize(qsizetype(had + step - stream.avail_out));
            if (result == Z_BUF_ERROR && stream.avail_in > 0)
                result = Z_OK;
        }
        inflateEnd(&stream);
        budget.unpacked += unpacked.size();
        return result == Z_STREAM_END ? unpacked : QByteArray();
    }

    const QByteArray m_bytes;
    QList<Entry> m_entries;
};

// A link found, and where a relative one starts from.
struct Link
{
    QString target;
    QString base;
};

// The targets of an OpenDocument or SVG part: every xlink:href the office would fetch (and
// the plain href of SVG pictures), and the topics of DDE links.
QStringList xmlLinks(const QByteArray &xml)
{
    QStringList links;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        QString href = attributes.value(kXlinkNamespace, QStringLiteral("href")).toString();
        if (href.isEmpty() && kSvgFetching.contains(reader.name()))
            href = attributes.value(QString(), QStringLiteral("href")).toString();
        if (!href.isEmpty() && !kNotFetched.contains(reader.name()) && !href.startsWith(QLatin1Char('#'))
            && !href.startsWith(QLatin1String("vnd.sun.star.script:")) && !href.startsWith(QLatin1String("data:")))
            links << href;
        const QString ddeTopic = attributes.value(kOfficeNamespace, QStringLiteral("dde-topic")).toString();
        if (!ddeTopic.isEmpty())
            links << ddeTopic;
    }
    return links;
}

// The files of INCLUDEPICTURE and INCLUDETEXT fields in a field instruction text.
QStringList includedFiles(const QString &instructions)
{
    static const QRegularExpression included(
        QStringLiteral("INCLUDE(?:PICTURE|TEXT)\\s+(?:\\\\\\S+\\s+)*\"?([^\"}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    auto matches = included.globalMatch(instructions);
    while (matches.hasNext())
        links << matches.next().captured(1).trimmed();
    return links;
}

// An RTF file: included files; its escaped backslashes are a path's own.
QStringList rtfLinks(const QByteArray &rtf)
{
    QString text = QString::fromLatin1(rtf);
    text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return includedFiles(text);
}

// An HTML file: what its pictures, frames, objects and style sheets load; not its hyperlinks.
QStringList htmlLinks(const QByteArray &html)
{
    static const QRegularExpression fetching(
        QStringLiteral("<(?:img|image|frame|iframe|embed|object|link|input|body|table|td|th|tr|script|audio|video|"
                       "source)\\b[^>]*?\\b(?:src|href|data|background)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    auto matches = fetching.globalMatch(QString::fromUtf8(html));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString target = match.captured(1) + match.captured(2) + match.captured(3);
        if (!target.isEmpty() && !target.startsWith(QLatin1Char('#')) && !target.startsWith(QLatin1String("data:")))
            links << target;
    }
    return links;
}

// OOXML: external relationships other than hyperlinks, and included files of the fields.
QStringList wordLinks(const QString &name, const QByteArray &part)
{
    QStringList links;
    QXmlStreamReader reader(part);
    if (name.endsWith(QLatin1String(".rels"))) {
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.value(QStringLiteral("TargetMode")) == QLatin1String("External")
                && !attributes.value(QStringLiteral("Type")).endsWith(QLatin1String("/hyperlink")))
                links << attributes.value(QStringLiteral("Target")).toString();
        }
        return links;
    }
    QString instruction;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("instrText"))
            instruction += reader.readElementText() + QLatin1Char(' ');
        else if (reader.isStartElement() && reader.name() == QLatin1String("fldSimple"))
            instruction += reader.attributes()
                               .value(QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main"),
                                      QStringLiteral("instr"))
                               .toString()
                + QLatin1Char(' ');
    }
    return includedFiles(instruction);
}

bool isBeneath(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The local file a link names, resolved from base as the office resolves it; empty for a
// link to the network.
QString localTarget(const QString &link, const QString &base)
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
    return QDir::cleanPath(base + QLatin1Char('/') + QUrl::fromPercentEncoding(text.toUtf8()));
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

// The start of the text of a file, without a byte order mark or leading blanks, in lower case.
QByteArray sniffed(const QByteArray &bytes)
{
    QByteArray head = bytes.left(kSniffedBytes);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    return head.trimmed().toLower();
}

class Scanner
{
public:
    // followable: the folders whose linked pictures are read in turn (what the office may read);
    // none: every linked picture.
    Scanner(const ScanLimits &limits, QDeadlineTimer deadline, std::optional<QStringList> followable = std::nullopt)
        : m_followable(std::move(followable))
    {
        m_budget.limits = limits;
        m_budget.deadline = deadline;
    }

    LinkScan scanDocument(const QString &path)
    {
        const MappedFile file(path);
        if (!file.isRegular()) {
            m_budget.complete = false;
            return result();
        }
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (file.size() > m_budget.limits.largestPart && !file.bytes().startsWith("PK")) {
            m_budget.complete = false;
            return result();
        }
        scanContent(file.bytes(), absolute, QFileInfo(absolute).absolutePath(), 0);
        return result();
    }

    // Every link found, with where a relative one starts from.
    const QList<Link> &links() const { return m_links; }

private:
    LinkScan result()
    {
        LinkScan scan;
        for (const Link &link : m_links)
            if (!scan.links.contains(link.target))
                scan.links << link.target;
        scan.complete = m_budget.complete;
        return scan;
    }

    void add(const QStringList &targets, const QString &base, const QString &inside, int depth)
    {
        for (const QString &target : targets) {
            const QString local = localTarget(target, base);
            // A package's own pictures and objects are read from the package.
            if (!inside.isEmpty() && !local.isEmpty() && isBeneath(local, inside))
                continue;
            m_links.append({target, base});
            if (!local.isEmpty())
                followLinkedPicture(local, depth);
        }
    }

    // A picture the document links to may link further (an SVG file's images): what the
    // office reads through it is read here too.
    void followLinkedPicture(const QString &path, int depth)
    {
        if (depth + 1 > m_budget.limits.nesting || m_followed.contains(path) || m_budget.exhausted())
            return;
        // What the office may not read, it cannot follow further; nor is it opened here.
        if (m_followable && !beneathAny(realPath(path), *m_followable))
            return;
        m_followed.insert(path);
        const MappedFile file(path);
        if (!file.isRegular() || file.size() > m_budget.limits.largestPart)
            return;
        const QByteArray head = sniffed(file.bytes());
        if (head.startsWith("<") && head.contains("<svg"))
            add(xmlLinks(file.bytes()), QFileInfo(path).absolutePath(), QString(), depth + 1);
    }

    // A document or a part of one, told by its content, not its name: base is where its
    // relative links start.
    void scanContent(const QByteArray &bytes, const QString &path, const QString &base, int depth)
    {
        if (m_budget.exhausted())
            return;
        if (bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06")) {
            scanPackage(bytes, path, depth);
            return;
        }
        const QByteArray head = sniffed(bytes);
        if (head.isEmpty())
            return;
        if (head.startsWith("{\\rtf")) {
            add(rtfLinks(bytes), base, QString(), depth);
        } else if (head.startsWith("<") && (head.contains("<html") || head.contains("<!doctype html")
                                            || head.contains("<body") || head.contains("<img"))) {
            add(htmlLinks(bytes), base, QString(), depth);
        } else if (head.startsWith("<") && (head.contains("office:document") || head.contains("<svg"))) {
            add(xmlLinks(bytes), base, QString(), depth);
        } else if (head.startsWith("<") || head.startsWith("\xD0\xCF\x11\xE0")) {
            // Other XML formats and binary documents the office reads: not examined here.
            m_budget.complete = false;
        }
        // Anything else the office shows as plain text, which fetches nothing.
    }

    // A zip: an OpenDocument package, OOXML, or a package of either kind embedded in one.
    void scanPackage(const QByteArray &bytes, const QString &path, int depth)
    {
        if (depth > m_budget.limits.nesting) {
            m_budget.complete = false;
            return;
        }
        const ZipArchive archive(bytes, m_budget);
        if (!archive.isValid())
            return;
        const bool openDocument =
            archive.contains(QStringLiteral("content.xml")) || archive.contains(QStringLiteral("mimetype"));
        const bool word = archive.contains(QStringLiteral("[Content_Types].xml"));
        if (!openDocument && !word) {
            m_budget.complete = false;
            return;
        }
        // Every entry is read once however often the directory lists it.
        QSet<quint32> read;
        for (const ZipArchive::Entry &entry : archive.entries()) {
            if (m_budget.exhausted())
                return;
            if (entry.name.endsWith(QLatin1Char('/')) || read.contains(entry.headerOffset))
                continue;
            read.insert(entry.headerOffset);
            if (!worthReading(entry.name, openDocument))
                continue;
            const QByteArray part = archive.contents(entry, m_budget);
            if (part.isEmpty())
                continue;
            if (part.startsWith("PK\x03\x04")) {
                // An embedded package: its relative links stay inside it.
                scanPackage(part, path + QLatin1Char('/') + entry.name, depth + 1);
                continue;
            }
            // OpenDocument resolves a relative link from inside the package (a file beside it
            // is "../name"), OOXML's external targets from the document's folder.
            if (openDocument)
                add(xmlLinks(part), QFileInfo(path + QLatin1Char('/') + entry.name).absolutePath(), path, depth);
            else
                add(wordLinks(entry.name, part), QFileInfo(path).absolutePath(), QString(), depth);
        }
    }

    // The parts the office follows links from: every XML part and picture that may be SVG,
    // and embedded packages; not the pictures of other kinds, which link nowhere.
    static bool worthReading(const QString &name, bool openDocument)
    {
        static const QStringList kNeverLinking{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                               QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".tif"),
                                               QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".ttf"),
                                               QStringLiteral(".otf"), QStringLiteral(".odttf"), QStringLiteral(".bin"),
                                               QStringLiteral(".emf"), QStringLiteral(".wmf")};
        if (openDocument && name == QLatin1String("mimetype"))
            return false;
        const QString lower = name.toLower();
        return !std::any_of(kNeverLinking.cbegin(), kNeverLinking.cend(),
                            [&](const QString &suffix) { return lower.endsWith(suffix); });
    }

    const std::optional<QStringList> m_followable;
    Budget m_budget;
    QList<Link> m_links;
    QSet<QString> m_followed;
};

} // namespace

LinkScan scanLinks(const QString &documentPath, const ScanLimits &limits, QDeadlineTimer deadline)
{
    return Scanner(limits, deadline).scanDocument(documentPath);
}

QStringList externalLinks(const QString &documentPath)
{
    return scanLinks(documentPath).links;
}

bool beneathAny(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &root) { return isBeneath(path, root); });
}

QStringList readableRoots(const QStringList &inputs)
{
    QStringList roots;
    for (const QString &input : inputs)
        roots << QFileInfo(input).canonicalFilePath();
    roots.removeAll(QString());
    roots.removeDuplicates();
    return roots;
}

QString documentOutsideRoots(const QString &documentPath, const QStringList &roots)
{
    const QString real = realPath(QFileInfo(documentPath).absoluteFilePath());
    return beneathAny(real, roots) ? QString() : kDocumentOutside.arg(real);
}

QStringList refusedLinks(const QString &documentPath, const QStringList &readable, const QString &shownName,
                         const ScanLimits &limits, QDeadlineTimer deadline)
{
    const QString shown = shownName.isEmpty() ? documentPath : shownName;
    Scanner scanner(limits, deadline, readable);
    const LinkScan scan = scanner.scanDocument(documentPath);
    QStringList warnings;
    QSet<QString> said;
    for (const Link &link : scanner.links()) {
        if (said.contains(link.target))
            continue;
        said.insert(link.target);
        const QString target = localTarget(link.target, link.base);
        if (target.isEmpty())
            warnings << kNetworkRefused.arg(shown, link.target);
        else if (!beneathAny(realPath(target), readable))
            warnings << kFileRefused.arg(shown, link.target);
    }
    if (!scan.complete)
        warnings << kNotAllExamined.arg(shown);
    return warnings;
}

} // namespace convert
