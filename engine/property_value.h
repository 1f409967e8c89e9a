#pragma once

#include "engine/office_bridge.h"

namespace engine {

// The export run makes every argument of an office call through the office, as it makes the
// office's objects: a step whose argument cannot be made (no office could be started or
// reached) fails on its own, with the office's reason, before the call it is for.
void requireServiceManager(OfficeBridge &bridge);

template<class Value>
Value argumentThroughOffice(OfficeBridge &bridge, Value value)
{
    requireServiceManager(bridge);
    return value;
}

} // namespace engine
