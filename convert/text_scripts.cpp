/*
 * Sorts characters into the three scripts for which the office keeps fonts, and names languages.
 * scriptOf checks fixed code-point ranges in order: ASCII first, then the complex and Asian
 * ranges, then the weak ones; anything left is Western, so 'é' (0xE9) is Western.
 * fontconfigLanguage builds a lowercased language-country tag, and officeDefaultLanguage picks a
 * language for a script from the locale.
 */
#include "convert/text_scripts.h"

#include <QStringList>

namespace convert {

Script scriptOf(char32_t c)
{
    // ASCII letters are Western; digits, spaces and punctuation are Weak.
    if (c < 0x80)
        return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ? Western : Weak;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0EFF)
        || (c >= 0x0F00 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0xA980 && c <= 0xAADF)
        || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return Complex;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x9FFF)
        || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF))
        return Asian;
    // The no-break space and the range 0x2000 to 0x206F are Weak, like ASCII punctuation.
    if (c == 0xA0 || (c >= 0x2000 && c <= 0x206F))
        return Weak;
    return Western;
}

QString fontconfigLanguage(const QString &language, const QString &country)
{
    // No language, "none" and "zxx" all give an empty name. For example "zh" with "CN" gives
    // "zh-cn", and "de" with no country gives "de".
    if (language.isEmpty() || language == QLatin1String("none") || language == QLatin1String("zxx"))
        return QString();
    return (country.isEmpty() ? language : language + QLatin1Char('-') + country).toLower();
}

QString officeDefaultLanguage(int script)
{
    // Only LC_ALL and then LANG are read. "zh_CN.UTF-8" gives "zh"; "C" gives "c", which is in
    // neither list.
    QString locale = qEnvironmentVariable("LC_ALL");
    if (locale.isEmpty())
        locale = qEnvironmentVariable("LANG");
    const QString language = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('.'), 0, 0).toLower();
    static const QStringList asian{QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("ko")};
    static const QStringList complex{QStringLiteral("ar"), QStringLiteral("he"), QStringLiteral("fa"),
                                     QStringLiteral("ur"), QStringLiteral("hi"), QStringLiteral("th"),
                                     QStringLiteral("bn"), QStringLiteral("ta"), QStringLiteral("my")};
    // Script 1 under a "de" locale gives "ja", and under a "ko" locale gives "ko"; scripts 0 and 3
    // give an empty string.
    if (script == 1)
        return asian.contains(language) ? language : QStringLiteral("ja");
    if (script == 2)
        return complex.contains(language) ? language : QStringLiteral("hi");
    return QString();
}

} // namespace convert
