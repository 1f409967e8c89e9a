/*
 * Works out which font families a document's visible text is set in, which characters each family
 * must draw, and which families the document carries embedded, for OpenDocument packages, flat
 * OpenDocument XML and Word packages. documentFonts picks a reader by what the file holds. Each
 * reader first streams the style, declaration, theme and numbering parts into lookup tables. It
 * then streams the text parts, keeping a stack of open elements so that each run of characters
 * resolves to a family through spans or runs, paragraph styles, their parent chains and defaults.
 * Every resolved character goes to one Collector, shared by all parts of the document, which
 * groups characters by case-folded family and stops adding families at a fixed limit; list bullets
 * and number labels are fed to it as text with their own fonts.
 */
#include "convert/document_fonts.h"

#include "convert/text_scripts.h"
#include "convert/zip_archive.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <array>
#include <bitset>
#include <functional>
#include <optional>

namespace convert {

namespace {

// A reader that decodes its XML a piece at a time as it goes: handed a whole array, it would
// hold all of it decoded at once, twice the size of the part.
class XmlReader : public QXmlStreamReader
{
public:
    // The buffer is a member, so it lives exactly as long as the reader that pulls bytes from it.
    explicit XmlReader(const QByteArray &xml)
    {
        m_buffer.setData(xml);
        m_buffer.open(QIODevice::ReadOnly);
        setDevice(&m_buffer);
    }

private:
    QBuffer m_buffer;
};

// The families found so far, each with the characters set in it.
class Collector
{
public:
    // Each script starts at the office's default language. Languages must be set before any text
    // is fed, because a family keeps the language it had when it was first recorded.
    Collector()
    {
        for (int script = 0; script < 3; ++script)
            m_languages[script] = officeDefaultLanguage(script);
    }

    // The document's own language for text of a script.
    void setLanguage(int script, const QString &language)
    {
        // An empty language, whether none was named or fontconfigLanguage gave none, keeps the
        // language already in place.
        if (!language.isEmpty())
            m_languages[script] = language;
    }

    // familyFor: the family that a character of the script is set in (empty: none named);
    // ascii tells an ASCII character, which Word may set apart from other Latin ones.
    void text(QStringView text, const std::function<QString(Script, bool ascii)> &familyFor)
    {
        // A weak character goes with the strong one before it; leading weak characters go
        // with the first strong one, and text of weak ones alone is Western.
        Script last = Western;
        // Looks ahead for the first strong character. codeAt advances i, so the loop needs no
        // increment. For example, in "(日本)" the leading "(" goes with the script of 日.
        for (qsizetype i = 0; i < text.size();) {
            if (const Script script = scriptOf(codeAt(text, i)); script != Weak) {
                last = script;
                break;
            }
        }
        // By script, with Western split into ASCII and the rest: each slot's family is asked
        // once, and found among the families once.
        std::array<QString, 4> families;
        // The asked flags tell a slot whose answer was empty apart from a slot not yet asked, so
        // an empty answer is cached as well.
        std::array<bool, 4> asked{false, false, false, false};
        std::array<qsizetype, 4> found{-1, -1, -1, -1};
        for (qsizetype i = 0; i < text.size();) {
            const char32_t code = codeAt(text, i);
            // A strong character sets the script for itself and for the weak characters that
            // follow it.
            if (const Script own = scriptOf(code); own != Weak)
                last = own;
            // Spaces and control characters below 0x20 are recorded under no family, although a
            // strong one among them would still have moved the script.
            if (QChar::isSpace(code) || code < 0x20)
                continue;
            const Script script = last;
            const bool ascii = code < 0x80;
            // Non-ASCII Western text gets its own slot because familyFor may answer differently
            // when ascii is false (Word's hAnsi against ascii). For example, 'A' and 'é' in one
            // Western run ask twice.
            const int slot = script == Western && !ascii ? 3 : int(script);
            if (!asked[slot]) {
                families[slot] = familyFor(script, ascii);
                asked[slot] = true;
            }
            // When no family is named for the slot, its characters are dropped.
            if (families[slot].isEmpty())
                continue;
            // found stays negative once the family limit refuses a new family. The character is
            // then dropped, and the lookup is tried again at the next character of that slot.
            if (found[slot] < 0 && (found[slot] = indexOf(families[slot], script)) < 0)
                continue;
            // An ASCII character already noted for this family skips the set lookup entirely.
            if (code < 0x80) {
                std::bitset<128> &noted = m_asciiNoted[std::size_t(found[slot])];
                if (noted.test(code))
                    continue;
                noted.set(code);
            }
            m_fonts.asked[found[slot]].characters.insert(code);
        }
    }

    // Records a family that the document carries, once however often it is declared. An empty name
    // is ignored.
    void embedded(const QString &family)
    {
        if (!family.isEmpty() && !m_fonts.embeds(family))
            m_fonts.embedded.append(family);
    }

    // Moves the result out, leaving the collector empty, so it is taken once, after all text has
    // been fed.
    DocumentFonts take() { return std::move(m_fonts); }

private:
    // The character at i, a lone surrogate read as the replacement character; i moves past it.
    static char32_t codeAt(QStringView text, qsizetype &i)
    {
        // A high surrogate followed by a low one makes one code point and moves i by two. Either
        // half alone becomes U+FFFD.
        const QChar c = text[i++];
        if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
            return QChar::surrogateToUcs4(c, text[i++]);
        return c.isSurrogate() ? char32_t(QChar::ReplacementCharacter) : char32_t(c.unicode());
    }

