#pragma once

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

namespace office {
class OfficeBridge;
}

class FormExportView;

// The one working window. Its handlers hand their work to the areas that do it: the
// export run, the File list, the folder walk and the samples.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // Window-wide mouse pointer values; the hourglass doubles as the busy flag.
    enum Pointer { PointerDefault = 0, PointerHourglass = 11, PointerCustom = 99 };

    explicit Form1(std::shared_ptr<office::OfficeBridge> office, QWidget *parent = nullptr);
    ~Form1() override;

    // Runs once, before the window is first shown.
    void Form_Load();

    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer);
    bool isBusy() const { return m_mousePointer == PointerHourglass; }

    office::OfficeBridge &office() const { return *m_office; }

    // Handlers, named after their control and event.
    void PushButton1_Click(); // Add Writer File(s)
    void PushButton2_Click(); // Start Exporting To PDF
    void PushButton3_Click(); // ... (browse for the output folder)
    void PushButton4_Click(); // Add All Writer Files In Folder
    void PushButton8_Click(); // Clear List
    void PushButton9_Click(); // Load Sample/Example Files
    void Option1_Click();
    void Option2_Click();
    void Text1_Change();

    filelist::FileListView *ListView1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *PushButton1 = nullptr;
    QPushButton *PushButton2 = nullptr;
    QPushButton *PushButton3 = nullptr;
    QPushButton *PushButton4 = nullptr;
    QPushButton *PushButton8 = nullptr;
    QPushButton *PushButton9 = nullptr;
    QGroupBox *Frame3 = nullptr;
    QFrame *Frame4 = nullptr;
    QRadioButton *Option1 = nullptr;
    QRadioButton *Option2 = nullptr;
    QLineEdit *Text1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class FormExportView;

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

    std::shared_ptr<office::OfficeBridge> m_office;
    int m_mousePointer = PointerDefault;
    bool m_exportInProgress = false;
    // Loaded at start-up from HAND-M.CUR; the custom pointer shows the arrow without it.
    std::optional<QCursor> m_handCursor;

    // The row being dragged.
    QPersistentModelIndex m_draggedRow;
};
