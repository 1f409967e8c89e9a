#pragma once

#include <QString>

namespace common {

// The process-wide title of every message box and prompt that names none of its own.
QString applicationTitle();
void setApplicationTitle(const QString &title);

} // namespace common