    // Where the family stands among those found, added there first with the language that
    // text of the script has.
    qsizetype indexOf(const QString &family, Script script)
    {
        // Families are matched case-folded, so "Arial" and "ARIAL" share one entry, which keeps
        // the spelling seen first.
        const QString key = family.toCaseFolded();
        auto found = m_index.constFind(key);
        // A new family beyond kMostAskedFamilies is not added, and moreFamilies tells the caller
        // the list was cut. Families already listed still collect characters.
        if (found == m_index.constEnd() && m_fonts.asked.size() >= kMostAskedFamilies) {
            m_fonts.moreFamilies = true;
            return -1;
        }
        if (found == m_index.constEnd()) {
            // The hash entry, the entry in asked and the ASCII bitset are added together, so one
            // index reaches all three.
            found = m_index.insert(key, int(m_fonts.asked.size()));
            m_fonts.asked.append({family, {}, m_languages[script]});
            m_asciiNoted.emplace_back();
        }
        return *found;
    }

    DocumentFonts m_fonts;
    // Case-folded family to its index in m_fonts.asked and m_asciiNoted.
    QHash<QString, int> m_index;
    // The ASCII characters each family has had, beside its set: most text is ASCII, and the
    // set would be asked for every character of it.
    std::vector<std::bitset<128>> m_asciiNoted;
    // Per script, the language that a newly found family of that script is given.
    std::array<QString, 3> m_languages;
};

// A family as a font declaration writes it: maybe quoted, maybe a list of which the first counts.
QString familyName(QString text)
{
    // Example: "'Liberation Serif', serif" keeps its first entry, and the matching quotes are
    // stripped to give Liberation Serif. A quote on one end only is kept.
    text = text.section(QLatin1Char(','), 0, 0).trimmed();
    if (text.size() >= 2 && (text.front() == QLatin1Char('\'') || text.front() == QLatin1Char('"'))
        && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text.trimmed();
}

// ---- OpenDocument ----

const QString kStyleNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString kTextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kSvgNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");
const QString kFoNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QString kDrawNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0");
const QString kXlinkNs = QStringLiteral("http://www.w3.org/1999/xlink");
// Documents of older offices bind the svg prefix to SVG's own namespace; the office reads both.
const QString kOldSvgNs = QStringLiteral("http://www.w3.org/2000/svg");

// The svg-compatible namespace is asked first. An empty value there, whether absent or blank,
// falls back to SVG's own namespace.
QString svgAttribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    const QStringView value = attributes.value(kSvgNs, name);
    return value.isEmpty() ? attributes.value(kOldSvgNs, name).toString() : value.toString();
}

// A font as a style sets it: by the name of a declaration, or by its family.
struct FontSetting
{
    // The style:name of a font-face declaration, resolved to its family through the declarations.
    QString face;
    // A family written straight on the style, already reduced by familyName.
    QString family;
    bool isSet() const { return !face.isEmpty() || !family.isEmpty(); }
};

// A style as far as fonts go: one setting per script slot, the parent whose settings it inherits,
// and the master page it names.
struct OdfStyle
{
    // The parent's bare name, without the style family prefix; searchChain puts the prefix back.
    QString parent;
    std::array<FontSetting, 3> fonts;
    QString masterPage;
};

// One level of a list style: the Western font of its own text properties, the label it draws (a
// bullet character or a sample number), and the character style the label takes.
struct ListLevel
{
    FontSetting font;
    QString bullet;
    QString textStyle;
};

// Both tables run in the same slot order as the arrays that fontSettings fills.
const char *const kFaceAttributes[] = {"font-name", "font-name-asian", "font-name-complex"};
const char *const kFamilyAttributes[] = {"font-family", "font-family-asian", "font-family-complex"};

// Reads one text-properties element. Each slot gets a face name and a family; the first slot's
// family comes from the fo namespace and the others from the style namespace. Either may be empty.
std::array<FontSetting, 3> fontSettings(const QXmlStreamAttributes &attributes)
{
    std::array<FontSetting, 3> fonts;
    for (int slot = 0; slot < 3; ++slot) {
        fonts[slot].face = attributes.value(kStyleNs, QLatin1String(kFaceAttributes[slot])).toString();
        fonts[slot].family = familyName(
            attributes.value(slot == 0 ? kFoNs : kStyleNs, QLatin1String(kFamilyAttributes[slot])).toString());
    }
    return fonts;
}

// Reads every part with readStyles before any part with readText, because text looks up faces,
// styles, list styles and used master pages gathered across all parts.
class OpenDocumentReader
{
public:
    explicit OpenDocumentReader(Collector &collector)
        : m_collector(collector)
    {
    }

