#include "mainwindow/main_window.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace mainwindow {

namespace {

// Watches the controls that carry a hover rule. While the window is busy neither rule
// touches the pointer, so the hourglass stays until the work sets it back.
class HoverRules : public QObject
{
public:
    HoverRules(MainWindow *window, QList<QWidget *> overButton, const QList<QWidget *> &offButton)
        : QObject(window)
        , m_window(window)
        , m_overButton(std::move(overButton))
    {
        for (QWidget *widget : m_overButton + offButton) {
            widget->setMouseTracking(true);
            widget->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseMove || m_window->isBusy())
            return false;
        // A button that cannot be pressed offers no hand; the frame around it rules there.
        const auto *widget = static_cast<QWidget *>(watched);
        if (m_overButton.contains(widget) && widget->isEnabled())
            m_window->setMousePointer(MainWindow::PointerHand);
        else
            m_window->setMousePointer(MainWindow::PointerDefault);
        return false;
    }

private:
    MainWindow *m_window;
    QList<QWidget *> m_overButton;
};

} // namespace

void MainWindow::setupHoverEffects()
{
    const QList<QWidget *> buttons{m_addFilesButton, m_addFolderButton, m_exportButton,
                                   m_clearListButton, m_samplesButton, m_browseButton};
    // A mouse move that a control ignores travels on to its parent. Buttons ignore moves
    // unless pressed, and the option buttons and the progress bar carry no rule at all:
    // without this the frame or the window below would apply its own rule through them.
    for (QWidget *widget : buttons + QList<QWidget *>{m_saveToFolderOption, m_saveBesideOriginalOption, m_progressBar})
        widget->setAttribute(Qt::WA_NoMousePropagation);
    // Owned by the window, as its parent.
    new HoverRules(this, buttons, {this, m_saveOptionGroup, m_outputFolderFrame, m_outputFolderEdit});
}

void MainWindow::applyMousePointer()
{
    QCursor cursor(Qt::ArrowCursor);
    if (m_mousePointer == PointerHourglass)
        cursor = QCursor(Qt::WaitCursor);
    else if (m_mousePointer == PointerHand && m_handCursor)
        cursor = *m_handCursor;

    // Controls with a cursor of their own (the text box's I-beam) would hide the window's.
    setCursor(cursor);
    for (QWidget *child : findChildren<QWidget *>()) {
        // Dialogs owned by the window keep their own pointers.
        if (child->window() == this)
            child->setCursor(cursor);
    }
}

} // namespace mainwindow
