#include "engine/property_value.h"

#include "common/failure.h"

namespace engine {

PropertyValue makePropertyValue(OfficeBridge &bridge, const QString &name, const QVariant &value)
{
    const ObjectRef serviceManager = bridge.createServiceManager();
    if (!serviceManager)
        throw common::Failure(QStringLiteral("Object variable not set"));
    return {name, value};
}

} // namespace engine