    // Declarations and styles of a part; automatic styles go to the part's own set.
    void readStyles(const QByteArray &xml, int part)
    {
        XmlReader reader(xml);
        // Tells whether a style element belongs to office:styles, shared by both parts, or to
        // office:automatic-styles, private to the part. Outside both areas, styles are not
        // recorded.
        enum class Area { None, Common, Automatic } area = Area::None;
        QString styleKey;
        QString listName;
        int listLevel = 0;
        // The family of the last font-face seen, used by the font-face-uri elements nested inside
        // it.
        QString faceFamily;
        // Where the current style lives. It is null outside a style, so the text properties of
        // other elements are ignored.
        QHash<QString, OdfStyle> *styles = nullptr;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement) {
                const QStringView name = reader.name();
                // Closing either style area stops style recording until the next area opens.
                if (name == QLatin1String("styles") || name == QLatin1String("automatic-styles")) {
                    area = Area::None;
                } else if (reader.namespaceUri() == kStyleNs
                           && (name == QLatin1String("style") || name == QLatin1String("default-style"))) {
                    // Text properties elsewhere (in number styles, page layouts) belong to no style.
                    styles = nullptr;
                    styleKey.clear();
                } else if (name == QLatin1String("list-style")) {
                    // Leaving a list style ends level recording, so a later text-properties
                    // element cannot be taken for a level.
                    listName.clear();
                    listLevel = 0;
                }
                continue;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = reader.name();
            // Declarations and styles come before the body, as the office reads them; the
            // body is read for its text alone.
            if (name == QLatin1String("body") && reader.namespaceUri() == kOfficeNs)
                break;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.namespaceUri() == kOfficeNs && name == QLatin1String("styles")) {
                area = Area::Common;
            } else if (reader.namespaceUri() == kOfficeNs && name == QLatin1String("automatic-styles")) {
                area = Area::Automatic;
            } else if (name == QLatin1String("font-face") && reader.namespaceUri() == kStyleNs) {
                // Maps the declaration's name to its family, so styles that name the face through
                // style:font-name resolve to this family in familyOf.
                faceFamily = familyName(svgAttribute(attributes, QStringLiteral("font-family")));
                m_faces.insert(attributes.value(kStyleNs, QStringLiteral("name")).toString(), faceFamily);
            } else if (name == QLatin1String("font-face-uri")) {
                // A file inside the package, or the font's bytes inside a flat document (no reference
                // at all), is loaded; the office fetches nothing else for a font.
                if (QUrl(attributes.value(kXlinkNs, QStringLiteral("href")).toString()).scheme().isEmpty())
                    m_collector.embedded(faceFamily);
            } else if (area != Area::None
                       && (name == QLatin1String("style") || name == QLatin1String("default-style"))) {
                // Common styles go to one map shared by both parts. Automatic styles go to the
                // part's own map, since both parts may use the same automatic name for different
                // styles.
                styles = area == Area::Common ? &m_common : &m_automatic[part];
                // Keyed as "family/name", e.g. "paragraph/P1". A default-style has no name, so the
                // default paragraph style is keyed "paragraph/".
                styleKey = attributes.value(kStyleNs, QStringLiteral("family")).toString() + QLatin1Char('/')
                    + attributes.value(kStyleNs, QStringLiteral("name")).toString();
                // A repeated key gets a new parent and master page but keeps its earlier fonts
                // until a text-properties element overwrites them.
                OdfStyle &style = (*styles)[styleKey];
                style.parent = attributes.value(kStyleNs, QStringLiteral("parent-style-name")).toString();
                style.masterPage = attributes.value(kStyleNs, QStringLiteral("master-page-name")).toString();
                // Master pages named by any style are the ones whose headers and footers readText
                // reads.
                if (!style.masterPage.isEmpty())
                    m_usedMasterPages.insert(style.masterPage);
                // A style ends any list style still open, so its text properties go to the style.
                listName.clear();
            } else if (name == QLatin1String("list-style") && reader.namespaceUri() == kTextNs) {
                listName = attributes.value(kStyleNs, QStringLiteral("name")).toString();
                styles = nullptr;
            } else if (name.startsWith(QLatin1String("list-level-style-")) && !listName.isEmpty()) {
                // A missing or unreadable level reads as 0. Its text properties are then not kept
                // for the level, because the check below needs listLevel above 0.
                listLevel = attributes.value(kTextNs, QStringLiteral("level")).toInt();
                ListLevel &level = m_lists[listName][listLevel];
                // A numbered level's label stands in as prefix, "1" and suffix, e.g. "(" and ")"
                // give "(1)"; only its characters matter.
                if (name == QLatin1String("list-level-style-bullet"))
                    level.bullet = attributes.value(kTextNs, QStringLiteral("bullet-char")).toString();
                else if (name == QLatin1String("list-level-style-number"))
                    level.bullet = attributes.value(kStyleNs, QStringLiteral("num-prefix")).toString()
                        + QStringLiteral("1")
                        + attributes.value(kStyleNs, QStringLiteral("num-suffix")).toString();
                level.textStyle = attributes.value(kTextNs, QStringLiteral("style-name")).toString();
            } else if (name == QLatin1String("text-properties") && reader.namespaceUri() == kStyleNs) {
                // Only the default paragraph style gives the document's languages. Each language
                // and country pair goes through fontconfigLanguage, and an empty result keeps the
                // office default.
                if (styleKey == QLatin1String("paragraph/")) {
                    m_collector.setLanguage(Western, fontconfigLanguage(attributes.value(kFoNs, QStringLiteral("language")).toString(),
                                                                        attributes.value(kFoNs, QStringLiteral("country")).toString()));
                    m_collector.setLanguage(Asian, fontconfigLanguage(
                                                       attributes.value(kStyleNs, QStringLiteral("language-asian")).toString(),
                                                       attributes.value(kStyleNs, QStringLiteral("country-asian")).toString()));
                    m_collector.setLanguage(Complex, fontconfigLanguage(
                                                         attributes.value(kStyleNs, QStringLiteral("language-complex")).toString(),
                                                         attributes.value(kStyleNs, QStringLiteral("country-complex")).toString()));
                }
                // Inside a list level only the Western font is kept. A style takes all three
                // slots, replacing any set before.
                if (!listName.isEmpty() && listLevel > 0)
                    m_lists[listName][listLevel].font = fontSettings(attributes)[Western];
                else if (styles && !styleKey.isEmpty())
                    (*styles)[styleKey].fonts = fontSettings(attributes);
            }
        }
    }

