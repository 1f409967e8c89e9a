/*
 * Keeps what the program knows of the office's PDF export options in one static table and builds
 * two things from it: the fixed FilterData list that every export sends, and the words that
 * explain each lock. Each row holds a name, a value type, an optional default, a lock and a note
 * on why the office's own settings leave it out. pdfExportOptions turns the rows that have a
 * default into entries, in table order.
 */
#include "engine/pdf_export_options.h"

namespace engine {

namespace {

using Type = PdfValueType;
using Lock = PdfOptionLock;

// Filter data that only the export reads: the office keeps no setting for it.
const char kExportOnly[] = "read by the export alone, never kept as a setting";
// Like kExportOnly, these texts fill notInSettings in the table below; a row whose field stays
// null is one the office's settings list with the same type.
const char kDialogText[] = "a text of the options dialog";
const char kSecret[] = "a secret, never kept as a setting";

// The texts that lockReason returns, one for each lock other than None, worded so that a caller
// can show them unchanged.
const QString kOpenPasswordReason = QStringLiteral(
    "the password to open the PDF comes from a file or an environment variable, where no other local user can read it");
const QString kPermissionPasswordReason = QStringLiteral(
    "the password that lifts the PDF's restrictions comes from a file or an environment variable, where no other "
    "local user can read it");
const QString kSigningReason = QStringLiteral("signing needs a certificate object, which no value can name");
const QString kDialogReason =
    QStringLiteral("it is the text of the options dialog's button, and an export without a dialog shows none");

} // namespace

const QList<PdfOption> &pdfOptionTable()
{
    // Built once, on the first call, as a function-local static, so every caller gets a reference
    // to the same list, which lives until the program ends. The rows with a value come first and
    // make up the default list; the rows given {} have no default and are never sent by
    // pdfExportOptions.
    static const QList<PdfOption> table{
        {"UseLosslessCompression", Type::Flag, false},
        {"Quality", Type::Number, qint16(90)},
        {"ReduceImageResolution", Type::Flag, false},
        {"MaxImageResolution", Type::Number, qint16(300)},
        {"UseTaggedPDF", Type::Flag, false},
        {"SelectPdfVersion", Type::Number, qint16(0)},
        {"ExportNotes", Type::Flag, false},
        {"ExportBookmarks", Type::Flag, true},
        {"OpenBookmarkLevels", Type::Number, qint16(-1)},
        {"UseTransitionEffects", Type::Flag, true},
        {"IsSkipEmptyPages", Type::Flag, true},
        {"IsAddStream", Type::Flag, false},
        {"FormsType", Type::Number, qint16(0)},
        {"ExportFormFields", Type::Flag, true},
        {"HideViewerToolbar", Type::Flag, false},
        {"HideViewerMenubar", Type::Flag, false},
        {"HideViewerWindowControls", Type::Flag, false},
        {"ResizeWindowToInitialPage", Type::Flag, false},
        {"CenterWindow", Type::Flag, false},
        {"OpenInFullScreenMode", Type::Flag, false},
        {"DisplayPDFDocumentTitle", Type::Flag, true},
        {"InitialView", Type::Number, qint16(0)},
        {"Magnification", Type::Number, qint16(0)},
        {"Zoom", Type::Number, qint16(100)},
        {"PageLayout", Type::Number, qint16(0)},
        {"FirstPageOnLeft", Type::Flag, false},
        {"InitialPage", Type::Number, qint16(1)},
        {"Printing", Type::Number, qint16(2)},
        {"Changes", Type::Number, qint16(4)},
        {"EnableCopyingOfContent", Type::Flag, true},
        {"EnableTextAccessForAccessibilityTools", Type::Flag, true},
        {"ExportLinksRelativeFsys", Type::Flag, false},
        {"PDFViewSelection", Type::Number, qint16(0)},
        {"ConvertOOoTargetToPDFTarget", Type::Flag, false},
        {"ExportBookmarksToPDFDestination", Type::Flag, false},
        {"_OkButtonString", Type::Text, "", Lock::Dialog, kDialogText},
        {"EncryptFile", Type::Flag, false, Lock::OpenPassword, kExportOnly},
        {"DocumentOpenPassword", Type::Text, "", Lock::OpenPassword, kSecret},
        {"RestrictPermissions", Type::Flag, false, Lock::PermissionPassword, kExportOnly},
        {"PermissionPassword", Type::Text, "", Lock::PermissionPassword, kSecret},

        {"AllowDuplicateFieldNames", Type::Flag, {}},
        {"ExportHiddenSlides", Type::Flag, {}},
        {"ExportNotesPages", Type::Flag, {}},
        {"ExportOnlyNotesPages", Type::Flag, {}},
        {"ExportPlaceholders", Type::Flag, {}},
        {"IsRedactMode", Type::Flag, {}, Lock::None, kExportOnly},
        {"PDFUACompliance", Type::Flag, {}},
        {"PageRange", Type::Text, {}, Lock::None, kExportOnly},
        {"SignPDF", Type::Flag, {}, Lock::Signing, kExportOnly},
        {"SignatureCertificate", Type::Text, {}, Lock::Signing, kExportOnly},
        {"SignatureContactInfo", Type::Text, {}, Lock::Signing, kExportOnly},
        {"SignatureLocation", Type::Text, {}, Lock::Signing, kExportOnly},
        {"SignaturePassword", Type::Text, {}, Lock::Signing, kSecret},
        {"SignatureReason", Type::Text, {}, Lock::Signing, kExportOnly},
        {"SignatureTSA", Type::Text, {}, Lock::Signing, kExportOnly},
        {"SinglePageSheets", Type::Flag, {}},
        {"TiledWatermark", Type::Text, {}, Lock::None, kExportOnly},
        {"UseReferenceXObject", Type::Flag, {}, Lock::None, kExportOnly},
        {"Watermark", Type::Text, {}, Lock::None, kExportOnly},
        {"WatermarkColor", Type::Number, {}, Lock::None, kExportOnly},
        {"WatermarkFontHeight", Type::Number, {}, Lock::None, kExportOnly},
        {"WatermarkFontName", Type::Text, {}, Lock::None, kExportOnly},
        {"WatermarkRotateAngle", Type::Number, {}, Lock::None, kExportOnly},
    };
    return table;
}

QString lockReason(PdfOptionLock lock)
{
    // None breaks out to the empty reason at the end, so a non-empty result means the option is
    // locked.
    switch (lock) {
    case PdfOptionLock::OpenPassword:
        return kOpenPasswordReason;
    case PdfOptionLock::PermissionPassword:
        return kPermissionPasswordReason;
    case PdfOptionLock::Signing:
        return kSigningReason;
    case PdfOptionLock::Dialog:
        return kDialogReason;
    case PdfOptionLock::None:
        break;
    }
    return {};
}

FilterData pdfExportOptions()
{
    FilterData options;
    for (const PdfOption &option : pdfOptionTable()) {
        // Turns the variant's alternative into a QVariant: monostate into an invalid one, a C
        // string into a Latin-1 QString, and a bool or a qint16 kept with its own type. Keeping
        // qint16 matters because FilterDataEntry equality also compares type ids, so Quality 90
        // held as an int would not equal the default entry.
        const QVariant value = std::visit(
            [](const auto &given) -> QVariant {
                using Given = std::decay_t<decltype(given)>;
                if constexpr (std::is_same_v<Given, std::monostate>)
                    return {};
                else if constexpr (std::is_same_v<Given, const char *>)
                    return QString::fromLatin1(given);
                else
                    return QVariant::fromValue(given);
            },
            option.defaultValue);
        // Skips only the rows with no default; with this table 40 rows pass, each with handle 0
        // and the direct-value state.
        if (value.isValid())
            options.append({QString::fromLatin1(option.name), 0, value, kDirectValueState});
    }
    // The closing nameless entry with an invalid value, the omitted argument that brings the list
    // to 41 entries.
    options.append({QString::fromLatin1(""), 0, QVariant(), kDirectValueState});
    return options;
}

} // namespace engine
