/*
 * Loads fontconfig's configuration and fonts the way the offices do, and answers questions about
 * families from them. The constructor reads every configuration file for aliases that declare
 * same-width families, which gives a directed twin graph. It also indexes the system and
 * application fonts by PostScript name, marking those that lie in the given folders. twinsOf walks
 * the graph, and standIns asks fontconfig for its sorted fallbacks and caches the result.
 * fingerprint and fontCount summarise the loaded fonts. A mutex guards the cache and these calls
 * into fontconfig.
 */
#include "convert/font_lookup.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

#include <fontconfig/fontconfig.h>

namespace convert {

namespace {

// The rules of this file alias only families of the same widths, whatever their binding.
const char kMetricAliasesFile[] = "-metric-aliases.conf";
// Names that stand for kinds of fonts rather than a font: an alias to one of them says
// nothing about widths.
const QStringList kGenericFamilies{QStringLiteral("sans-serif"), QStringLiteral("serif"),
                                   QStringLiteral("monospace"),  QStringLiteral("cursive"),
                                   QStringLiteral("fantasy"),    QStringLiteral("system-ui"),
                                   QStringLiteral("emoji"),      QStringLiteral("math"),
                                   QStringLiteral("sans"),       QStringLiteral("mono")};
// Families and languages whose stand-ins are kept: more than a run's documents usually lack,
// fewer than would fill memory (each list names every family).
constexpr int kMostRemembered = 256;

// Returns an empty string when the object has no value at that index, which is how families finds
// the end of the list.
QString text(FcPattern *pattern, const char *object, int index = 0)
{
    FcChar8 *value = nullptr;
    return FcPatternGetString(pattern, object, index, &value) == FcResultMatch
        ? QString::fromUtf8(reinterpret_cast<const char *>(value))
        : QString();
}

// Stops at the first index without a value, so an empty family name also ends the list.
QStringList families(FcPattern *pattern)
{
    QStringList names;
    for (int i = 0;; ++i) {
        const QString name = text(pattern, FC_FAMILY, i);
        if (name.isEmpty())
            return names;
        names << name;
    }
}

struct PatternDeleter
{
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The aliases of one configuration file that declare families of the same widths, as edges
// from the family asked to the families it may be drawn in.
void readTwins(const QString &path, QHash<QString, QSet<QString>> &twins)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Any alias in a file with this ending counts as same-width. In other files only aliases with
    // binding="same" count.
    const bool metricAliases = path.endsWith(QLatin1String(kMetricAliasesFile));
    const QByteArray text = file.readAll();
    // Most files bind nothing the same way: they are not parsed.
    if (!metricAliases && !text.contains("same"))
        return;
    QXmlStreamReader reader(text);
    bool same = false;
    // Within an alias: its own families, and those in its prefer, accept and default lists.
    std::optional<QStringList> asked;
    QStringList drawnIn;
    bool inList = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const QStringView name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("alias")) {
                // The binding is decided per alias, so a file may mix same-width aliases with
                // others.
                same = metricAliases || reader.attributes().value(QStringLiteral("binding")) == QLatin1String("same");
                asked.emplace();
                drawnIn.clear();
            } else if (asked && (name == QLatin1String("prefer") || name == QLatin1String("accept")
                                 || name == QLatin1String("default"))) {
                inList = true;
            } else if (asked && name == QLatin1String("family")) {
                // readElementText consumes the family's end tag, so no EndElement for "family"
                // reaches the loop below.
                const QString family = reader.readElementText().trimmed();
                if (!kGenericFamilies.contains(family, Qt::CaseInsensitive))
                    (inList ? drawnIn : *asked) << familyKey(family);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("prefer") || name == QLatin1String("accept") || name == QLatin1String("default"))
                inList = false;
            if (asked && name == QLatin1String("alias")) {
                // Edges point one way only, from each asked family to each listed family, stored
                // as familyKey keys. Example: asked "Foo" with prefer "Bar Baz" adds "barbaz" to
                // twins["foo"].
                if (same)
                    for (const QString &family : std::as_const(*asked))
                        for (const QString &twin : std::as_const(drawnIn))
                            if (twin != family)
                                twins[family].insert(twin);
                asked.reset();
            }
        }
    }
}

} // namespace

// Spaces are removed and case folded, so "Foo Bar" and "foobar" give the same key.
QString familyKey(const QString &family)
{
    return QString(family).remove(QLatin1Char(' ')).toCaseFolded();
}

bool StandIn::has(char32_t code) const
{
    return characters && FcCharSetHasChar(const_cast<FcCharSet *>(characters.get()), code);
}

struct FontLookup::Config
{
    FcConfig *fonts = nullptr;

    ~Config()
    {
        if (fonts)
            FcConfigDestroy(fonts);
    }
};