    // The text of the body (part 1: content.xml or a flat document) or of the used master
    // pages' headers and footers (part 0: styles.xml).
    void readText(const QByteArray &xml, int part)
    {
        // Style lookups go through the automatic styles of the part being read, so the cached
        // chains of the previous part are dropped.
        m_part = part;
        m_chainFamilies.clear();
        XmlReader reader(xml);
        m_frames.clear();
        bool inMasterPage = false;
        // Depth inside an element whose content is not drawn. While it is above zero, start and
        // end tags only count it up and down, and no frame is pushed or popped.
        int skipped = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (skipped > 0) {
                    ++skipped;
                    continue;
                }
                const QStringView name = reader.name();
                const QStringView ns = reader.namespaceUri();
                const QXmlStreamAttributes attributes = reader.attributes();
                if (ns == kStyleNs && name == QLatin1String("master-page")) {
                    const QString pageName = attributes.value(kStyleNs, QStringLiteral("name")).toString();
                    // Headers and footers are read only from master pages that a style names, and
                    // from Standard, which pages use when no style names one.
                    inMasterPage = m_usedMasterPages.contains(pageName) || pageName == QLatin1String("Standard");
                    // A used master page pushes a frame, so its end tag pops it like any other. A
                    // skipped one pushes nothing, and its end tag brings skipped back to 0.
                    if (inMasterPage)
                        m_frames.append(Frame());
                    else
                        skipped = 1;
                    continue;
                }
                if (isHidden(ns, name)) {
                    skipped = 1;
                    continue;
                }
                // Every other element pushes a frame, of kind Other when unrecognized, so each end
                // tag pops exactly the frame its start pushed.
                Frame frame;
                if (ns == kTextNs && (name == QLatin1String("p") || name == QLatin1String("h"))) {
                    frame.kind = Frame::Paragraph;
                    frame.style = QStringLiteral("paragraph/") + attributes.value(kTextNs, QStringLiteral("style-name")).toString();
                } else if (ns == kTextNs && (name == QLatin1String("span") || name == QLatin1String("a"))) {
                    frame.kind = Frame::Span;
                    frame.style = QStringLiteral("text/") + attributes.value(kTextNs, QStringLiteral("style-name")).toString();
                } else if (ns == kTextNs && name == QLatin1String("list")) {
                    frame.kind = Frame::List;
                    frame.style = attributes.value(kTextNs, QStringLiteral("style-name")).toString();
                } else if (ns == kTextNs && name == QLatin1String("list-item")) {
                    // The label is recorded when the item opens. bullet reads the enclosing list
                    // frames, which the item's own frame does not change.
                    bullet();
                } else if (ns == kDrawNs && attributes.hasAttribute(kDrawNs, QStringLiteral("style-name"))) {
                    frame.kind = Frame::Shape;
                    frame.style = QStringLiteral("graphic/") + attributes.value(kDrawNs, QStringLiteral("style-name")).toString();
                }
                m_frames.append(frame);
            } else if (token == QXmlStreamReader::EndElement) {
                if (skipped > 0) {
                    --skipped;
                    continue;
                }
                if (!m_frames.isEmpty())
                    m_frames.removeLast();
            } else if (token == QXmlStreamReader::Characters && skipped == 0 && !reader.isWhitespace()
                       && (part == 1 || inMasterPage) && inParagraph()) {
                // OpenDocument has no separate ASCII font, so the ascii flag is ignored.
                m_collector.text(reader.text(), [this](Script script, bool) { return familyAt(script); });
            }
        }
    }

