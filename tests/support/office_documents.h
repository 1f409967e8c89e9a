#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Small Writer documents made on the spot, so that the tests need no fixture files.
namespace testdocs {

// Writes an .odt of `pages` pages (page breaks between them), each page holding `word`
// and `fillerParagraphs` paragraphs of running text. False when it could not be made.
bool writeOdt(const QString &path, const QString &word, int pages, int fillerParagraphs = 0);
// A document the office cannot load: the first bytes of a real .odt.
bool writeTruncatedOdt(const QString &path);
// A zip package of the given parts (name -> contents), with "mimetype" first and stored
// when the map holds one, as OpenDocument wants it.
bool writePackage(const QString &path, const QMap<QString, QByteArray> &parts);
// An .odt whose text is bodyXml (inside office:text, with the text, draw, xlink, svg,
// script and dom prefixes bound); extraParts are added, and listed in the manifest.
bool writeOdtWithBody(const QString &path, const QByteArray &bodyXml,
                      const QMap<QString, QByteArray> &extraParts = {}, const QByteArray &scriptsXml = {});
// The same text as a flat .fodt; beforeBody (font declarations, automatic styles) goes before it.
bool writeFodtWithBody(const QString &path, const QByteArray &bodyXml, const QByteArray &beforeBody = {});
// An .odt with font declarations and automatic styles (beforeBody, in content.xml), text
// (body) and, when given, a styles.xml (whole, with its namespaces); extraParts such as
// fonts the document carries ("Fonts/x.ttf") are added to the package.
bool writeOdtWithFonts(const QString &path, const QByteArray &beforeBody, const QByteArray &body,
                       const QByteArray &stylesXml = {}, const QMap<QString, QByteArray> &extraParts = {});
// A .docx whose text is bodyXml (inside w:body), with Word's default styles: body text in the
// theme's minor font, headings in its major font. With carriedFont (a TrueType file's bytes),
// the document carries it, obfuscated as Word embeds fonts, as the minor font's regular face.
bool writeDocxInThemeFonts(const QString &path, const QString &minorFont, const QString &majorFont,
                           const QByteArray &bodyXml, const QByteArray &carriedFont = {});
// The bytes of the font file fontFile under another name: its family and PostScript name;
// embeddingRights, when given, is written as its OS/2 table's fsType (4: preview and print only).
QByteArray renamedFont(const QString &fontFile, const QString &family, const QString &postScriptName,
                       std::optional<quint16> embeddingRights = std::nullopt);
// The names of the fonts that a PDF embeds, without their subset prefixes.
QStringList pdfFonts(const QString &pdfPath);
// A .docx showing the picture at imageTarget, linked (not embedded) as an external relationship.
bool writeDocxLinkingImage(const QString &path, const QString &imageTarget);
// An .odt whose open event runs a Basic macro that writes "ran" to the marker file.
bool writeMacroOdt(const QString &path, const QString &marker);
// One part of a zip made by hand, stored or deflated, listed in the directory under every
// name of names: a directory may list one part many times, and one name twice.
struct ZipPart
{
    QStringList names;
    QByteArray contents;
    bool deflate = false;
};
QByteArray zipOf(const QList<ZipPart> &parts);

// A PNG of one colour.
bool writePng(const QString &path, int width, int height);
// The sizes ("200x200") of the images pdfimages lists for a PDF.
QStringList pdfImageSizes(const QString &pdfPath);

int pdfPageCount(const QString &pdfPath);
// options go before the path: "-upw", a password, for example. Empty when poppler fails.
QString pdfText(const QString &pdfPath, const QStringList &options = {});
QString pdfInfo(const QString &pdfPath, const QStringList &options = {});

} // namespace testdocs
