#pragma once

namespace common {
class MessageOwner;
}

namespace engine {
class OfficeBridge;

// Returns when the office can be driven; otherwise offers the download page and ends the program.
void checkOfficeInstalled(common::MessageOwner *owner, OfficeBridge &bridge);

} // namespace engine
