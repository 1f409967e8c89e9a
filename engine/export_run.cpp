#include "form1.h"

#include "error_report.h"
#include "failure.h"
#include "file_list.h"
#include "office_bridge.h"
#include "path_helpers.h"
#include "pdf_export_options.h"
#include "prompts.h"
#include "property_value.h"
#include "target_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>

#include <cmath>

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
        throw Failure(QStringLiteral("Division by zero"));
    return int(percent);
}

} // namespace

void Form1::PushButton2_Click()
{
    using namespace office;
    Procedure run(kLocation, this);
    OfficeBridge &bridge = office();
    const QChar separator = paths::nativeSeparator();

    if (run.test(100, [&] { return m_exportInProgress; }))
        return;
    run.step(102, [&] { m_exportInProgress = true; });

    if (run.test(104, [&] { return filelist::count(ListView1) <= 0; })) {
        run.step(172, [&] { showPlainMessage(this, kNoFiles); });
        run.step(174, [&] { m_exportInProgress = false; });
        return;
    }

    const bool destinationUsable = run.test(106, [&] {
        return paths::isFolder(Text1->text()) == true || Option2->isChecked();
    });
    if (!destinationUsable) {
        run.step(170, [&] { showPlainMessage(this, kNoFolder); });
        run.step(174, [&] { m_exportInProgress = false; });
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

    const int rowLimit = run.value(108, [&] { return filelist::count(ListView1); }, 0);
    for (int row = 1; row <= rowLimit; ++row) {
        const QString source = run.value(110, [&] { return filelist::itemText(ListView1, row); }, QString());
        run.step(112, [&] { ProgressBar1->setValue(progressPercent(row, filelist::count(ListView1))); });
        run.step(114, [&] { ProgressBar1->setFormat(kProcessing + paths::fileNameOf(source, separator)); });
        run.step(116, [&] { QCoreApplication::processEvents(); });
        run.step(118, [&] { setMousePointer(PointerHourglass); });
        QString target = run.value(120, [&] { return paths::stripExtension(source) + QStringLiteral(".pdf"); },
                                   QString());

        run.step(122, [&] { serviceManager = bridge.createServiceManager(); });
        run.step(124, [&] { desktop = bridge.createInstance(serviceManager, kDesktopService); });
        run.step(126, [&] {
            document = nullptr;
            const QList<PropertyValue> loadArguments{MakePropertyValue(bridge, QStringLiteral("Hidden"), true)};
            document = bridge.loadComponentFromURL(desktop, fileUrl(source), kNewFrame, 0, loadArguments);
            // An empty answer is the office's way of refusing a document: say so here,
            // not only later where the missing document trips up the next calls.
            if (!document)
                throw Failure(kNotLoaded.arg(source));
        });
        run.step(128, [&] { dispatchHelper = bridge.createInstance(serviceManager, kDispatchHelperService); });
        run.step(130, [&] { controller = bridge.getCurrentController(document); });
        run.step(132, [&] { frame = bridge.getFrame(bridge.getCurrentController(document)); });

        if (run.test(134, [&] { return Option1->isChecked(); })) {
            run.step(136, [&] {
                target = paths::normalizeSeparators(
                    Text1->text() + separator + paths::fileNameOf(target, separator), separator);
            });
        } else if (run.test(138, [&] { return Option2->isChecked(); })) {
            run.step(140, [&] {
                target = paths::normalizeSeparators(paths::folderOf(source, separator) + separator
                                                        + paths::fileNameOf(target, separator),
                                                    separator);
            });
        }
        run.step(142, [&] { target.replace(separator, QLatin1Char('/')); });
        run.step(144, [&] { target.replace(QStringLiteral("//"), QStringLiteral("/")); });

        run.step(146, [&] { dispatchArguments[0] = MakePropertyValue(bridge, QStringLiteral("URL"), fileUrl(target)); });
        run.step(148, [&] { dispatchArguments[1] = MakePropertyValue(bridge, QStringLiteral("FilterName"), kPdfFilter); });
        run.step(150, [&] {
            dispatchArguments[2] = MakePropertyValue(bridge, QStringLiteral("FilterData"),
                                                     QVariant::fromValue(pdfExportOptions()));
        });

        // What the target held before, so that line 154 can tell a fresh PDF from an old one.
        const TargetFile targetFile(QFileInfo(target).absoluteFilePath());
        DispatchResult exported;
        run.step(152, [&] {
            exported = bridge.executeDispatch(dispatchHelper, frame, kExportCommand, QString(), 0,
                                              dispatchArguments);
        });
        run.step(154, [&] { targetFile.confirmWritten(exported.success); });
        run.step(156, [&] { bridge.close(document, true); });
        run.step(158, [&] { document = nullptr; });
    }

    run.step(162, [&] { setMousePointer(PointerDefault); });
    run.step(164, [&] { ProgressBar1->setValue(0); });
    run.step(166, [&] { ProgressBar1->setFormat(kProgressIdle); });
    run.step(168, [&] { showPlainMessage(this, kDone); });
    run.step(174, [&] { m_exportInProgress = false; });
}
