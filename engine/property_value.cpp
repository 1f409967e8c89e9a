#include "engine/property_value.h"

#include "common/failure.h"

namespace office {

void requireServiceManager(OfficeBridge &bridge)
{
    if (!bridge.createServiceManager())
        throw Failure(QStringLiteral("Object variable not set"));
}

} // namespace office
