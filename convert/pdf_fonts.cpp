#include "convert/pdf_fonts.h"

#include <QFile>
#include <QRegularExpression>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-font.h>

#include <memory>
#include <mutex>

namespace convert {

namespace {

// A subset of a font carries six capital letters and a plus sign before its name.
const QRegularExpression kSubsetTag(QStringLiteral("^[A-Z]{6}\\+"));

// The smallest PDF the library opens.
const char kSmallestPdf[] = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// The library writes its complaints about damaged PDFs to standard error; the check reports
// what it could not read itself. It makes its settings (tables of names, encodings and fonts)
// when its first document opens and drops them when its last one closes, which costs more
// than reading a PDF's fonts: one document is kept open for the process's life, never closed,
// as a worker left behind at the end may still be reading.
void prepareLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
        [[maybe_unused]] static const poppler::document *const kept =
            poppler::document::load_from_raw_data(kSmallestPdf, int(sizeof kSmallestPdf - 1));
    });
}

} // namespace

PdfFonts pdfFonts(const QString &path, const QString &openPassword, QDeadlineTimer deadline)
{
    prepareLibrary();
    PdfFonts fonts;
    const std::string password = openPassword.toStdString();
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file(QFile::encodeName(path).toStdString(), password, password));
    if (!document || document->is_locked())
        return fonts;
    const std::unique_ptr<poppler::font_iterator> pages(document->create_font_iterator());
    while (pages->has_next()) {
        if (deadline.hasExpired())
            return fonts;
        for (const poppler::font_info &font : pages->next()) {
            const QString name = QString::fromStdString(font.name()).remove(kSubsetTag);
            if (!name.isEmpty() && !fonts.names.contains(name))
                fonts.names << name;
        }
    }
    fonts.complete = true;
    return fonts;
}

} // namespace convert
