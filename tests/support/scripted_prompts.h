#pragma once

#include "common/prompts.h"
#include "common/shell.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>

// Answers every dialog from a script and remembers what was shown. Installs itself as
// the program's prompts and shell for as long as it lives.
class ScriptedPrompts : public common::Prompts, public common::Shell
{
public:
    ScriptedPrompts();
    ~ScriptedPrompts() override;

    struct Shown
    {
        QString kind; // "message", "input", "files", "folder"
        common::MessageRequest request;
        QString prompt;
        QString defaultAnswer;
    };

    // Scripted answers, used in order; an unscripted question gets No / Cancel.
    std::deque<bool> yesNoAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<QString> folderAnswers;

    QList<Shown> shown;
    QList<QUrl> openedUrls;
    int endProgramRequests = 0;

    // Called when a message is shown, before it is answered (to act in the middle of a run).
    std::function<void(const common::MessageRequest &)> onMessage;
    // Called when the program asks to end, after the request was counted.
    std::function<void()> onEndProgram;

    QStringList messageTexts() const;
    QList<common::MessageRequest> messages() const;
    // The line numbers of the error reports shown, in order; with a procedure name
    // ("Form1.Form_Load"), only that procedure's.
    QList<int> reportedLines(const QString &procedure = QString()) const;

    bool showMessage(common::MessageOwner *owner, const common::MessageRequest &request) override;
    QString inputText(common::MessageOwner *owner, const QString &title, const QString &prompt,
                      const QString &defaultAnswer) override;
    QStringList openFileNames(common::MessageOwner *owner, const QString &title, const QString &filter) override;
    QString existingFolder(common::MessageOwner *owner, const QString &prompt, const QString &startFolder) override;
    void openUrl(const QUrl &url) override;
    void endProgram() override;
};
