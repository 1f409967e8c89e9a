#include "prompts.h"

#include "app_title.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

class RealPrompts : public Prompts
{
public:
    bool showMessage(QWidget *owner, const MessageRequest &request) override
    {
        QMessageBox box(request.icon == MessageRequest::Icon::Warning ? QMessageBox::Warning
                                                                      : QMessageBox::NoIcon,
                        request.title, request.text,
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
            QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, defaultAnswer, &ok);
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

RealPrompts &realPrompts()
{
    static RealPrompts real;
    return real;
}

Prompts *current = nullptr;

} // namespace

Prompts &prompts()
{
    return current ? *current : realPrompts();
}

void setPrompts(Prompts *replacement)
{
    current = replacement;
}

void showPlainMessage(QWidget *owner, const QString &text)
{
    prompts().showMessage(owner, {applicationTitle(), text});
}

bool askYesNo(QWidget *owner, const QString &text)
{
    return prompts().showMessage(
        owner, {applicationTitle(), text, MessageRequest::Icon::None, MessageRequest::Buttons::YesNo});
}
