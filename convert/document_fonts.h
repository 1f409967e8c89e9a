#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace convert {

// A font family that some text of a document is set in, with the characters set in it (as
// many as it takes to tell which fonts can draw them).
struct AskedFamily
{
    QString family;
    QSet<char32_t> characters;
    // The language of the text set in it, as fontconfig names languages ("ja", "ar-sa"), which
    // decides the substitute; empty when it is not known.
    QString language;
};

// The most families that a document's reading collects: enough for any document written to be
// read, few enough that one written to tie up the reading does not.
inline constexpr int kMostAskedFamilies = 1000;

// The font families a document's text is set in, as the office would take them from it.
struct DocumentFonts
{
    // In the order met; each family once (letter case aside).
    QList<AskedFamily> asked;
    // Its text asks for more families than kMostAskedFamilies: those past it are not in asked.
    bool moreFamilies = false;
    // Families whose font files the document carries.
    QStringList embedded;

    bool embeds(const QString &family) const { return embedded.contains(family, Qt::CaseInsensitive); }
};

// Reads an OpenDocument text (package or flat XML) or a .docx: the families set on text
// that is drawn, through style inheritance (paragraph, character and default styles),
// in the body, headers and footers, tables, notes, fields, text boxes and shapes, and in
// bullets and numbering. A family counts for a script's slot (Western, Asian, complex)
// only when text of that script uses it; one that is only declared counts for nothing.
// Empty for anything it cannot read.
DocumentFonts documentFonts(const QString &path);

} // namespace convert
