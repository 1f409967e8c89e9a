#pragma once

#include "engine/office_bridge.h"

#include <QList>

#include <variant>

namespace engine {

inline const QString kDirectValueState = QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE");

enum class PdfValueType { Flag, Number, Text };

// Why an option of the office's PDF export cannot take a value of the caller's choosing.
enum class PdfOptionLock {
    None,
    OpenPassword,       // the password to open the PDF, and the switch that asks for it
    PermissionPassword, // the password that lifts the restrictions, and its switch
    Signing,            // needs a certificate object, which no value names
    Dialog,             // belongs to the options dialog, which an export without one never shows
};

// One option of the office's PDF export filter, as this program knows it.
struct PdfOption
{
    const char *name;
    PdfValueType type;
    // Its value in the default list that every export starts from; none when the option is
    // not in that list. Numbers are 16-bit there, as the list has always sent them; the
    // office reads any whole number alike.
    std::variant<std::monostate, bool, qint16, const char *> defaultValue;
    PdfOptionLock lock = PdfOptionLock::None;
    // Why the office's own PDF export settings (Filter/PDF/Export) do not list it; null when
    // they do, with the same type.
    const char *notInSettings = nullptr;
};

// Every PDF export option the program knows: the default list's, in its order, then the
// others by name.
const QList<PdfOption> &pdfOptionTable();

// Why an option with this lock cannot be set, in words that name no option of a program.
QString lockReason(PdfOptionLock lock);

// The fixed "FilterData" of every export: the table's default values in the table's order
// (41 entries), the last one nameless and without a value (an omitted argument). Built afresh
// for each document.
FilterData pdfExportOptions();

} // namespace engine