private:
    struct Frame
    {
        enum Kind { Other, Paragraph, Span, List, Shape } kind = Other;
        QString style;
    };

    // Text that is not drawn: comments, deleted text kept for tracking, titles and
    // descriptions of objects, declarations, pictures inside a flat document.
    static bool isHidden(QStringView ns, QStringView name)
    {
        if (ns == kOfficeNs)
            return name == QLatin1String("annotation") || name == QLatin1String("forms")
                || name == QLatin1String("event-listeners") || name == QLatin1String("scripts")
                || name == QLatin1String("binary-data");
        if (ns == kTextNs)
            return name == QLatin1String("tracked-changes") || name == QLatin1String("sequence-decls")
                || name == QLatin1String("variable-decls") || name == QLatin1String("user-field-decls");
        return (ns == kSvgNs || ns == kOldSvgNs) && (name == QLatin1String("title") || name == QLatin1String("desc"));
    }

    // Any enclosing paragraph counts, however deep the spans or frames inside it.
    bool inParagraph() const
    {
        for (const Frame &frame : m_frames)
            if (frame.kind == Frame::Paragraph)
                return true;
        return false;
    }

    // Automatic styles of the part being read win over common styles with the same key.
    const OdfStyle *style(const QString &key) const
    {
        auto found = m_automatic[m_part].constFind(key);
        if (found != m_automatic[m_part].constEnd())
            return &*found;
        found = m_common.constFind(key);
        return found == m_common.constEnd() ? nullptr : &*found;
    }

    // A face name with no declaration is used as the family itself.
    QString familyOf(const FontSetting &font) const
    {
        if (!font.face.isEmpty())
            return m_faces.value(font.face, font.face);
        return font.family;
    }

    // Through the style and its parents (which are common styles of the same family); each
    // style's answer is kept for the part being read, as every run of text asks it again.
    QString familyInChain(const QString &key, Script script) const
    {
        // Missing entries are created empty, and std::optional tells "not yet searched" from
        // "searched, no font".
        std::optional<QString> &known = m_chainFamilies[key][script];
        if (!known)
            known = searchChain(key, script);
        return *known;
    }

    QString searchChain(QString key, Script script) const
    {
        const QString familyPrefix = key.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/');
        // The 64-step bound ends a parent loop, e.g. A with parent B whose parent is A.
        for (int depth = 0; depth < 64 && !key.isEmpty(); ++depth) {
            const auto common = m_common.constFind(key);
            // Only the first key may be an automatic style; parents are looked up among common
            // styles alone.
            const OdfStyle *found = depth == 0 ? style(key) : (common == m_common.constEnd() ? nullptr : &*common);
            if (!found)
                break;
            // The nearest style in the chain that sets a face or a family for the script decides.
            // A face takes precedence over a family set beside it.
            if (found->fonts[script].isSet())
                return familyOf(found->fonts[script]);
            // For example, "text/T1" with parent "Emphasis" goes on to "text/Emphasis".
            key = found->parent.isEmpty() ? QString() : familyPrefix + found->parent;
        }
        return QString();
    }

    // The font of the text at the current place: its spans, innermost first, then its
    // paragraph's style, the shape it is in, and the default paragraph style.
    QString familyAt(Script script) const
    {
        // Innermost frame first: a span that sets no font for the script passes the question to
        // the next frame out.
        for (qsizetype i = m_frames.size() - 1; i >= 0; --i) {
            const Frame &frame = m_frames.at(i);
            if (frame.kind == Frame::Span) {
                if (QString family = familyInChain(frame.style, script); !family.isEmpty())
                    return family;
            } else if (frame.kind == Frame::Paragraph) {
                if (QString family = familyInChain(frame.style, script); !family.isEmpty())
                    return family;
                // Only the nearest shape around the paragraph is asked. If it sets nothing, outer
                // shapes are not consulted.
                for (qsizetype j = i - 1; j >= 0; --j)
                    if (m_frames.at(j).kind == Frame::Shape) {
                        if (QString family = familyInChain(m_frames.at(j).style, script); !family.isEmpty())
                            return family;
                        break;
                    }
                // The innermost paragraph always ends the walk, at the default paragraph style,
                // even when that answer is empty.
                return familyInChain(QStringLiteral("paragraph/"), script);
            }
        }
        // Reached only with no paragraph open, which readText never feeds to the collector.
        return QString();
    }

    // A list item's bullet or number, in its level's font or character style.
    void bullet()
    {
        // The nesting depth of lists gives the level: an item in a list inside a list is level 2.
        // The innermost list that names a style gives the style, so a nested list without one
        // keeps its outer list's style.
        int level = 0;
        QString listStyle;
        for (const Frame &frame : m_frames)
            if (frame.kind == Frame::List) {
                ++level;
                if (!frame.style.isEmpty())
                    listStyle = frame.style;
            }
        const auto list = m_lists.constFind(listStyle);
        // With no such style or level, no label is recorded.
        if (list == m_lists.constEnd() || !list->contains(level))
            return;
        const ListLevel &levelStyle = list->value(level);
        m_collector.text(levelStyle.bullet, [&](Script script, bool) {
            // The level's own font answers only for Western characters. Other scripts, and Western
            // text without that font, go through the level's character style and then the default
            // paragraph style.
            if (script == Western && levelStyle.font.isSet())
                return familyOf(levelStyle.font);
            if (!levelStyle.textStyle.isEmpty())
                if (QString family = familyInChain(QStringLiteral("text/") + levelStyle.textStyle, script);
                    !family.isEmpty())
                    return family;
            return familyInChain(QStringLiteral("paragraph/"), script);
        });
    }

    Collector &m_collector;
    // Face declaration name to its family.
    QHash<QString, QString> m_faces;
    // Common styles by "family/name", shared by both parts.
    QHash<QString, OdfStyle> m_common;
    // Automatic styles by part: 0 for styles.xml, 1 for content.xml or a flat document.
    std::array<QHash<QString, OdfStyle>, 2> m_automatic;
    // List style name to its levels, keyed by level number.
    QHash<QString, QHash<int, ListLevel>> m_lists;
    // Master pages named by any style read so far.
    QSet<QString> m_usedMasterPages;
    QList<Frame> m_frames;
    // The part readText is reading, which selects the automatic styles that style() asks.
    int m_part = 1;
    // Per style key and script, the family its chain gives. It is mutable so that the const
    // lookups can fill it.
    mutable QHash<QString, std::array<std::optional<QString>, 3>> m_chainFamilies;
};

// A null archive means flat is read. Styles of both parts come before any text: content's
// automatic styles name the master pages whose headers and footers styles.xml holds, and
// styles.xml's common styles serve the content. A flat document is one part, read as part 1.
void readOpenDocument(const DocumentFile *archive, const QByteArray &flat, Collector &collector)
{
    OpenDocumentReader reader(collector);
    if (archive) {
        const QByteArray styles = archive->part(QStringLiteral("styles.xml"));
        const QByteArray content = archive->part(QStringLiteral("content.xml"));
        reader.readStyles(styles, 0);
        reader.readStyles(content, 1);
        reader.readText(content, 1);
        reader.readText(styles, 0);
    } else {
        reader.readStyles(flat, 1);
        reader.readText(flat, 1);
    }
}

// ---- Word ----

const QString kWordNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kDrawingNs = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/main");

// Word's four font slots: ASCII, other Latin, East Asian, complex scripts.
enum WordSlot { Ascii = 0, HighAnsi = 1, EastAsia = 2, ComplexScript = 3 };
const char *const kWordFontAttributes[] = {"ascii", "hAnsi", "eastAsia", "cs"};
// Theme counterparts of the attributes above, in the same slot order. In fontsOf, a theme
// attribute wins over the plain one.
const char *const kWordThemeAttributes[] = {"asciiTheme", "hAnsiTheme", "eastAsiaTheme", "cstheme"};

using WordFonts = std::array<QString, 4>;

