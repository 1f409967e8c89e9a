#include "engine/property_value.h"

#include "common/failure.h"

namespace office {

PropertyValue makePropertyValue(OfficeBridge &bridge, const QString &name, const QVariant &value)
{
    const ObjectRef serviceManager = bridge.createServiceManager();
    if (!serviceManager)
        throw Failure(QStringLiteral("Object variable not set"));
    return {name, value};
}

} // namespace office
