#include "property_value.h"

#include "failure.h"

namespace office {

PropertyValue MakePropertyValue(OfficeBridge &bridge, const QString &name, const QVariant &value)
{
    const ObjectRef serviceManager = bridge.createServiceManager();
    if (!serviceManager)
        throw Failure(QStringLiteral("Object variable not set"));
    return {name, value};
}

} // namespace office