// A style as far as fonts and numbering go: its fonts per slot, the style it is based on, and the
// numbering it gives its paragraphs.
struct WordStyle
{
    QString basedOn;
    WordFonts fonts;
    QString numId;
    QString level;
};

// One numbering level: its label pattern from lvlText and its fonts per slot.
struct WordLevel
{
    QString text;
    WordFonts fonts;
};

// Western characters split by ascii: 'A' goes to Ascii and 'é' to HighAnsi.
WordSlot wordSlot(Script script, bool ascii)
{
    if (script == Asian)
        return EastAsia;
    if (script == Complex)
        return ComplexScript;
    return ascii ? Ascii : HighAnsi;
}

// The constructor fills the tables that readPart then uses for each text part.
class WordReader
{
public:
    WordReader(const DocumentFile &archive, Collector &collector)
        : m_archive(archive)
        , m_collector(collector)
    {
        // The theme comes first, because fontsOf maps theme names through it while styles and
        // numbering are read.
        readTheme();
        readStyles();
        readNumbering();
        readFontTable();
    }

    void readPart(const QString &name)
    {
        XmlReader reader(m_archive.part(name));
        m_frames.clear();
        int skipped = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (skipped > 0) {
                    ++skipped;
                    continue;
                }
                const QStringView name = reader.name();
                const QXmlStreamAttributes attributes = reader.attributes();
                // Deleted text, field codes and the second copy of a drawing are not drawn.
                if (name == QLatin1String("del") || name == QLatin1String("instrText")
                    || name == QLatin1String("delText") || name == QLatin1String("Fallback")) {
                    skipped = 1;
                    continue;
                }
                Frame frame;
                if (reader.namespaceUri() == kWordNs && name == QLatin1String("p")) {
                    frame.kind = Frame::Paragraph;
                } else if (reader.namespaceUri() == kWordNs && name == QLatin1String("r")) {
                    frame.kind = Frame::Run;
                } else if (name == QLatin1String("pStyle") && parentIs(Frame::Paragraph)) {
                    innermost(Frame::Paragraph)->style = attributes.value(kWordNs, QStringLiteral("val")).toString();
                } else if (name == QLatin1String("numId") && parentIs(Frame::Paragraph)) {
                    innermost(Frame::Paragraph)->numId = attributes.value(kWordNs, QStringLiteral("val")).toString();
                } else if (name == QLatin1String("ilvl") && parentIs(Frame::Paragraph)) {
                    innermost(Frame::Paragraph)->level = attributes.value(kWordNs, QStringLiteral("val")).toString();
                } else if (name == QLatin1String("rStyle") && parentIs(Frame::Run)) {
                    innermost(Frame::Run)->style = attributes.value(kWordNs, QStringLiteral("val")).toString();
                } else if (name == QLatin1String("rFonts") && parentIs(Frame::Run)) {
                    innermost(Frame::Run)->fonts = fontsOf(attributes);
                }
                // Every element keeps its local name, so text is taken only where the innermost
                // element is named "t".
                frame.element = name.toString();
                m_frames.append(frame);
            } else if (token == QXmlStreamReader::EndElement) {
                if (skipped > 0) {
                    --skipped;
                    continue;
                }
                if (m_frames.isEmpty())
                    continue;
                // A paragraph's number label is recorded as the paragraph closes, once all its
                // style and numbering properties have been read.
                if (m_frames.constLast().kind == Frame::Paragraph)
                    numberLabel(m_frames.constLast());
                m_frames.removeLast();
            } else if (token == QXmlStreamReader::Characters && skipped == 0 && !m_frames.isEmpty()
                       && m_frames.constLast().element == QLatin1String("t")) {
                text(reader.text().toString());
            }
        }
    }

