/*
 * Runs the main window's File list commands: adding chosen files, adding every file of one
 * extension below a chosen folder, clearing, loading samples, and wiring the list's removal, drop,
 * pointer and row-drag signals. The button handlers wrap their work in a common::Procedure, whose
 * step, test and value calls each carry the step number at which a failure is reported. Clearing,
 * removal and drops check isBusy first.
 */
#include "mainwindow/main_window.h"

#include "common/app_title.h"
#include "common/error_report.h"
#include "common/path_helpers.h"
#include "common/prompts.h"
#include "common/settings.h"
#include "filelist/file_list.h"
#include "filelist/file_list_view.h"
#include "filelist/list_drop.h"
#include "filelist/row_drag.h"
#include "folderwalk/folder_walk.h"
#include "samples/sample_files.h"

#include <QPushButton>

namespace mainwindow {

namespace {

const QString kAddFilesLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton1_Click ");
const QString kAddFolderLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton4_Click ");
const QString kClearListLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton8_Click ");
const QString kLoadSamplesLocation = QStringLiteral("in Vellumrun2021/08/31.Form1.PushButton9_Click ");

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

// A folder such as "/docs/" loses its final separator and becomes "/docs"; a one-character root
// such as "/" keeps it.
QString dialogFolderOf(const QString &file)
{
    QString folder = common::paths::folderOf(file);
    if (folder.size() > 1 && folder.endsWith(common::paths::nativeSeparator()))
        folder.chop(1);
    return folder;
}

// Measures the selection as the dialog would have returned it. No files gives 0 and one file its
// whole path; several give the first file's folder plus a separator and name for each: "/d/a.odt"
// and "/d/bb.odt" give 2 + 6 + 7 = 15.
qsizetype dialogResultLength(const QStringList &files)
{
    if (files.size() <= 1)
        return files.isEmpty() ? 0 : files.first().size();
    qsizetype length = dialogFolderOf(files.first()).size();
    for (const QString &file : files)
        length += 1 + common::paths::fileNameOf(file).size();
    return length;
}

} // namespace

void MainWindow::addFiles()
{
    common::Procedure procedure(kAddFilesLocation, this);
    QStringList chosen;
    bool tooMany = false;
    procedure.step(112, [&] {
        chosen = common::prompts().openFileNames(this, kAddFilesTitle, kWriterFilesFilter);
        // Checked before emptiness, so an oversized selection adds nothing, not even its first
        // file.
        tooMany = dialogResultLength(chosen) > kMaxDialogResultLength;
    });
    if (tooMany) {
        common::showPlainMessage(this, kTooManyFilesText);
        return;
    }
    if (procedure.test(114, [&] { return chosen.isEmpty(); }))
        return;

    // A single file is added with its path as the dialog gave it; several are rebuilt below.
    if (procedure.test(118, [&] { return chosen.size() == 1; })) {
        procedure.step(122, [&] { filelist::addEntry(m_fileList, chosen.first()); });
        return;
    }
    const QStringList files = procedure.value(134, [&] { return chosen; }, QStringList());
    for (const QString &file : files) {
        QString path;
        procedure.step(136, [&] {
            path = dialogFolderOf(file) + common::paths::nativeSeparator() + common::paths::fileNameOf(file);
        });
        // Rebuilding from folder and name and then normalizing gives the listed paths one
        // separator style, whatever form the dialog returned.
        procedure.step(138, [&] { path = common::paths::normalizeSeparators(path); });
        procedure.step(140, [&] { filelist::addEntry(m_fileList, path); });
    }
}

void MainWindow::addFolder()
{
    // A walk already running owns the hourglass; a second one would end it early.
    if (isBusy())
        return;
    common::Procedure procedure(kAddFolderLocation, this);

    // The last extension used is offered again, "odt" the first time.
    const QString suggested = procedure.value(
        100, [] { return common::settings::read(common::settings::kExtension, kDefaultExtension); }, kDefaultExtension);
    QString extension;
    procedure.step(100, [&] {
        extension = common::prompts().inputText(this, common::applicationTitle(), kExtensionPrompt, suggested);
    });
    // Only a non-empty answer is stored, so Cancel keeps the previous suggestion.
    procedure.step(100, [&] {
        if (!extension.isEmpty())
            common::settings::write(common::settings::kExtension, extension);
    });
    if (procedure.test(102, [&] { return extension.isEmpty(); }))
        return;

    const QString startFolder = procedure.value(
        104, [] { return common::settings::read(common::settings::kLastFolder, QString()); }, QString());
    QString folder;
    procedure.step(104, [&] { folder = folderwalk::browseForFolder(this, kFolderPrompt, startFolder); });
    if (procedure.test(106, [&] { return folder.isEmpty(); }))
        return;
    // The browser opens here next time, also after a restart.
    procedure.step(334, [&] { common::settings::write(common::settings::kLastFolder, folder); });

    procedure.step(112, [&] { setMousePointer(PointerHourglass); });
    // The answer becomes the pattern: "odt" gives "*.odt", matched as a plain suffix, and "*"
    // gives "*.*", which takes every name. Each file found is added as the walk reaches it, and
    // passing the procedure makes walk failures report at its steps.
    folderwalk::collectTreeFiles(
        folder, QStringLiteral("*.") + extension, [this](const QString &path) { filelist::addEntry(m_fileList, path); },
        &procedure);
    procedure.step(136, [&] { setMousePointer(PointerDefault); });
}

void MainWindow::clearList()
{
    common::Procedure procedure(kClearListLocation, this);
    procedure.step(100, [&] {
        if (!isBusy())
            filelist::removeAll(m_fileList);
    });
}

void MainWindow::loadSamples()
{
    common::Procedure procedure(kLoadSamplesLocation, this);
    procedure.step(100, [&] {
        // The loader gets two callbacks on the same list: one asks whether a path is already
        // listed, the other adds it.
        samples::loadSampleFiles(
            this, [this](const QString &path) { return filelist::contains(m_fileList, path); },
            [this](const QString &path) { filelist::addEntry(m_fileList, path); });
    });
}

void MainWindow::setupFileListBehaviour()
{
    // Rows move by the window's own drag (texts trade places); see FileListView.
    connect(m_fileList, &filelist::FileListView::removeRequested, this, [this] {
        if (!isBusy())
            filelist::removeSelectedRow(m_fileList);
    });
    connect(m_fileList, &filelist::FileListView::filesDropped, this, [this](const QStringList &paths) {
        // The drop reaches addDroppedPaths in every case; whether the window is idle goes along as
        // its flag.
        filelist::addDroppedPaths(m_fileList, paths, !isBusy());
    });
    connect(m_fileList, &filelist::FileListView::mouseMoved, this, [this] {
        // A pointer other than the default, such as a hand left from a button, is reset once the
        // mouse moves over the list, unless the window is busy.
        if (!isBusy() && mousePointer() != PointerDefault)
            setMousePointer(PointerDefault);
    });
    // Pressing a row records it in m_draggedRow, which each later drag move hands on to move that
    // row.
    connect(m_fileList, &QTreeWidget::itemPressed, this,
            [this] { filelist::startRowDrag(m_fileList, m_draggedRow); });
    connect(m_fileList, &filelist::FileListView::rowDragMoved, this,
            [this](const QPoint &position) { filelist::moveDraggedRow(m_fileList, m_draggedRow, position); });
    connect(m_fileList, &filelist::FileListView::rowDragEnded, this, [this] { filelist::endRowDrag(m_fileList); });
}

} // namespace mainwindow
