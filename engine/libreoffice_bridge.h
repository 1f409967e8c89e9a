#pragma once

#include "office_bridge.h"

#include <memory>

namespace office {

// The bridge to Scrivolt's own headless LibreOffice process.
std::shared_ptr<OfficeBridge> makeLibreOfficeBridge();

} // namespace office
