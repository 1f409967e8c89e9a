/*
 * Handles Form1's file-list buttons (add files, add a folder, clear) and installs one event filter
 * that routes the view's and its viewport's events. Each handler runs its work as numbered steps
 * of a Procedure built with that handler's location text. isBusy, which is true while a folder
 * walk runs, blocks clearing, deleting and a second walk. The row drag shares m_dragging and
 * m_draggedRow between the filter and the itemPressed connection: a press sets m_dragging,
 * itemPressed records the row, each move swaps texts, and a release ends the drag.
 */
#include "form1.h"

#include "add_folder.h"
#include "app_title.h"
#include "error_report.h"
#include "file_list.h"
#include "list_drop.h"
#include "list_events.h"
#include "path_helpers.h"
#include "prompts.h"
#include "row_drag.h"
#include "settings.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Location texts handed to Procedure, one for each button handler.
const QString kAddFilesLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton1_Click ");
const QString kAddFolderLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton4_Click ");
const QString kClearListLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton8_Click ");

const QString kAddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
const QString kWriterFilesFilter = QStringLiteral("Writer Files (*.odt)");
const QString kTooManyFilesText = QStringLiteral("You've selected too many files to add.") + QStringLiteral("\r\r")
    + QStringLiteral("Please try adding via the \"Add All\" button.");

const QString kExtensionPrompt = QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r")
    + QStringLiteral("(* for all files, txt for all txt files, doc for all doc files, etc.)");
const QString kDefaultExtension = QStringLiteral("odt");
const QString kFolderPrompt = QStringLiteral("Please select folder:");

// The longest selection the Windows file dialog of this program could hand back: the
// folder once and every name after it, each behind a separator.
constexpr qsizetype kMaxDialogResultLength = 30000;

// Drops one trailing separator unless the folder is a single character: "/home/a/" becomes
// "/home/a", while "/" stays "/".
QString dialogFolderOf(const QString &file)
{
    QString folder = paths::folderOf(file);
    if (folder.size() > 1 && folder.endsWith(paths::nativeSeparator()))
        folder.chop(1);
    return folder;
}

// Measures the selection the way the dialog packs it. With two files "/d/a.odt" and "/d/bb.odt"
// the length is 2 for "/d" plus 1+5 plus 1+6, giving 15. A single file counts its whole path, and
// none counts 0.
qsizetype dialogResultLength(const QStringList &files)
{
    if (files.size() <= 1)
        return files.isEmpty() ? 0 : files.first().size();
    qsizetype length = dialogFolderOf(files.first()).size();
    for (const QString &file : files)
        length += 1 + paths::fileNameOf(file).size();
    return length;
}

} // namespace

void Form1::PushButton1_Click()
{
    Procedure procedure(kAddFilesLocation, this);
    QStringList chosen;
    bool tooMany = false;
    procedure.step(112, [&] {
        chosen = prompts().openFileNames(this, kAddFilesTitle, kWriterFilesFilter);
        tooMany = dialogResultLength(chosen) > kMaxDialogResultLength;
    });
    // The length test comes before the empty test, so an oversized selection shows the message and
    // adds nothing.
    if (tooMany) {
        showPlainMessage(this, kTooManyFilesText);
        return;
    }
    if (chosen.isEmpty()) // 114
        return;

    // A single file is added exactly as the dialog returned it. Several files are rebuilt from
    // folder and name and then normalized.
    if (chosen.size() == 1) { // 118
        procedure.step(122, [&] { filelist::addEntry(ListView1, chosen.first()); });
        return;
    }
    for (const QString &file : qAsConst(chosen)) { // 134
        QString path;
        procedure.step(136, [&] {
            path = dialogFolderOf(file) + paths::nativeSeparator() + paths::fileNameOf(file);
        });
        procedure.step(138, [&] { path = paths::normalizeSeparators(path); });
        procedure.step(140, [&] { filelist::addEntry(ListView1, path); });
    }
}

