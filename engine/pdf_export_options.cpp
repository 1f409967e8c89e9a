#include "engine/pdf_export_options.h"

namespace office {

namespace {

FilterDataEntry entry(const char *name, const QVariant &value)
{
    return {QString::fromLatin1(name), 0, value, kDirectValueState};
}

FilterDataEntry flag(const char *name, bool value)
{
    return entry(name, QVariant(value));
}

FilterDataEntry number(const char *name, qint16 value)
{
    return entry(name, QVariant::fromValue(value));
}

FilterDataEntry text(const char *name)
{
    return entry(name, QVariant(QString(QLatin1String(""))));
}

} // namespace

FilterData pdfExportOptions()
{
    return {
        flag("UseLosslessCompression", false),
        number("Quality", 90),
        flag("ReduceImageResolution", false),
        number("MaxImageResolution", 300),
        flag("UseTaggedPDF", false),
        number("SelectPdfVersion", 0),
        flag("ExportNotes", false),
        flag("ExportBookmarks", true),
        number("OpenBookmarkLevels", -1),
        flag("UseTransitionEffects", true),
        flag("IsSkipEmptyPages", true),
        flag("IsAddStream", false),
        number("FormsType", 0),
        flag("ExportFormFields", true),
        flag("HideViewerToolbar", false),
        flag("HideViewerMenubar", false),
        flag("HideViewerWindowControls", false),
        flag("ResizeWindowToInitialPage", false),
        flag("CenterWindow", false),
        flag("OpenInFullScreenMode", false),
        flag("DisplayPDFDocumentTitle", true),
        number("InitialView", 0),
        number("Magnification", 0),
        number("Zoom", 100),
        number("PageLayout", 0),
        flag("FirstPageOnLeft", false),
        number("InitialPage", 1),
        number("Printing", 2),
        number("Changes", 4),
        flag("EnableCopyingOfContent", true),
        flag("EnableTextAccessForAccessibilityTools", true),
        flag("ExportLinksRelativeFsys", false),
        number("PDFViewSelection", 0),
        flag("ConvertOOoTargetToPDFTarget", false),
        flag("ExportBookmarksToPDFDestination", false),
        text("_OkButtonString"),
        flag("EncryptFile", false),
        text("DocumentOpenPassword"),
        flag("RestrictPermissions", false),
        text("PermissionPassword"),
        entry("", QVariant()),
    };
}

} // namespace office
