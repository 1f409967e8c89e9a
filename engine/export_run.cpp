#include "engine/export_run.h"

#include "common/error_report.h"
#include "common/failure.h"
#include "common/path_helpers.h"
#include "common/prompts.h"
#include "engine/office_bridge.h"
#include "engine/pdf_export_options.h"
#include "engine/property_value.h"
#include "engine/target_file.h"

#include <QCoreApplication>

#include <cmath>

namespace engine {

namespace {

const QString kLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton2_Click ");
const QString kNoFiles = QStringLiteral("No files added.");
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");
const QString kDone = QStringLiteral("Done.");
const QString kProcessing = QStringLiteral("Processing: ");
const QString kProgressIdle = QStringLiteral("Progress Bar");
const QString kNotLoaded = QStringLiteral("The document could not be loaded: %1");
const QString kObjectNotSet = QStringLiteral("Object variable not set");

const QString kDesktopService = QStringLiteral("com.sun.star.frame.Desktop");
const QString kDispatchHelperService = QStringLiteral("com.sun.star.frame.DispatchHelper");

int progressPercent(int row, int rowCount)
{
    const double percent = std::floor(double(row) / double(rowCount) * 100.0);
    if (!std::isfinite(percent))
        throw common::Failure(QStringLiteral("Division by zero"));
    return int(percent);
}

// One click's run, step by numbered step. The office objects are overwritten for every
// document as the steps go, and a step that fails leaves the previous value in place.
class ExportRun
{
public:
    ExportRun(ExportView &view, OfficeBridge &bridge)
        : m_view(view)
        , m_bridge(bridge)
        , m_owner(view.messageOwner())
        , m_run(kLocation, m_owner)
    {
    }

    void run()
    {
        if (!mayStart())
            return;
        m_bridge.expectDocuments(listedDocuments(), pdfExportOptions());
        const int rowLimit = m_run.value(
            108, [&] { return m_view.rowCount(); }, 0);
        for (int row = 1; row <= rowLimit; ++row)
            exportRow(row);
        finish();
        m_bridge.expectDocuments({}, {});
    }

private:
    // A run goes on at most once at a time, and needs rows and somewhere to put the PDFs.
    bool mayStart()
    {
        if (m_run.test(100, [&] { return m_view.exportInProgress(); }))
            return false;
        m_run.step(102, [&] { m_view.setExportInProgress(true); });

        if (m_run.test(104, [&] { return m_view.rowCount() <= 0; })) {
            m_run.step(172, [&] { common::showPlainMessage(m_owner, kNoFiles); });
            m_run.step(174, [&] { m_view.setExportInProgress(false); });
            return false;
        }
        const bool destinationUsable = m_run.test(106, [&] {
            return common::paths::isFolder(m_view.destinationFolder()) == true || m_view.saveBesideOriginal();
        });
        if (!destinationUsable) {
            m_run.step(170, [&] { common::showPlainMessage(m_owner, kNoFolder); });
            m_run.step(174, [&] { m_view.setExportInProgress(false); });
            return false;
        }
        return true;
    }

    // What the list holds as the run begins: the office may start on later documents early.
    QStringList listedDocuments() const
    {
        QStringList paths;
        for (int row = 1; row <= m_view.rowCount(); ++row) {
            try {
                paths << m_view.rowText(row);
            } catch (const common::Failure &) {
                break;
            }
        }
        return paths;
    }

    void exportRow(int row)
    {
        const QString source = m_run.value(
            110, [&] { return m_view.rowText(row); }, QString());
        m_run.step(112, [&] { m_view.setProgressValue(progressPercent(row, m_view.rowCount())); });
        m_run.step(114, [&] { m_view.setProgressText(kProcessing + common::paths::fileNameOf(source, m_separator)); });
        m_run.step(116, [&] { QCoreApplication::processEvents(); });
        m_run.step(118, [&] { m_view.setBusyPointer(true); });
        QString target = m_run.value(
            120, [&] { return common::paths::stripExtension(source) + QStringLiteral(".pdf"); }, QString());
        openDocument(source);
        placeTarget(source, target);
        exportAndClose(source, target);
    }