void Form1::PushButton4_Click()
{
    // A walk already running owns the hourglass; a second one would end it early.
    if (isBusy())
        return;
    Procedure procedure(kAddFolderLocation, this);

    // kDefaultExtension is passed both as the settings default and as the step's fallback value.
    const QString suggested =
        procedure.value(100, [] { return settings::read(settings::kExtension, kDefaultExtension); }, kDefaultExtension);
    QString extension;
    procedure.step(100, [&] { extension = prompts().inputText(this, applicationTitle(), kExtensionPrompt, suggested); });
    // Only a non-empty answer is saved, so cancelling or clearing the prompt keeps the remembered
    // extension.
    procedure.step(100, [&] {
        if (!extension.isEmpty())
            settings::write(settings::kExtension, extension);
    });
    if (procedure.test(102, [&] { return extension.isEmpty(); }))
        return;

    const QString startFolder =
        procedure.value(104, [] { return settings::read(settings::kLastFolder, QString()); }, QString());
    QString folder;
    procedure.step(104, [&] { folder = BrowseForFolder(this, kFolderPrompt, startFolder); });
    if (procedure.test(106, [&] { return folder.isEmpty(); }))
        return;
    // The browser opens here next time, also after a restart.
    procedure.step(334, [&] { settings::write(settings::kLastFolder, folder); });

    procedure.step(112, [&] { setMousePointer(PointerHourglass); });
    // The pattern is "*." plus the answer, so "txt" gives "*.txt" and "*" gives "*.*".
    addfolder::collectTreeFiles(ListView1, folder, QStringLiteral("*.") + extension, &procedure);
    procedure.step(136, [&] { setMousePointer(PointerDefault); });
}

void Form1::PushButton8_Click()
{
    Procedure procedure(kClearListLocation, this);
    // A clear request made while a walk runs does nothing.
    procedure.step(100, [&] {
        if (!isBusy())
            filelist::removeAll(ListView1);
    });
}

void Form1::setupFileListBehaviour()
{
    // Rows move by the window's own drag (texts trade places); the view must neither
    // start a drag of its own nor take drops into its model.
    ListView1->setDragEnabled(false);
    ListView1->setDragDropMode(QAbstractItemView::NoDragDrop);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Drops are accepted on both the view and its viewport, because drags over the rows reach the
    // viewport.
    ListView1->setAcceptDrops(true);
    QWidget *rows = ListView1->viewport();
    rows->setAcceptDrops(true);
    // Mouse tracking sends MouseMove with no button held, so the window pointer can be reset
    // there.
    rows->setMouseTracking(true);

    // The filter is parented to the window, so it lives as long as the window. A true return from
    // the lambda consumes the event.
    auto *events = new filelist::ListEvents(
        [this, rows](QObject *watched, QEvent *event) {
            // On the view itself only Delete is handled. It is consumed even while busy, so the
            // view never acts on it.
            if (watched == ListView1) {
                if (event->type() != QEvent::KeyPress
                    || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Delete)
                    return false;
                if (!isBusy())
                    filelist::removeSelectedRow(ListView1);
                return true;
            }
            if (watched != rows)
                return false;

            switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto *drag = static_cast<QDropEvent *>(event);
                // acceptProposedAction takes whatever action the source proposes; drags that are
                // not file drags are refused.
                if (filelist::isFileDrag(drag->mimeData()))
                    drag->acceptProposedAction();
                else
                    drag->ignore();
                return true;
            }
            case QEvent::Drop: {
                auto *drop = static_cast<QDropEvent *>(event);
                if (!filelist::isFileDrag(drop->mimeData())) {
                    drop->ignore();
                    return true;
                }
                drop->acceptProposedAction();
                // While a walk runs, walkFolders is false, so dropped folders are skipped and only
                // plain files are added.
                filelist::addDroppedPaths(ListView1, filelist::droppedPaths(drop->mimeData()), !isBusy());
                return true;
            }
            case QEvent::MouseButtonDblClick:
                if (!isBusy())
                    filelist::removeSelectedRow(ListView1);
                return true;
            case QEvent::MouseButtonPress:
                // Returning false lets the view select the pressed row first; itemPressed then
                // calls startRowDrag with that row current.
                m_dragging = true;
                return false;
            case QEvent::MouseButtonRelease:
                m_dragging = false;
                // The drag ends on release, wherever the mouse is, and the viewport gets the arrow
                // pointer back.
                filelist::endRowDrag(ListView1);
                return false;
            case QEvent::MouseMove:
                // When no walk runs, any leftover window pointer other than the default, such as
                // the hourglass, is reset on movement.
                if (!isBusy() && MousePointer() != PointerDefault)
                    setMousePointer(PointerDefault);
                if (!m_dragging)
                    return false;
                // moveDraggedRow repoints m_draggedRow at the target, so the next move swaps from
                // the row's new place.
                filelist::moveDraggedRow(ListView1, m_draggedRow, static_cast<QMouseEvent *>(event)->position().toPoint());
                // The view would otherwise drag its selection along with the mouse.
                return true;
            default:
                return false;
            }
        },
        this);
    m_fileListEvents = events;
    ListView1->installEventFilter(events);
    rows->installEventFilter(events);

    connect(ListView1, &QTreeWidget::itemPressed, this,
            [this] { filelist::startRowDrag(ListView1, m_draggedRow); });
}
