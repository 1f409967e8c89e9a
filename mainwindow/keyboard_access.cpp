/*
 * Makes the main window's buttons answer Enter and gives its controls names and descriptions for
 * assistive technology. setupKeyboardAccess puts one shared EnterPressesButtons filter on eight
 * buttons. The filter turns a plain, non-repeated Return or Enter press on an enabled button into
 * an immediate click and consumes the key. A table of Description entries then sets each listed
 * widget's accessible name and description. The method dereferences the control pointers, so it
 * needs them created first; the constructor calls it after createControls.
 */
#include "mainwindow/main_window.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace mainwindow {

namespace {

// Outside a dialog Qt presses a focused button with the space bar only; the window's
// users expect Enter to do the same.
class EnterPressesButtons : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keypad Enter arrives with KeypadModifier, which the mask drops, so it counts as plain;
        // with Shift, Ctrl or a held-down repeat the key goes on to the button unchanged.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The filter is installed only on buttons, which this cast relies on.
        auto *button = static_cast<QAbstractButton *>(watched);
        if (!button->isEnabled())
            return false;
        // Pressed at once: an animated click fires a moment later, wherever the program is
        // then (inside an office call of a run, where a dialog it opens takes no input).
        button->click();
        // True consumes the key, so the button does not also handle it.
        return true;
    }
};

struct Description
{
    QWidget *widget;
    QString name;
    QString description;
};

} // namespace

void MainWindow::setupKeyboardAccess()
{
    // Parented to the window, this one filter serves every button and is deleted with the window.
    auto *enter = new EnterPressesButtons(this);
    const QList<QAbstractButton *> buttons{m_addFilesButton,     m_addFolderButton, m_clearListButton,
                                           m_samplesButton,      m_saveToFolderOption, m_browseButton,
                                           m_saveBesideOriginalOption, m_exportButton};
    for (QAbstractButton *button : buttons)
        button->installEventFilter(enter);

    // The two options take their names from their own labels; the output folder frame gets an
    // empty description and keeps only its name.
    const QList<Description> descriptions{
        {m_fileList, QStringLiteral("Documents to export"),
         QStringLiteral("The Writer documents that are exported to PDF, one path a row. Delete removes the "
                        "selected row; files and folders can be dropped here.")},
        {m_outputFolderFrame, QStringLiteral("Folder for the PDF files"), QString()},
        {m_outputFolderEdit, QStringLiteral("Output folder"),
         QStringLiteral("The folder that receives the PDF files when they are saved to this folder.")},
        {m_browseButton, QStringLiteral("Choose output folder"),
         QStringLiteral("Opens a folder browser to choose the output folder.")},
        {m_saveToFolderOption, m_saveToFolderOption->text(), QStringLiteral("Every PDF goes into the output folder below.")},
        {m_saveBesideOriginalOption, m_saveBesideOriginalOption->text(),
         QStringLiteral("Every PDF goes into the folder of the document it comes from.")},
        {m_progressBar, QStringLiteral("Export progress"),
         QStringLiteral("How far the export has come, and the document in hand.")},
    };
    for (const Description &entry : descriptions) {
        entry.widget->setAccessibleName(entry.name);
        entry.widget->setAccessibleDescription(entry.description);
    }
}

} // namespace mainwindow
