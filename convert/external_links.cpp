#include "convert/external_links.h"
#include "convert/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>
#include <optional>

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

// A link found, and where a relative one starts from.
struct Link
{
    QString target;
    QString base;
};

// Whether an XML text can hold a link at all. The attributes that carry one are named in
// ASCII wherever the text is UTF-8 (or ASCII) and has no document type, whose entities could
// bring them in; most parts of most documents name neither, and need no parse.
bool mayHoldLinks(const QByteArray &xml)
{
    if (xml.contains("href") || xml.contains("dde-topic") || xml.contains("<!DOCTYPE"))
        return true;
    // UTF-16 and UTF-32 write ASCII with zero bytes between; other encodings are declared.
    if (xml.contains('\0'))
        return true;
    if (!xml.startsWith("<?xml") && !xml.startsWith("\xEF\xBB\xBF<?xml"))
        return false;
    const QByteArray head = xml.left(256);
    const qsizetype end = head.indexOf("?>");
    const QByteArray declaration = head.left(end < 0 ? head.size() : end).toLower();
    const qsizetype encoding = declaration.indexOf("encoding");
    return encoding >= 0 && !declaration.mid(encoding).contains("utf-8");
}

// The targets of an OpenDocument or SVG part: every xlink:href the office would fetch (and
// the plain href of SVG pictures), and the topics of DDE links.
QStringList xmlLinks(const QByteArray &xml)
{
    QStringList links;
    if (!mayHoldLinks(xml))
        return links;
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
