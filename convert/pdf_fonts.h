#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

namespace convert {

// The fonts a PDF's pages use, as the PDF names them.
struct PdfFonts
{
    // PostScript names without the subset tag ("ABCDEF+"), each once, in the order met.
    QStringList names;
    // False when the PDF could not be read, or the deadline came before its last page.
    bool complete = false;
};

// Reads the fonts of the PDF at path, page by page until the deadline; openPassword opens a
// PDF that asks for one.
PdfFonts pdfFonts(const QString &path, const QString &openPassword, QDeadlineTimer deadline);

} // namespace convert
