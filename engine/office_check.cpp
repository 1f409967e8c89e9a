#include "office_check.h"

namespace office {
void CheckOfficeInstalled(QWidget *, OfficeBridge &) {}
} // namespace office
