#pragma once

#include "engine/office_bridge.h"

#include <QtGlobal>

#include <memory>

namespace office {

class LibreOfficeBridge;

// The window's office with a second one beside it. One office does one thing at a time, and
// a machine has more than one processor: while the run goes through its documents on the
// first office, the second converts later ones of the list (every other one, never the next)
// into a folder of its own. When the run reaches such a document, the calls answer from what
// the second office made: the load gives a document, the export puts its PDF where the run
// asks for it. A document the second office did not convert cleanly, or whose PDF cannot be
// put in place, goes through the first office as it would have without the second, so every
// report is the one the first office gives.
//
// The second office starts with the first run of more than a few documents and stays for the
// later ones; calls other than a document's load, export and close go to the first office.
class WorkAheadBridge : public engine::OfficeBridge
{
    Q_DISABLE_COPY_MOVE(WorkAheadBridge)

public:
    // The second office is started on a thread of its own when a run first needs it.
    WorkAheadBridge(std::shared_ptr<engine::OfficeBridge> first, std::shared_ptr<LibreOfficeBridge> second);
    ~WorkAheadBridge() override;

    engine::ObjectRef createServiceManager() override;
    engine::ObjectRef createInstance(const engine::ObjectRef &serviceManager, const QString &serviceName) override;
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override;
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override;
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override;
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override;
    void closeDocument(const engine::ObjectRef &document) override;
    void expectDocuments(const QStringList &paths, const engine::FilterData &options) override;
    bool waitsThroughAnswerWait() const override;

    // How many documents' PDFs came from the second office since this bridge was made.
    int documentsFromSecondOffice() const;

private:
    class Ahead;
    std::shared_ptr<engine::OfficeBridge> m_first;
    std::unique_ptr<Ahead> m_ahead;
};

// The window's office: LibreOffice, with a second one working ahead where the machine has more
// than one processor.
std::shared_ptr<engine::OfficeBridge> makeWindowOffice();

} // namespace office
