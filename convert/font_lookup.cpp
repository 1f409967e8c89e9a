#include "convert/font_lookup.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <fontconfig/fontconfig.h>

namespace convert {

namespace {

// Fonts whose characters the office maps onto OpenSymbol's: a bullet in Symbol or
// Wingdings comes out as its author saw it.
const QStringList kRecodedSymbolFonts{QStringLiteral("Symbol"),        QStringLiteral("Wingdings"),
                                      QStringLiteral("Wingdings 2"),   QStringLiteral("Wingdings 3"),
                                      QStringLiteral("Webdings"),      QStringLiteral("Monotype Sorts"),
                                      QStringLiteral("MT Extra"),      QStringLiteral("Marlett"),
                                      QStringLiteral("StarSymbol"),    QStringLiteral("OpenSymbol")};
const char kMetricAliasesFile[] = "-metric-aliases.conf";
// Enough fonts to draw what the first substitute lacks.
constexpr int kMostFallbacks = 4;

QString family(FcPattern *pattern, int index = 0)
{
    FcChar8 *name = nullptr;
    return FcPatternGetString(pattern, FC_FAMILY, index, &name) == FcResultMatch
        ? QString::fromUtf8(reinterpret_cast<const char *>(name))
        : QString();
}

QStringList families(FcPattern *pattern)
{
    QStringList names;
    for (int i = 0;; ++i) {
        const QString name = family(pattern, i);
        if (name.isEmpty())
            return names;
        names << name;
    }
}

QString file(FcPattern *pattern)
{
    FcChar8 *path = nullptr;
    return FcPatternGetString(pattern, FC_FILE, 0, &path) == FcResultMatch
        ? QString::fromUtf8(reinterpret_cast<const char *>(path))
        : QString();
}

FcPattern *familyPattern(const QString &name, const QString &language = QString())
{
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.toUtf8().constData()));
    // The office asks with the text's language, which decides among substitutes.
    if (!language.isEmpty())
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8 *>(language.toUtf8().constData()));
    return pattern;
}

struct PatternDeleter
{
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

} // namespace

QString kindName(FontUse::Kind kind)
{
    switch (kind) {
    case FontUse::Kind::Twin:
        return QStringLiteral("twin");
    case FontUse::Kind::Substitute:
        return QStringLiteral("substitute");
    case FontUse::Kind::Embedded:
        return QStringLiteral("embedded");
    case FontUse::Kind::Given:
        return QStringLiteral("given");
    }
    return QString();
}

struct FontLookup::Config
{
    FcConfig *fonts = nullptr;
    // Only fontconfig's metric-alias rules: what they add to a family are its twins.
    FcConfig *metricAliases = nullptr;

    ~Config()
    {
        if (fonts)
            FcConfigDestroy(fonts);
        if (metricAliases)
            FcConfigDestroy(metricAliases);
    }
};

FontLookup::FontLookup(QStringList givenFolders)
    : m_config(std::make_unique<Config>())
    , m_givenFolders(std::move(givenFolders))
{
    // As the offices load it: FONTCONFIG_FILE and the rest of the environment count.
    m_config->fonts = FcInitLoadConfigAndFonts();
    if (!m_config->fonts)
        return;
    FcStrList *files = FcConfigGetConfigFiles(m_config->fonts);
    while (FcChar8 *path = FcStrListNext(files)) {
        if (!QByteArray(reinterpret_cast<const char *>(path)).endsWith(kMetricAliasesFile))
            continue;
        m_config->metricAliases = FcConfigCreate();
        if (!FcConfigParseAndLoad(m_config->metricAliases, path, FcFalse)) {
            FcConfigDestroy(m_config->metricAliases);
            m_config->metricAliases = nullptr;
        }
        break;
    }
    FcStrListDone(files);
}

FontLookup::~FontLookup() = default;

QList<FontUse> FontLookup::check(const DocumentFonts &fonts, bool embeddedUsed) const
{
    QList<FontUse> uses;
    if (!m_config->fonts)
        return uses;
    std::lock_guard lock(m_mutex);
    for (const AskedFamily &asked : fonts.asked) {
        if (kRecodedSymbolFonts.contains(asked.family, Qt::CaseInsensitive))
            continue;
        if (embeddedUsed && fonts.embeds(asked.family)) {
            uses.append({asked.family, {asked.family}, FontUse::Kind::Embedded});
            continue;
        }
        const Pattern pattern(familyPattern(asked.family, asked.language));
        FcConfigSubstitute(m_config->fonts, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        const Pattern match(FcFontMatch(m_config->fonts, pattern.get(), &result));
        if (!match)
            continue;
        const QStringList matched = families(match.get());
        const QString path = file(match.get());
        const bool given = std::any_of(m_givenFolders.cbegin(), m_givenFolders.cend(), [&](const QString &folder) {
            return path.startsWith(folder + QLatin1Char('/'));
        });
        if (matched.contains(asked.family, Qt::CaseInsensitive)) {
            if (given)
                uses.append({asked.family, {matched.constFirst()}, FontUse::Kind::Given});
            continue;
        }
        if (m_config->metricAliases) {
            const Pattern aliases(familyPattern(asked.family));
            FcConfigSubstitute(m_config->metricAliases, aliases.get(), FcMatchPattern);
            if (families(aliases.get()).contains(matched.constFirst(), Qt::CaseInsensitive)) {
                uses.append({asked.family, {matched.constFirst()}, FontUse::Kind::Twin});
                continue;
            }
        }
        FontUse use{asked.family, {matched.constFirst()}, FontUse::Kind::Substitute};
        // Characters that the substitute lacks come from the next fonts that have them, as
        // the office falls back glyph by glyph.
        FcCharSet *covered = nullptr;
        FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &covered);
        QList<char32_t> missing;
        for (const char32_t code : asked.characters)
            if (covered && !FcCharSetHasChar(covered, code))
                missing.append(code);
        if (!missing.isEmpty()) {
            FcCharSet *wanted = FcCharSetCreate();
            for (const char32_t code : missing)
                FcCharSetAddChar(wanted, code);
            const Pattern fallback(familyPattern(asked.family, asked.language));
            FcPatternAddCharSet(fallback.get(), FC_CHARSET, wanted);
            FcConfigSubstitute(m_config->fonts, fallback.get(), FcMatchPattern);
            FcDefaultSubstitute(fallback.get());
            if (FcFontSet *sorted = FcFontSort(m_config->fonts, fallback.get(), FcTrue, nullptr, &result)) {
                for (int i = 0; i < sorted->nfont && !missing.isEmpty() && use.used.size() <= kMostFallbacks; ++i) {
                    FcCharSet *has = nullptr;
                    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch)
                        continue;
                    const auto before = missing.size();
                    missing.erase(std::remove_if(missing.begin(), missing.end(),
                                                 [&](char32_t code) { return FcCharSetHasChar(has, code); }),
                                  missing.end());
                    const QString name = family(sorted->fonts[i]);
                    if (missing.size() < before && !use.used.contains(name))
                        use.used.append(name);
                }
                FcFontSetDestroy(sorted);
            }
            FcCharSetDestroy(wanted);
        }
        uses.append(use);
    }
    return uses;
}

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
            int version = 0;
            FcPatternGetInteger(fonts->fonts[i], FC_FONTVERSION, 0, &version);
            lines << QStringLiteral("%1\t%2\t%3")
                         .arg(family(fonts->fonts[i]), QString::fromUtf8(reinterpret_cast<const char *>(style)))
                         .arg(version);
        }
    }
    lines.sort();
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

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