FontLookup::FontLookup(QStringList givenFolders)
    : m_config(std::make_unique<Config>())
    , m_givenFolders(std::move(givenFolders))
{
    // As the offices load it: FONTCONFIG_FILE and the rest of the environment count.
    m_config->fonts = FcInitLoadConfigAndFonts();
    // When fontconfig fails to load, the twin graph and font index stay empty, and standIns,
    // fingerprint and fontCount return empty results.
    if (!m_config->fonts)
        return;
    FcStrList *files = FcConfigGetConfigFiles(m_config->fonts);
    while (FcChar8 *path = FcStrListNext(files))
        readTwins(QFile::decodeName(reinterpret_cast<const char *>(path)), m_twins);
    FcStrListDone(files);
    for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
        const FcFontSet *fonts = FcConfigGetFonts(m_config->fonts, set);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            const QString name = text(fonts->fonts[i], FC_POSTSCRIPT_NAME);
            if (name.isEmpty())
                continue;
            const QString path = text(fonts->fonts[i], FC_FILE);
            // Several faces may share a PostScript name. Their families are merged without
            // repeats, and the font counts as given if any one of them lies in a given folder.
            KnownFont &font = m_byPostScriptName[name];
            for (const QString &family : families(fonts->fonts[i]))
                if (!font.families.contains(family))
                    font.families << family;
            // A given font takes the place of an installed one of the same name.
            font.given = font.given || std::any_of(m_givenFolders.cbegin(), m_givenFolders.cend(), [&](const QString &folder) {
                // Appending '/' keeps "/a/fonts2/x" from counting as lying under "/a/fonts".
                // Folders are compared as strings, exactly as they were passed in.
                return path.startsWith(folder + QLatin1Char('/'));
            });
        }
    }
}

FontLookup::~FontLookup() = default;

std::optional<KnownFont> FontLookup::fontNamed(const QString &postScriptName) const
{
    const auto found = m_byPostScriptName.constFind(postScriptName);
    if (found == m_byPostScriptName.constEnd())
        return std::nullopt;
    return *found;
}

// Follows the edges depth-first and transitively, and returns keys, not the display names.
// Example: edges a→b, b→c and c→a give {b, c}, because the starting key is never included.
QSet<QString> FontLookup::twinsOf(const QString &family) const
{
    const QString start = familyKey(family);
    QSet<QString> twins;
    QStringList next{start};
    while (!next.isEmpty())
        for (const QString &twin : m_twins.value(next.takeLast()))
            if (twin != start && !twins.contains(twin)) {
                twins.insert(twin);
                next << twin;
            }
    return twins;
}

QList<StandIn> FontLookup::standIns(const QString &family, const QString &language) const
{
    if (!m_config->fonts)
        return {};
    // The newline separates the family key from the language, so each pair has its own cache
    // entry.
    const QString key = familyKey(family) + QLatin1Char('\n') + language;
    std::lock_guard lock(m_mutex);
    if (const auto known = m_standIns.constFind(key); known != m_standIns.constEnd())
        return *known;
    const Pattern pattern(FcPatternCreate());
    // The family goes to fontconfig as it was asked for, not as its key.
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.toUtf8().constData()));
    // The office asks with the text's language, which decides among substitutes.
    if (!language.isEmpty())
        FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8 *>(language.toUtf8().constData()));
    // The configuration's substitutions run first and the defaults fill in what is left, both
    // before the sort.
    FcConfigSubstitute(m_config->fonts, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    QList<StandIn> standIns;
    FcResult result = FcResultNoMatch;
    // Untrimmed: the office may take any of several fonts that have the same characters.
    if (FcFontSet *sorted = FcFontSort(m_config->fonts, pattern.get(), FcFalse, nullptr, &result)) {
        QSet<QString> seen;
        // Only the first face of each family in sort order is kept, along with its character set.
        // Faces without a character set are skipped.
        for (int i = 0; i < sorted->nfont; ++i) {
            const QString name = text(sorted->fonts[i], FC_FAMILY);
            FcCharSet *characters = nullptr;
            if (name.isEmpty() || seen.contains(name)
                || FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch)
                continue;
            seen.insert(name);
            // FcCharSetCopy takes a reference to the set, so the character set outlives the
            // destroyed sorted set, and the deleter releases that reference.
            standIns.append({name, std::shared_ptr<const FcCharSet>(FcCharSetCopy(characters), [](const FcCharSet *set) {
                                 FcCharSetDestroy(const_cast<FcCharSet *>(set));
                             })});
        }
        FcFontSetDestroy(sorted);
    }
    // The cache is never evicted. Once it holds kMostRemembered entries, any new family and
    // language pair is sorted again each time it is asked for.
    if (m_standIns.size() < kMostRemembered)
        m_standIns.insert(key, standIns);
    return standIns;
}

// Gives one line per face (family, style, version), sorts the lines so that the order of the fonts
// does not matter, and returns the first 16 hex digits of their SHA-256.
QString FontLookup::fingerprint() const
{
    if (!m_config->fonts)
        return QString();
    std::lock_guard lock(m_mutex);
    QStringList lines;
    for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
        const FcFontSet *fonts = FcConfigGetFonts(m_config->fonts, set);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8 *style = nullptr;
            FcPatternGetString(fonts->fonts[i], FC_STYLE, 0, &style);
            // Stays 0 for a face that has no version.
            int version = 0;
            FcPatternGetInteger(fonts->fonts[i], FC_FONTVERSION, 0, &version);
            lines << QStringLiteral("%1\t%2\t%3")
                         .arg(text(fonts->fonts[i], FC_FAMILY), QString::fromUtf8(reinterpret_cast<const char *>(style)))
                         .arg(version);
        }
    }
    lines.sort();
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// Counts faces, not families, in both the system and application sets.
int FontLookup::fontCount() const
{
    if (!m_config->fonts)
        return 0;
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const FcSetName set : {FcSetSystem, FcSetApplication})
        if (const FcFontSet *fonts = FcConfigGetFonts(m_config->fonts, set))
            count += fonts->nfont;
    return count;
}

} // namespace convert
