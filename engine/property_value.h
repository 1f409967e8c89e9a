#pragma once

#include "engine/office_bridge.h"

namespace engine {

// A named argument for a load or a dispatch. Each one asks the office for its own
// service manager, as every other creation does.
PropertyValue makePropertyValue(OfficeBridge &bridge, const QString &name, const QVariant &value);

} // namespace engine
