#include "convert/font_check.h"

#include <QBitArray>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <ctime>
#include <optional>

namespace convert {

namespace {

const QString kNotAllExamined = QStringLiteral("%1: its fonts were not all examined: %2");
const QString kTooManyFamilies = QStringLiteral("its text asks for more than %1 font families");
const QString kPdfUnread = QStringLiteral("its PDF's fonts could not be read");
const QString kPastLimit = QStringLiteral("the document's time limit came first");
const QString kFontsMissing = QStringLiteral(
    "Its PDF lacks fonts that its text asks for, and fonts of the same widths (--require-fonts): %1.");
const QString kFontsUnknown =
    QStringLiteral("Its fonts could not all be examined (%1), so it is not known whether its PDF has them "
                   "(--require-fonts).");
const QString kJoined = QStringLiteral(", ");

// Fonts whose characters the office maps onto OpenSymbol's: a bullet in Symbol or Wingdings
// comes out as its author saw it, in OpenSymbol.
const QStringList kRecodedSymbolFonts{QStringLiteral("Symbol"),        QStringLiteral("Wingdings"),
                                      QStringLiteral("Wingdings 2"),   QStringLiteral("Wingdings 3"),
                                      QStringLiteral("Webdings"),      QStringLiteral("Monotype Sorts"),
                                      QStringLiteral("MT Extra"),      QStringLiteral("Marlett"),
                                      QStringLiteral("StarSymbol"),    QStringLiteral("OpenSymbol")};
const QString kOpenSymbol = QStringLiteral("OpenSymbol");

// A font of the PDF, as far as it can be told where it comes from.
struct PdfFont
{
    QString shown;
    QStringList keys; // familyKey of each of its families
    enum class Origin { Installed, Given, Carried, Unknown } origin = Origin::Unknown;
};

PdfFont describe(const QString &postScriptName, const QHash<QString, FontNames> &carried, const FontLookup &lookup)
{
    PdfFont font;
    QStringList families;
    if (const auto found = carried.constFind(postScriptName); found != carried.constEnd()) {
        families = found->families;
        font.origin = PdfFont::Origin::Carried;
    } else if (const std::optional<KnownFont> known = lookup.fontNamed(postScriptName)) {
        families = known->families;
        font.origin = known->given ? PdfFont::Origin::Given : PdfFont::Origin::Installed;
    } else {
        // A font that no one here knows: its PostScript name is most often its family without
        // spaces, and its style after a hyphen.
        families = QStringList{postScriptName.section(QLatin1Char('-'), 0, 0)};
    }
    font.shown = families.isEmpty() ? postScriptName : families.constFirst();
    for (const QString &family : std::as_const(families))
        font.keys << familyKey(family);
    return font;
}

// The family as the office looks it up: without the feature settings that may follow a colon.
QString withoutFeatures(const QString &family)
{
    return family.section(QLatin1Char(':'), 0, 0).trimmed();
}

// The asked families as the office takes them, each once, the characters of all its names
// together.
QList<AskedFamily> distinctFamilies(const QList<AskedFamily> &asked)
{
    QList<AskedFamily> families;
    QHash<QString, qsizetype> at;
    for (const AskedFamily &family : asked) {
        const QString name = withoutFeatures(family.family);
        const QString key = familyKey(name);
        if (key.isEmpty())
            continue;
        if (const auto found = at.constFind(key); found != at.constEnd()) {
            families[*found].characters.unite(family.characters);
            continue;
        }
        at.insert(key, families.size());
        families.append({name, family.characters, family.language});
    }
    return families;
}

// Decides the families one after the other against the PDF's fonts.
class Judge
{
public:
    Judge(const QList<FontNames> &carried, const PdfFonts &pdf, const FontLookup &lookup)
        : m_lookup(lookup)
    {
        QHash<QString, FontNames> carriedByName;
        for (const FontNames &face : carried)
            carriedByName.insert(face.postScriptName, face);
        for (const QString &name : pdf.names) {
            const PdfFont font = describe(name, carriedByName, lookup);
            // Styles of one family are one font here.
            if (std::any_of(m_fonts.cbegin(), m_fonts.cend(), [&](const PdfFont &known) { return known.shown == font.shown; }))
                continue;
            for (const QString &key : font.keys)
                m_byKey[key].append(int(m_fonts.size()));
            m_fonts.append(font);
        }
        m_explained.resize(m_fonts.size());
    }

    enum class Found { Nothing, Installed, Reported };

    // What the PDF has of the family, itself or as a twin, and what to report of it when that
    // is not the installed family itself. Marks the fonts it finds as explained.
    Found find(const AskedFamily &family, FontUse &report)
    {
        if (const QList<int> own = m_byKey.value(familyKey(family.family)); !own.isEmpty()) {
            explain(own);
            for (const int i : own) {
                const PdfFont &font = m_fonts.at(i);
                if (font.origin == PdfFont::Origin::Carried || font.origin == PdfFont::Origin::Given) {
                    report = {family.family, {font.shown},
                              font.origin == PdfFont::Origin::Carried ? FontUse::Kind::Embedded : FontUse::Kind::Given};
                    return Found::Reported;
                }
            }
            return Found::Installed;
        }
        QList<int> twins;
        for (const QString &twin : m_lookup.twinsOf(family.family))
            for (const int i : m_byKey.value(twin))
                if (!twins.contains(i))
                    twins << i;
        if (twins.isEmpty())
            return Found::Nothing;
        explain(twins);
        report = {family.family, shown(twins), FontUse::Kind::Twin};
        return Found::Reported;
    }

