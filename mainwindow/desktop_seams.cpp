#include "mainwindow/desktop_seams.h"

#include "common/prompts.h"
#include "common/shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// The program's texts break lines the Windows way ("\r\n", and a lone "\r" in places);
// Qt's labels break only at "\n".
QString withDisplayedLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

class DialogPrompts : public Prompts
{
public:
    bool showMessage(QWidget *owner, const MessageRequest &request) override
    {
        QMessageBox box(request.icon == MessageRequest::Icon::Warning ? QMessageBox::Warning
                                                                      : QMessageBox::NoIcon,
                        request.title, withDisplayedLineBreaks(request.text),
                        request.buttons == MessageRequest::Buttons::YesNo
                            ? QMessageBox::Yes | QMessageBox::No
                            : QMessageBox::Ok,
                        owner);
        return box.exec() != QMessageBox::No;
    }

    QString inputText(QWidget *owner, const QString &title, const QString &prompt,
                      const QString &defaultAnswer) override
    {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(owner, title, withDisplayedLineBreaks(prompt), QLineEdit::Normal, defaultAnswer, &ok);
        return ok ? answer : QString();
    }

    QStringList openFileNames(QWidget *owner, const QString &title, const QString &filter) override
    {
        return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
    }

    QString existingFolder(QWidget *owner, const QString &prompt, const QString &startFolder) override
    {
        return QFileDialog::getExistingDirectory(owner, prompt, startFolder, QFileDialog::ShowDirsOnly);
    }
};

class DesktopShell : public Shell
{
public:
    void openUrl(const QUrl &url) override { QDesktopServices::openUrl(url); }
    void endProgram() override { endProcessNow(); }
};

} // namespace

void installDesktopSeams()
{
    static DialogPrompts dialogs;
    static DesktopShell desktop;
    setFrontEndPrompts(&dialogs);
    setFrontEndShell(&desktop);
}
