#pragma once

class MessageOwner;

namespace office {
class OfficeBridge;

// Returns when the office can be driven; otherwise offers the download page and ends the program.
void checkOfficeInstalled(MessageOwner *owner, OfficeBridge &bridge);

} // namespace office
