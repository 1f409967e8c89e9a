#pragma once

#include <QString>

namespace common {
class MessageOwner;
}

namespace engine {

class OfficeBridge;

// What an export run reads from and shows in its front end. Everything is read afresh
// for every document, so a change made while the run goes on applies to the next one.
class ExportView
{
public:
    virtual ~ExportView() = default;

    // The File list: rows counted from 1; rowText throws Failure for a row that is gone.
    virtual int rowCount() const = 0;
    virtual QString rowText(int row) const = 0;

    // The destination: the chosen folder, and which of the two save options is selected.
    virtual QString destinationFolder() const = 0;
    virtual bool saveToDestinationFolder() const = 0;
    virtual bool saveBesideOriginal() const = 0;

    virtual void setProgressValue(int percent) = 0;
    virtual void setProgressText(const QString &text) = 0;
    virtual void setBusyPointer(bool busy) = 0;

    // Set for as long as a run goes on; a second run does not start meanwhile.
    virtual bool exportInProgress() const = 0;
    virtual void setExportInProgress(bool inProgress) = 0;

    // The window that owns the run's messages and error reports (may be none).
    virtual common::MessageOwner *messageOwner() const = 0;
};

// Exports every listed document to PDF through the office, one after the other. A step
// that fails is reported with its number and the run goes on with the next step.
void runExport(ExportView &view, OfficeBridge &bridge);

} // namespace engine
