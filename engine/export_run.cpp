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
#include <QFileInfo>
#include <QUrl>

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

const QString kDesktopService = QStringLiteral("com.sun.star.frame.Desktop");
const QString kDispatchHelperService = QStringLiteral("com.sun.star.frame.DispatchHelper");
const QString kExportCommand = QStringLiteral(".uno:ExportToPDF");
const QString kPdfFilter = QStringLiteral("writer_pdf_Export");
const QString kNewFrame = QStringLiteral("_blank");

// The office reads only absolute, percent-encoded file URLs; names with spaces, '#',
// '%' or non-ASCII letters must reach it unharmed.
QString fileUrl(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

int progressPercent(int row, int rowCount)
{
    const double percent = std::floor(double(row) / double(rowCount) * 100.0);
    if (!std::isfinite(percent))
        throw common::Failure(QStringLiteral("Division by zero"));
    return int(percent);
}

} // namespace

void runExport(ExportView &view, OfficeBridge &bridge)
{
    common::MessageOwner *const owner = view.messageOwner();
    common::Procedure run(kLocation, owner);
    const QChar separator = common::paths::nativeSeparator();

    if (run.test(100, [&] { return view.exportInProgress(); }))
        return;
    run.step(102, [&] { view.setExportInProgress(true); });

    if (run.test(104, [&] { return view.rowCount() <= 0; })) {
        run.step(172, [&] { common::showPlainMessage(owner, kNoFiles); });
        run.step(174, [&] { view.setExportInProgress(false); });
        return;
    }

    const bool destinationUsable = run.test(106, [&] {
        return common::paths::isFolder(view.destinationFolder()) == true || view.saveBesideOriginal();
    });
    if (!destinationUsable) {
        run.step(170, [&] { common::showPlainMessage(owner, kNoFolder); });
        run.step(174, [&] { view.setExportInProgress(false); });
        return;
    }

    // The run's office objects, overwritten for every document as the steps go.
    ObjectRef serviceManager;
    ObjectRef desktop;
    ObjectRef document;
    ObjectRef dispatchHelper;
    ObjectRef controller;
    ObjectRef frame;
    QList<PropertyValue> dispatchArguments(3);
    RunTargets writtenTargets;

    const int rowLimit = run.value(108, [&] { return view.rowCount(); }, 0);
    for (int row = 1; row <= rowLimit; ++row) {
        const QString source = run.value(110, [&] { return view.rowText(row); }, QString());
        run.step(112, [&] { view.setProgressValue(progressPercent(row, view.rowCount())); });
        run.step(114, [&] { view.setProgressText(kProcessing + common::paths::fileNameOf(source, separator)); });
        run.step(116, [&] { QCoreApplication::processEvents(); });
        run.step(118, [&] { view.setBusyPointer(true); });
        QString target = run.value(120, [&] { return common::paths::stripExtension(source) + QStringLiteral(".pdf"); },
                                   QString());

        run.step(122, [&] { serviceManager = bridge.createServiceManager(); });
        run.step(124, [&] { desktop = bridge.createInstance(serviceManager, kDesktopService); });
        run.step(126, [&] {
            document = nullptr;
            // Read-only: an export needs no write access, and the office then leaves no lock
            // file beside the user's document and loads one that is open elsewhere.
            const QList<PropertyValue> loadArguments{makePropertyValue(bridge, QStringLiteral("Hidden"), true),
                                                     makePropertyValue(bridge, QStringLiteral("ReadOnly"), true)};
            document = bridge.loadComponentFromURL(desktop, fileUrl(source), kNewFrame, 0, loadArguments);
            // An empty answer is the office's way of refusing a document: say so here,
            // not only later where the missing document trips up the next calls.
            if (!document)
                throw common::Failure(kNotLoaded.arg(source));
        });
        run.step(128, [&] { dispatchHelper = bridge.createInstance(serviceManager, kDispatchHelperService); });
        run.step(130, [&] { controller = bridge.getCurrentController(document); });
        run.step(132, [&] { frame = bridge.getFrame(bridge.getCurrentController(document)); });

        if (run.test(134, [&] { return view.saveToDestinationFolder(); })) {
            run.step(136, [&] {
                target = common::paths::normalizeSeparators(
                    view.destinationFolder() + separator + common::paths::fileNameOf(target, separator), separator);
            });
        } else if (run.test(138, [&] { return view.saveBesideOriginal(); })) {
            run.step(140, [&] {
                target = common::paths::normalizeSeparators(common::paths::folderOf(source, separator) + separator
                                                        + common::paths::fileNameOf(target, separator),
                                                    separator);
            });
        }
        run.step(142, [&] { target.replace(separator, QLatin1Char('/')); });
        run.step(144, [&] { target.replace(QStringLiteral("//"), QStringLiteral("/")); });

        // The office writes under a temporary name beside the target; line 154 puts the PDF in
        // place only when it is complete.
        PdfTarget pdf(target);
        run.step(146, [&] {
            // Cleared first: should this fail, the export must not go to the previous document's file.
            dispatchArguments[0] = PropertyValue();
            dispatchArguments[0] = makePropertyValue(bridge, QStringLiteral("URL"), fileUrl(pdf.temporaryPath()));
        });
        run.step(148, [&] { dispatchArguments[1] = makePropertyValue(bridge, QStringLiteral("FilterName"), kPdfFilter); });
        run.step(150, [&] {
            dispatchArguments[2] = makePropertyValue(bridge, QStringLiteral("FilterData"),
                                                     QVariant::fromValue(pdfExportOptions()));
        });

        DispatchResult exported;
        run.step(152, [&] {
            try {
                exported = bridge.executeDispatch(dispatchHelper, frame, kExportCommand, QString(), 0,
                                                  dispatchArguments);
            } catch (const common::Failure &failure) {
                throw common::Failure(pdf.explainStoreFailure(failure.description()), failure.number());
            }
        });
        run.step(154, [&] {
            writtenTargets.commit(pdf, source, exported.success, exported.detail, exported.neededBytes);
        });
        run.step(156, [&] { bridge.close(document, true); });
        run.step(158, [&] { document = nullptr; });
    }

    run.step(162, [&] { view.setBusyPointer(false); });
    run.step(164, [&] { view.setProgressValue(0); });
    run.step(166, [&] { view.setProgressText(kProgressIdle); });
    run.step(168, [&] { common::showPlainMessage(owner, kDone); });
    run.step(174, [&] { view.setExportInProgress(false); });
}

} // namespace engine
