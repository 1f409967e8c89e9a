#pragma once

#include "convert/carried_fonts.h"
#include "convert/document_fonts.h"
#include "convert/font_lookup.h"
#include "convert/pdf_fonts.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace convert {

// A family that a document asks for and that its PDF does not have from the installed fonts,
// and what the PDF has in its place.
struct FontUse
{
    enum class Kind {
        Twin,       // a font of the same widths, as fontconfig's configuration declares it
        Substitute, // another font: lines and pages may come out otherwise
        Embedded,   // the font that the document carries
        Given       // a font of the run's font folders
    };
    QString asked;
    QStringList used;
    Kind kind = Kind::Substitute;
};

QString kindName(FontUse::Kind kind);

// What the fonts of a PDF tell of the families that its document's text asks for.
struct FontVerdict
{
    // The families the PDF does not have from the installed fonts, in the order asked.
    QList<FontUse> fonts;
    // The PDF's fonts that no asked family explains: those of form controls, of characters
    // that the asked fonts lack, of text the document's reading does not see.
    QStringList fallback;
    // Whether every family was examined, and the PDF read to its end.
    bool complete = true;

    // The families that the PDF lacks, with their twins.
    QStringList substituted() const;
};

// Decides each asked family from the fonts that the PDF uses: present in it itself, or as a
// twin that fontconfig declares, is no substitute; otherwise it is, and the PDF's fonts that
// fontconfig would draw its characters in are named. carried: the faces the document carries,
// when the office loads them. Names are compared as fontconfig compares them, after the
// office's feature suffix (":wght=700") is dropped.
FontVerdict decideFonts(const DocumentFonts &asked, const QList<FontNames> &carried, const PdfFonts &pdf,
                        const FontLookup &lookup, QDeadlineTimer deadline);

// How a run checks its documents' fonts.
struct FontCheckSettings
{
    // Whether the offices load the fonts that documents carry.
    bool embeddedFonts = true;
    // A document whose PDF lacks an asked family, and its twins, fails (--require-fonts).
    bool requireFonts = false;
    // Opens the PDFs, when they are written with one.
    QString openPassword;
    std::chrono::milliseconds documentLimit{std::chrono::minutes(30)};
    // Names under which messages show some documents (standard input).
    QHash<QString, QString> shownAs;
};

// What a document is told of its PDF's fonts.
struct PdfJudgement
{
    FontVerdict verdict;
    QStringList warnings;
    // Why the PDF must not be delivered; empty when it may.
    QString refusal;
};

// The check of one document: what its text asks for, read before its office gets it, and the
// judgement of its PDF, made before the PDF is delivered.
struct DocumentFontCheck
{
    // The office loads fonts that the document carries and keeps them until it ends: it is
    // started afresh before its next document, which must not be drawn with them.
    bool loadsOwnFonts = false;
    std::function<PdfJudgement(const QString &pdf)> judgePdf;
};

using FontCheck = std::function<DocumentFontCheck(const QString &source, std::chrono::steady_clock::time_point start)>;

// The processor time of the calling thread, in nanoseconds: what the check's cost is told in.
qint64 threadProcessorTime();

// The check a run makes of every document. lookup is asked for once the first PDF is judged;
// spent adds up the processor time of it all.
FontCheck makeFontCheck(const FontCheckSettings &settings, std::function<std::shared_ptr<const FontLookup>()> lookup,
                        std::shared_ptr<std::atomic<qint64>> spent);

} // namespace convert
