/*
 * Throws a Failure when the bridge hands back a null service manager.
 */
#include "engine/property_value.h"

#include "common/failure.h"

namespace engine {

void requireServiceManager(OfficeBridge &bridge)
{
    if (!bridge.createServiceManager())
        throw common::Failure(QStringLiteral("Object variable not set"));
}

} // namespace engine
