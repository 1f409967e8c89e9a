/*
 * Backs the program's prompt and shell interfaces with Qt's standard dialogs, the desktop's
 * address opener and the immediate program end. installDesktopSeams registers one function-static
 * instance of each, so both live until the program exits.
 */
#include "mainwindow/desktop_seams.h"

#include "common/prompts.h"
#include "common/shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace mainwindow {

namespace {

// The program's texts break lines the Windows way ("\r\n", and a lone "\r" in places);
// Qt's labels break only at "\n".
QString withDisplayedLineBreaks(QString text)
{
    // The pair is replaced first: replacing lone '\r' first would turn each "\r\n" into two
    // breaks. "a\r\rb" gives "a\n\nb", the blank line the texts ask for.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The window itself is the owner that the window's code hands on (see MainWindow).
QWidget *ownerWidget(common::MessageOwner *owner)
{
    // An owner that is not a widget gives null, and the dialog then opens without a parent.
    return dynamic_cast<QWidget *>(owner);
}

class DialogPrompts : public common::Prompts
{
public:
    bool showMessage(common::MessageOwner *owner, const common::MessageRequest &request) override
    {
        QMessageBox box(request.icon == common::MessageRequest::Icon::Warning ? QMessageBox::Warning
                                                                              : QMessageBox::NoIcon,
                        request.title, withDisplayedLineBreaks(request.text),
                        request.buttons == common::MessageRequest::Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                                                  : QMessageBox::Ok,
                        ownerWidget(owner));
        // Only a No answer gives false; Ok and Yes both give true.
        return box.exec() != QMessageBox::No;
    }

    QString inputText(common::MessageOwner *owner, const QString &title, const QString &prompt,
                      const QString &defaultAnswer) override
    {
        bool ok = false;
        const QString answer = QInputDialog::getText(ownerWidget(owner), title, withDisplayedLineBreaks(prompt),
                                                     QLineEdit::Normal, defaultAnswer, &ok);
        // Cancel gives the empty text, so callers cannot tell it from an empty answer and treat
        // both alike.
        return ok ? answer : QString();
    }

    QStringList openFileNames(common::MessageOwner *owner, const QString &title, const QString &filter) override
    {
        // The empty start folder leaves the dialog's opening place to Qt.
        return QFileDialog::getOpenFileNames(ownerWidget(owner), title, QString(), filter);
    }

    QString existingFolder(common::MessageOwner *owner, const QString &prompt, const QString &startFolder) override
    {
        return QFileDialog::getExistingDirectory(ownerWidget(owner), prompt, startFolder, QFileDialog::ShowDirsOnly);
    }
};

class DesktopShell : public common::Shell
{
public:
    void openUrl(const QUrl &url) override { QDesktopServices::openUrl(url); }
    void endProgram() override { common::endProcessNow(); }
};

} // namespace

void installDesktopSeams()
{
    // Built on the first call; calling again registers the same two objects once more.
    static DialogPrompts dialogs;
    static DesktopShell desktop;
    common::setFrontEndPrompts(&dialogs);
    common::setFrontEndShell(&desktop);
}

} // namespace mainwindow