    // The PDF's fonts that fontconfig would draw the family's characters in: the first that has
    // some of them, then those that have the rest. Fonts that no present family explains come
    // first; a font that another family asked for stands in when none of them does.
    QStringList standIns(const AskedFamily &family)
    {
        const QList<StandIn> sorted = m_lookup.standIns(family.family, family.language);
        QList<int> used = standIns(family, sorted, false);
        if (used.isEmpty())
            used = standIns(family, sorted, true);
        m_standingIn.append(used);
        return shown(used);
    }

    void explainSymbols()
    {
        explain(m_byKey.value(familyKey(kOpenSymbol)));
    }

    QStringList unexplained() const
    {
        QList<int> left;
        for (int i = 0; i < m_fonts.size(); ++i)
            if (!m_explained.testBit(i) && !m_standingIn.contains(i))
                left << i;
        return shown(left);
    }

private:
    QList<int> standIns(const AskedFamily &family, const QList<StandIn> &sorted, bool explainedToo) const
    {
        QList<char32_t> left(family.characters.cbegin(), family.characters.cend());
        QList<int> used;
        for (const StandIn &standIn : sorted) {
            for (const int i : m_byKey.value(familyKey(standIn.family))) {
                if ((m_explained.testBit(i) && !explainedToo) || used.contains(i))
                    continue;
                const auto before = left.size();
                left.erase(std::remove_if(left.begin(), left.end(), [&](char32_t code) { return standIn.has(code); }),
                           left.end());
                if (left.size() < before || family.characters.isEmpty())
                    used << i;
            }
            if (left.isEmpty() && !used.isEmpty())
                break;
        }
        return used;
    }

    void explain(const QList<int> &fonts)
    {
        for (const int i : fonts)
            m_explained.setBit(i);
    }

    QStringList shown(const QList<int> &fonts) const
    {
        QStringList names;
        for (const int i : fonts)
            names << m_fonts.at(i).shown;
        return names;
    }

    const FontLookup &m_lookup;
    QList<PdfFont> m_fonts;
    QHash<QString, QList<int>> m_byKey;
    QBitArray m_explained;
    QList<int> m_standingIn;
};

} // namespace

qint64 threadProcessorTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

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

QStringList FontVerdict::substituted() const
{
    QStringList families;
    for (const FontUse &use : fonts)
        if (use.kind == FontUse::Kind::Substitute)
            families << use.asked;
    return families;
}

FontVerdict decideFonts(const DocumentFonts &asked, const QList<FontNames> &carried, const PdfFonts &pdf,
                        const FontLookup &lookup, QDeadlineTimer deadline)
{
    FontVerdict verdict;
    // A document that asks for no font has nothing the PDF could contradict.
    verdict.complete = (pdf.complete || asked.asked.isEmpty()) && !asked.moreFamilies;
    if (!pdf.complete)
        return verdict;
    Judge judge(carried, pdf, lookup);
    // Whether each family is there is told first, so that the fonts of the families that are
    // there are not taken for stand-ins of those that are not.
    QList<std::pair<AskedFamily, FontUse>> decided;
    for (const AskedFamily &family : distinctFamilies(asked.asked)) {
        if (kRecodedSymbolFonts.contains(family.family, Qt::CaseInsensitive)) {
            judge.explainSymbols();
            continue;
        }
        FontUse use{family.family, {}, FontUse::Kind::Substitute};
        if (judge.find(family, use) != Judge::Found::Installed)
            decided.append({family, use});
    }
    for (auto &[family, use] : decided) {
        if (use.kind == FontUse::Kind::Substitute) {
            if (deadline.hasExpired())
                verdict.complete = false;
            else
                use.used = judge.standIns(family);
        }
        verdict.fonts.append(use);
    }
    verdict.fallback = judge.unexplained();
    return verdict;
}

FontCheck makeFontCheck(const FontCheckSettings &settings, std::function<std::shared_ptr<const FontLookup>()> lookup,
                        std::shared_ptr<std::atomic<qint64>> spent)
{
    return [settings, lookup, spent](const QString &source, std::chrono::steady_clock::time_point start) {
        const qint64 began = threadProcessorTime();
        auto asked = std::make_shared<const DocumentFonts>(documentFonts(source));
        DocumentFontCheck check;
        check.loadsOwnFonts = settings.embeddedFonts && !asked->embedded.isEmpty();
        const QDeadlineTimer deadline(start + settings.documentLimit);
        check.judgePdf = [settings, lookup, spent, source, asked, deadline](const QString &pdf) {
            const qint64 began = threadProcessorTime();
            const QList<FontNames> carried =
                settings.embeddedFonts && !asked->embedded.isEmpty() ? carriedFonts(source) : QList<FontNames>();
            const PdfFonts fonts = pdfFonts(pdf, settings.openPassword, deadline);
            PdfJudgement judgement;
            judgement.verdict = decideFonts(*asked, carried, fonts, *lookup(), deadline);
            const FontVerdict &verdict = judgement.verdict;
            if (!verdict.complete) {
                const QString why = deadline.hasExpired() ? kPastLimit
                    : !fonts.complete                     ? kPdfUnread
                                                          : kTooManyFamilies.arg(kMostAskedFamilies);
                judgement.warnings << kNotAllExamined.arg(settings.shownAs.value(source, source), why);
                if (settings.requireFonts)
                    judgement.refusal = kFontsUnknown.arg(why);
            }
            if (const QStringList missing = verdict.substituted(); settings.requireFonts && !missing.isEmpty())
                judgement.refusal = kFontsMissing.arg(missing.join(kJoined));
            *spent += threadProcessorTime() - began;
            return judgement;
        };
        *spent += threadProcessorTime() - began;
        return check;
    };
}

} // namespace convert
