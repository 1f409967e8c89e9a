#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace convert {

// What a font file calls itself, as a PDF and fontconfig name it.
struct FontNames
{
    QString postScriptName;
    // Its families (the typographic family first where it has one), each once.
    QStringList families;
};

// The names of each face of a TrueType or OpenType font, or of a collection of them; empty for
// anything else.
QList<FontNames> fontNames(const QByteArray &font);

// The faces of the fonts that a document carries: files in an OpenDocument package that its
// font declarations name, fonts written into a flat document, and a Word file's embedded
// fonts. Empty when it carries none, or they cannot be read.
QList<FontNames> carriedFonts(const QString &path);

} // namespace convert
