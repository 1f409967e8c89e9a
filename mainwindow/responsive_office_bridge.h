#pragma once

#include "engine/office_bridge.h"

#include <QtGlobal>

#include <memory>

namespace mainwindow {

// The office bridge as the window uses it. While a call runs, the window's thread goes on
// painting and is woken by the answer: the window stays drawn during a long document, and
// the desktop does not take it for hung. The real office runs its calls away from the
// caller already; an office that blocks its caller gets a thread for its calls. Input that arrives during a call is held back and
// reaches the window where it takes input anyway (the export run's own pass through the
// event loop), so handlers run exactly where they would with the call on the window's
// thread. A request to close the window is not held back: closing ends the program at
// once, also in the middle of a call.
class ResponsiveOfficeBridge : public engine::OfficeBridge
{
public:
    explicit ResponsiveOfficeBridge(std::shared_ptr<engine::OfficeBridge> office);
    ~ResponsiveOfficeBridge() override;
    Q_DISABLE_COPY_MOVE(ResponsiveOfficeBridge)

    engine::ObjectRef createServiceManager() override;
    engine::ObjectRef createInstance(const engine::ObjectRef &serviceManager, const QString &serviceName) override;
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override;
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override;
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override;
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override;
    void closeDocument(const engine::ObjectRef &document) override;
    void expectDocuments(const QStringList &paths, const engine::FilterData &options) override;

private:
    class CallThread;
    class EventWait;
    class HeldInput;

    template<class Call>
    auto await(Call call);

    std::shared_ptr<engine::OfficeBridge> m_office;
    std::unique_ptr<CallThread> m_thread;
    std::unique_ptr<EventWait> m_wait;
    std::unique_ptr<HeldInput> m_heldInput;
};

} // namespace mainwindow