    void openDocument(const QString &source)
    {
        m_run.step(122, [&] { m_serviceManager = m_bridge.createServiceManager(); });
        m_run.step(124, [&] { m_desktop = m_bridge.createInstance(m_serviceManager, kDesktopService); });
        m_run.step(126, [&] {
            m_document = nullptr;
            m_document = m_bridge.loadDocument(m_desktop, argumentThroughOffice(m_bridge, source));
            // An empty answer is the office's way of refusing a document: say so here,
            // not only later where the missing document trips up the next calls.
            if (!m_document)
                throw common::Failure(kNotLoaded.arg(source));
        });
        m_run.step(128, [&] { m_dispatchHelper = m_bridge.createInstance(m_serviceManager, kDispatchHelperService); });
        m_run.step(130, [&] { m_controller = m_bridge.getCurrentController(m_document); });
        m_run.step(132, [&] { m_frame = m_bridge.getFrame(m_bridge.getCurrentController(m_document)); });
    }

    // The chosen folder, or the source's own; with '/' between the names.
    void placeTarget(const QString &source, QString &target)
    {
        if (m_run.test(134, [&] { return m_view.saveToDestinationFolder(); })) {
            m_run.step(136, [&] {
                target = common::paths::normalizeSeparators(m_view.destinationFolder() + m_separator
                                                                + common::paths::fileNameOf(target, m_separator),
                                                            m_separator);
            });
        } else if (m_run.test(138, [&] { return m_view.saveBesideOriginal(); })) {
            m_run.step(140, [&] {
                target = common::paths::normalizeSeparators(common::paths::folderOf(source, m_separator) + m_separator
                                                                + common::paths::fileNameOf(target, m_separator),
                                                            m_separator);
            });
        }
        m_run.step(142, [&] { target.replace(m_separator, QLatin1Char('/')); });
        m_run.step(144, [&] { target.replace(QStringLiteral("//"), QStringLiteral("/")); });
    }

    void exportAndClose(const QString &source, const QString &target)
    {
        // The office writes under a temporary name beside the target; line 154 puts the PDF in
        // place only when it is complete.
        PdfTarget pdf(target);
        m_run.step(146, [&] {
            // Cleared first: should this fail, the export must not go to the previous document's file.
            m_export.pdfPath.clear();
            m_export.pdfPath = argumentThroughOffice(m_bridge, pdf.temporaryPath());
        });
        // The filter is the office's PDF export, always; its argument is made like the others.
        m_run.step(148, [&] { requireServiceManager(m_bridge); });
        m_run.step(150, [&] { m_export.options = argumentThroughOffice(m_bridge, pdfExportOptions()); });

        ExportResult exported;
        m_run.step(152, [&] {
            try {
                // The export goes through the dispatch helper's frame: without the helper it does not go.
                if (!m_dispatchHelper)
                    throw common::Failure(kObjectNotSet);
                m_export.thenClose = true;
                exported = m_bridge.exportPdf(m_frame, m_export);
            } catch (const common::Failure &failure) {
                throw common::Failure(pdf.explainStoreFailure(failure.description()), failure.number());
            }
        });
        m_run.step(154, [&] {
            m_writtenTargets.commit(pdf, source, exported.success, exported.detail, exported.neededBytes);
        });
        m_run.step(156, [&] { closeDocument(exported); });
        m_run.step(158, [&] { m_document = nullptr; });
    }

    // The export closed the document in its own exchange when it got that far; its failure
    // to close is reported here, where the close stands.
    void closeDocument(const ExportResult &exported)
    {
        switch (exported.close) {
        case ExportResult::Close::NotMade:
            m_bridge.closeDocument(m_document);
            return;
        case ExportResult::Close::Closed:
            return;
        case ExportResult::Close::Failed:
            throw common::Failure(exported.closeFailure, exported.closeFailureNumber);
        }
    }

    void finish()
    {
        m_run.step(162, [&] { m_view.setBusyPointer(false); });
        m_run.step(164, [&] { m_view.setProgressValue(0); });
        m_run.step(166, [&] { m_view.setProgressText(kProgressIdle); });
        m_run.step(168, [&] { common::showPlainMessage(m_owner, kDone); });
        m_run.step(174, [&] { m_view.setExportInProgress(false); });
    }

    ExportView &m_view;
    OfficeBridge &m_bridge;
    common::MessageOwner *const m_owner;
    common::Procedure m_run;
    const QChar m_separator = common::paths::nativeSeparator();

    ObjectRef m_serviceManager;
    ObjectRef m_desktop;
    ObjectRef m_document;
    ObjectRef m_dispatchHelper;
    ObjectRef m_controller;
    ObjectRef m_frame;
    PdfExport m_export;
    RunTargets m_writtenTargets;
};

} // namespace

void runExport(ExportView &view, OfficeBridge &bridge)
{
    ExportRun(view, bridge).run();
}

} // namespace engine
