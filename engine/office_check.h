#pragma once

class QWidget;

namespace office {
class OfficeBridge;

// Returns when the office can be driven; otherwise offers the download page and ends the program.
void checkOfficeInstalled(QWidget *owner, OfficeBridge &bridge);

} // namespace office