private:
    // One open element. Paragraphs fill style, numId and level from their properties; runs fill
    // style and fonts.
    struct Frame
    {
        enum Kind { Other, Paragraph, Run } kind = Other;
        QString element;
        QString style;
        WordFonts fonts;
        QString numId;
        QString level;
    };

    // Whether the element being read sits in a paragraph's or run's properties, not in a
    // nested one's.
    bool parentIs(Frame::Kind kind) const
    {
        for (qsizetype i = m_frames.size() - 1; i >= 0; --i)
            if (m_frames.at(i).kind != Frame::Other)
                return m_frames.at(i).kind == kind;
        return false;
    }

    // Never null right after parentIs(kind) has held.
    Frame *innermost(Frame::Kind kind)
    {
        for (qsizetype i = m_frames.size() - 1; i >= 0; --i)
            if (m_frames.at(i).kind == kind)
                return &m_frames[i];
        return nullptr;
    }

    // A theme attribute, e.g. asciiTheme="minorHAnsi", gives the theme's typeface for that name,
    // or empty when the theme lacks it. Otherwise the plain attribute is used.
    WordFonts fontsOf(const QXmlStreamAttributes &attributes) const
    {
        WordFonts fonts;
        for (int slot = 0; slot < 4; ++slot) {
            const QString theme = attributes.value(kWordNs, QLatin1String(kWordThemeAttributes[slot])).toString();
            fonts[slot] = theme.isEmpty() ? attributes.value(kWordNs, QLatin1String(kWordFontAttributes[slot])).toString()
                                          : m_theme.value(theme);
        }
        return fonts;
    }

    // Follows basedOn for at most 64 steps, so a loop of styles ends. The first style with a font
    // for the slot decides.
    QString inStyles(QString id, WordSlot slot) const
    {
        for (int depth = 0; depth < 64 && !id.isEmpty(); ++depth) {
            const auto found = m_styles.constFind(id);
            if (found == m_styles.constEnd())
                break;
            if (!found->fonts[slot].isEmpty())
                return found->fonts[slot];
            id = found->basedOn;
        }
        return QString();
    }

    // A run's font: its own, its character style's, its paragraph style's, the defaults.
    QString familyAt(WordSlot slot) const
    {
        // A paragraph ends the walk, so runs outside the innermost paragraph are never asked.
        for (qsizetype i = m_frames.size() - 1; i >= 0; --i) {
            const Frame &frame = m_frames.at(i);
            if (frame.kind == Frame::Run) {
                if (!frame.fonts[slot].isEmpty())
                    return frame.fonts[slot];
                if (QString family = inStyles(frame.style, slot); !family.isEmpty())
                    return family;
            } else if (frame.kind == Frame::Paragraph) {
                return paragraphFamily(frame, slot);
            }
        }
        return m_defaults[slot];
    }

    QString paragraphFamily(const Frame &paragraph, WordSlot slot) const
    {
        // A paragraph with no pStyle takes the style marked default.
        if (QString family = inStyles(paragraph.style.isEmpty() ? m_defaultParagraphStyle : paragraph.style, slot);
            !family.isEmpty())
            return family;
        return m_defaults[slot];
    }

    void text(const QString &text)
    {
        // Word does use the ascii flag: it chooses between the Ascii and HighAnsi slots.
        m_collector.text(text, [&](Script script, bool ascii) { return familyAt(wordSlot(script, ascii)); });
    }

    void numberLabel(const Frame &paragraph)
    {
        // The paragraph's own numId and ilvl come first. Otherwise the style chain is walked until
        // some style gives a numId. The level comes from the first style on that walk that has
        // one, if the paragraph gave none.
        QString numId = paragraph.numId;
        QString level = paragraph.level;
        QString id = paragraph.style.isEmpty() ? m_defaultParagraphStyle : paragraph.style;
        for (int depth = 0; depth < 64 && numId.isEmpty() && !id.isEmpty(); ++depth) {
            const auto found = m_styles.constFind(id);
            if (found == m_styles.constEnd())
                break;
            numId = found->numId;
            if (level.isEmpty())
                level = found->level;
            id = found->basedOn;
        }
        // A numId of 0 removes numbering, so no label is drawn.
        if (numId.isEmpty() || numId == QLatin1String("0"))
            return;
        // The key is the abstract id with the level, e.g. numId 3 mapped to abstract 1 at level 0
        // gives "1/0". A missing level reads as 0, and an unknown key gives an empty label.
        const WordLevel label = m_levels.value(m_numbering.value(numId) + QLatin1Char('/')
                                               + (level.isEmpty() ? QStringLiteral("0") : level));
        QString shown = label.text;
        // Level placeholders become 1, so "%1.%2)" is recorded as "1.1)".
        shown.replace(QRegularExpression(QStringLiteral("%\\d")), QStringLiteral("1"));
        m_collector.text(shown, [&](Script script, bool ascii) {
            const WordSlot slot = wordSlot(script, ascii);
            // The level's own font for the slot, else the paragraph's font; run fonts do not reach
            // the label.
            return label.fonts[slot].isEmpty() ? paragraphFamily(paragraph, slot) : label.fonts[slot];
        });
    }

    void readTheme()
    {
        // The usual theme path, replaced by the last theme relationship the document lists. Its
        // target is taken as relative to word/.
        QString themePart = QStringLiteral("word/theme/theme1.xml");
        XmlReader relationships(m_archive.part(QStringLiteral("word/_rels/document.xml.rels")));
        while (!relationships.atEnd())
            if (relationships.readNext() == QXmlStreamReader::StartElement
                && relationships.attributes().value(QStringLiteral("Type")).endsWith(QLatin1String("/theme")))
                themePart = QStringLiteral("word/") + relationships.attributes().value(QStringLiteral("Target")).toString();
        XmlReader reader(m_archive.part(themePart));
        QString group;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement || reader.namespaceUri() != kDrawingNs)
                continue;
            const QStringView name = reader.name();
            // The five-letter prefix, "major" or "minor", joins a slot suffix to form the names
            // that theme attributes use, e.g. "minorHAnsi".
            if (name == QLatin1String("majorFont") || name == QLatin1String("minorFont")) {
                group = name.left(5).toString();
                continue;
            }
            if (group.isEmpty())
                continue;
            const QString typeface = reader.attributes().value(QStringLiteral("typeface")).toString();
            // The latin typeface serves both the Ascii and the HAnsi names.
            if (name == QLatin1String("latin")) {
                m_theme.insert(group + QStringLiteral("Ascii"), typeface);
                m_theme.insert(group + QStringLiteral("HAnsi"), typeface);
            } else if (name == QLatin1String("ea")) {
                m_theme.insert(group + QStringLiteral("EastAsia"), typeface);
            } else if (name == QLatin1String("cs")) {
                m_theme.insert(group + QStringLiteral("Bidi"), typeface);
            }
        }
    }

    void readStyles()
    {
        XmlReader reader(m_archive.part(QStringLiteral("word/styles.xml")));
        QString id;
        // True inside w:rPrDefault, whose rFonts and lang give the document defaults.
        bool inDefaults = false;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("rPrDefault"))
                inDefaults = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = reader.name();
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString value = attributes.value(kWordNs, QStringLiteral("val")).toString();
            if (name == QLatin1String("rPrDefault")) {
                inDefaults = true;
            } else if (name == QLatin1String("style")) {
                id = attributes.value(kWordNs, QStringLiteral("styleId")).toString();
                // The paragraph style marked default stands for paragraphs with no pStyle.
                if (attributes.value(kWordNs, QStringLiteral("type")) == QLatin1String("paragraph")
                    && (attributes.value(kWordNs, QStringLiteral("default")) == QLatin1String("1")
                        || attributes.value(kWordNs, QStringLiteral("default")) == QLatin1String("true")))
                    m_defaultParagraphStyle = id;
                // Each style starts empty, so a repeated id keeps only what its last definition
                // sets.
                m_styles.insert(id, {});
            } else if (name == QLatin1String("lang") && inDefaults) {
                // The language attributes, in the order of the three scripts: val, eastAsia, bidi.
                // For example, "en-US" splits into "en" and "US".
                const char *const languageAttributes[] = {"val", "eastAsia", "bidi"};
                for (int script = 0; script < 3; ++script) {
                    const QString tag = attributes.value(kWordNs, QLatin1String(languageAttributes[script])).toString();
                    m_collector.setLanguage(script, fontconfigLanguage(tag.section(QLatin1Char('-'), 0, 0),
                                                                       tag.section(QLatin1Char('-'), 1)));
                }
            } else if (name == QLatin1String("rFonts")) {
                // rFonts under the defaults sets the fallback of every slot; anywhere else it
                // belongs to the current style.
                if (inDefaults)
                    m_defaults = fontsOf(attributes);
                else if (!id.isEmpty())
                    m_styles[id].fonts = fontsOf(attributes);
            } else if (!id.isEmpty() && name == QLatin1String("basedOn")) {
                m_styles[id].basedOn = value;
            } else if (!id.isEmpty() && name == QLatin1String("numId")) {
                m_styles[id].numId = value;
            } else if (!id.isEmpty() && name == QLatin1String("ilvl")) {
                m_styles[id].level = value;
            }
        }
    }

    void readNumbering()
    {
        XmlReader reader(m_archive.part(QStringLiteral("word/numbering.xml")));
        // abstract and num tell whether abstractNum or num is open, and each start clears the
        // other. So lvl counts only under abstractNum, and abstractNumId only under num.
        QString abstract;
        QString levelKey;
        QString num;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = reader.name();
            const QXmlStreamAttributes attributes = reader.attributes();
            if (name == QLatin1String("abstractNum")) {
                abstract = attributes.value(kWordNs, QStringLiteral("abstractNumId")).toString();
                num.clear();
            } else if (name == QLatin1String("lvl") && !abstract.isEmpty()) {
                // Levels are keyed "abstract/ilvl", e.g. "1/0".
                levelKey = abstract + QLatin1Char('/') + attributes.value(kWordNs, QStringLiteral("ilvl")).toString();
            } else if (name == QLatin1String("lvlText") && !levelKey.isEmpty()) {
                m_levels[levelKey].text = attributes.value(kWordNs, QStringLiteral("val")).toString();
            } else if (name == QLatin1String("rFonts") && !levelKey.isEmpty()) {
                m_levels[levelKey].fonts = fontsOf(attributes);
            } else if (name == QLatin1String("num")) {
                num = attributes.value(kWordNs, QStringLiteral("numId")).toString();
                abstract.clear();
                levelKey.clear();
            } else if (name == QLatin1String("abstractNumId") && !num.isEmpty()) {
                m_numbering.insert(num, attributes.value(kWordNs, QStringLiteral("val")).toString());
            }
        }
    }

    // Any element starting with "embed", such as embedRegular, marks the last named font as
    // embedded.
    void readFontTable()
    {
        XmlReader reader(m_archive.part(QStringLiteral("word/fontTable.xml")));
        QString font;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("font"))
                font = reader.attributes().value(kWordNs, QStringLiteral("name")).toString();
            else if (reader.name().startsWith(QLatin1String("embed")))
                m_collector.embedded(font);
        }
    }

    // Held by reference: the archive must outlive the reader.
    const DocumentFile &m_archive;
    Collector &m_collector;
    // Theme names such as "minorAscii" mapped to their typefaces.
    QHash<QString, QString> m_theme;
    // Styles by styleId.
    QHash<QString, WordStyle> m_styles;
    QString m_defaultParagraphStyle;
    // The docDefaults fonts, the last step for every slot.
    WordFonts m_defaults;
    QHash<QString, WordLevel> m_levels;   // "abstract id/level"
    QHash<QString, QString> m_numbering; // num id -> abstract id
    QList<Frame> m_frames;
};

