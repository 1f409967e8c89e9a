/*
 * Lets the export engine drive the main window without knowing its widgets: startExport wraps the
 * window in a WindowExportView, and runExport reads the list rows and the save choice and writes
 * progress and the pointer through it.
 */
#include "mainwindow/main_window.h"

#include "engine/export_run.h"
#include "filelist/file_list.h"
#include "filelist/file_list_view.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace mainwindow {

// The window's controls as the export run sees them.
class WindowExportView : public engine::ExportView
{
public:
    // Holds a reference only; the view lives on startExport's stack, so it must not outlast the
    // runExport call.
    explicit WindowExportView(MainWindow &window)
        : m_window(window)
    {
    }

    int rowCount() const override { return filelist::count(m_window.fileList()); }
    QString rowText(int row) const override { return filelist::itemText(m_window.fileList(), row); }
    QString destinationFolder() const override { return m_window.outputFolderEdit()->text(); }
    bool saveToDestinationFolder() const override { return m_window.saveToFolderOption()->isChecked(); }
    bool saveBesideOriginal() const override { return m_window.saveBesideOriginalOption()->isChecked(); }
    void setProgressValue(int percent) override { m_window.progressBar()->setValue(percent); }
    // setFormat replaces what the bar displays, so the given text shows instead of a percentage.
    void setProgressText(const QString &text) override { m_window.progressBar()->setFormat(text); }
    void setBusyPointer(bool busy) override
    {
        m_window.setMousePointer(busy ? MainWindow::PointerHourglass : MainWindow::PointerDefault);
    }
    bool exportInProgress() const override { return m_window.m_exportInProgress; }
    void setExportInProgress(bool inProgress) override { m_window.m_exportInProgress = inProgress; }
    common::MessageOwner *messageOwner() const override { return &m_window; }

private:
    MainWindow &m_window;
};

void MainWindow::startExport()
{
    WindowExportView view(*this);
    engine::runExport(view, office());
}

} // namespace mainwindow
