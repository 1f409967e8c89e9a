#include "convert/external_links.h"

#include "convert/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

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
        if (file.size() <= ZipArchive::kLargestPart && file.open(QIODevice::ReadOnly))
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