// Reads the body, headers, footers, footnotes and endnotes. Sorting fixes the order in which
// families are first found, which decides the order of the list and which families the limit
// leaves out.
void readWord(const DocumentFile &archive, Collector &collector)
{
    WordReader reader(archive, collector);
    static const QRegularExpression textParts(
        QStringLiteral("^word/(document|header\\d*|footer\\d*|footnotes|endnotes)\\.xml$"));
    QStringList parts = archive.names().filter(textParts);
    parts.sort();
    for (const QString &part : parts)
        reader.readPart(part);
}

} // namespace

DocumentFonts documentFonts(const QString &path)
{
    Collector collector;
    const DocumentFile archive(path);
    // A package is recognized by its parts: content.xml for OpenDocument, word/document.xml for
    // Word. Any other package gives an empty result.
    if (archive.isPackage()) {
        const QStringList names = archive.names();
        if (names.contains(QStringLiteral("content.xml")))
            readOpenDocument(&archive, QByteArray(), collector);
        else if (names.contains(QStringLiteral("word/document.xml")))
            readWord(archive, collector);
        return collector.take();
    }
    const QByteArray flat = archive.flat();
    // A flat file counts as OpenDocument only when its first 4096 bytes hold "office:document".
    // Other flat files give no families.
    if (flat.left(4096).contains("office:document"))
        readOpenDocument(nullptr, flat, collector);
    return collector.take();
}

} // namespace convert
