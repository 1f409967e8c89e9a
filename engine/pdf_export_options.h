#pragma once

#include "engine/office_bridge.h"

namespace office {

inline const QString kDirectValueState = QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE");

// The fixed "FilterData" of every export: 41 entries, the last one nameless and without
// a value (an omitted argument). Built afresh for each document.
FilterData pdfExportOptions();

} // namespace office
