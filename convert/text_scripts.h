#pragma once

#include <QString>

namespace convert {

// The office keeps a font for each of three kinds of script, and draws each character in
// the one of its script.
enum Script { Western = 0, Asian = 1, Complex = 2, Weak = 3 };

// As the office sorts characters into scripts; digits, spaces and punctuation go with the
// text around them.
Script scriptOf(char32_t c);

// fontconfig's name of a language: "zh-cn" for zh-CN.
QString fontconfigLanguage(const QString &language, const QString &country);

// The language the office takes for text of a script when the document names none: that of
// its locale when it is written in that script, else Japanese for Asian text and Hindi for
// complex text, as the office does under other locales.
QString officeDefaultLanguage(int script);

} // namespace convert
