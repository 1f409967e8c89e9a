#pragma once

#include <QString>
#include <QStringList>

namespace common {

// The window that a message or a dialog belongs to. The core only hands it on; the front end
// that shows the message knows what it is.
class MessageOwner
{
public:
    virtual ~MessageOwner() = default;
};

// Every modal question the program asks goes through this seam, so tests can answer
// and read them without a person at the screen.
struct MessageRequest
{
    enum class Icon { None, Warning };
    enum class Buttons { Ok, YesNo };

    QString title;
    QString text;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    // Returns true for Yes (and for OK).
    virtual bool showMessage(MessageOwner *owner, const MessageRequest &request) = 0;
    // Returns the empty text on Cancel.
    virtual QString inputText(MessageOwner *owner, const QString &title, const QString &prompt,
                              const QString &defaultAnswer) = 0;
    // Full paths of the chosen files in the dialog's order; empty on Cancel.
    virtual QStringList openFileNames(MessageOwner *owner, const QString &title, const QString &filter) = 0;
    // A folder chosen in a folder-only picker that opens at startFolder; empty on Cancel.
    virtual QString existingFolder(MessageOwner *owner, const QString &prompt, const QString &startFolder) = 0;
};

Prompts &prompts();
// The front end's own dialogs, used while no replacement is set. Without them messages
// go to standard error and every question is answered No (or Cancel). The caller keeps
// ownership.
void setFrontEndPrompts(Prompts *frontEnd);
// Replaces the seam (tests); nullptr restores the front end's dialogs. The caller keeps ownership.
void setPrompts(Prompts *replacement);

// Plain message, OK only, no icon, application title.
void showPlainMessage(MessageOwner *owner, const QString &text);
// Yes/No question, no icon, application title. True for Yes.
bool askYesNo(MessageOwner *owner, const QString &text);

} // namespace common
