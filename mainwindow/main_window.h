#pragma once

#include "common/prompts.h"
#include "filelist/file_list_view.h"

#include <QCursor>
#include <QPersistentModelIndex>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace engine {
class OfficeBridge;
}

namespace mainwindow {

class WindowExportView;

// The one working window. Its handlers hand their work to the areas that do it: the
// export run, the File list, the folder walk and the samples. The messages and dialogs
// that those areas show belong to it.
class MainWindow : public QWidget, public common::MessageOwner
{
    Q_OBJECT

public:
    // Window-wide mouse pointer values; the hourglass doubles as the busy flag.
    enum Pointer { PointerDefault = 0, PointerHourglass = 11, PointerHand = 99 };

    explicit MainWindow(std::shared_ptr<engine::OfficeBridge> office, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs once, before the window is first shown.
    void load();

    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer);
    bool isBusy() const { return m_mousePointer == PointerHourglass; }

    engine::OfficeBridge &office() const { return *m_office; }

    // What the controls do, one handler each. The error report still names each handler
    // by its control and event (see mainwindow/README.md).
    void addFiles();
    void startExport();
    void browseForOutputFolder();
    void addFolder();
    void clearList();
    void loadSamples();
    void saveToFolderClicked();
    void saveBesideOriginalClicked();
    void outputFolderEdited();

    filelist::FileListView *fileList() const { return m_fileList; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QPushButton *addFilesButton() const { return m_addFilesButton; }
    QPushButton *addFolderButton() const { return m_addFolderButton; }
    QPushButton *clearListButton() const { return m_clearListButton; }
    QPushButton *samplesButton() const { return m_samplesButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    QGroupBox *saveOptionGroup() const { return m_saveOptionGroup; }
    QRadioButton *saveToFolderOption() const { return m_saveToFolderOption; }
    QFrame *outputFolderFrame() const { return m_outputFolderFrame; }
    QLineEdit *outputFolderEdit() const { return m_outputFolderEdit; }
    QPushButton *browseButton() const { return m_browseButton; }
    QRadioButton *saveBesideOriginalOption() const { return m_saveBesideOriginalOption; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class WindowExportView;

    void createControls();
    void connectHandlers();
    // Drops, editing keys and row dragging on the File list.
    void setupFileListBehaviour();
    // The hover rules on every control.
    void setupHoverEffects();
    // Enter on buttons, and the names that assistive technology reads out.
    void setupKeyboardAccess();
    // Shows the cursor that m_mousePointer stands for over the window and its children.
    void applyMousePointer();

    filelist::FileListView *m_fileList = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_addFilesButton = nullptr;
    QPushButton *m_addFolderButton = nullptr;
    QPushButton *m_clearListButton = nullptr;
    QPushButton *m_samplesButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QGroupBox *m_saveOptionGroup = nullptr;
    QRadioButton *m_saveToFolderOption = nullptr;
    QFrame *m_outputFolderFrame = nullptr;
    QLineEdit *m_outputFolderEdit = nullptr;
    QPushButton *m_browseButton = nullptr;
    QRadioButton *m_saveBesideOriginalOption = nullptr;

    std::shared_ptr<engine::OfficeBridge> m_office;
    int m_mousePointer = PointerDefault;
    // Whether applyMousePointer() has shown m_mousePointer since it was last set.
    bool m_mousePointerShown = false;
    bool m_exportInProgress = false;
    // Loaded at start-up from HAND-M.CUR; the custom pointer shows the arrow without it.
    std::optional<QCursor> m_handCursor;

    // The row being dragged.
    QPersistentModelIndex m_draggedRow;
};

} // namespace mainwindow
