#include "libreoffice_bridge.h"

// Placeholder until the UNO bridge lands.
namespace office {
std::shared_ptr<OfficeBridge> makeLibreOfficeBridge()
{
    return nullptr;
}
} // namespace office
