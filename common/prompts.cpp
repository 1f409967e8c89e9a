/*
 * Routes every modal question through one Prompts object, chosen afresh at each call. A test's
 * replacement comes first, then the front end's dialogs, then a fallback that writes to standard
 * error.
 */
#include "common/prompts.h"

#include "common/app_title.h"

#include <cstdio>

namespace common {

namespace {

// Without a front end there is nobody to ask: messages are written out and every
// question gets the careful answer.
class StandardErrorPrompts : public Prompts
{
public:
    bool showMessage(MessageOwner *, const MessageRequest &request) override
    {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(request.title), qUtf8Printable(request.text));
        // Only an OK message counts as answered. A Yes/No question gets false here, so callers
        // take their No path.
        return request.buttons == MessageRequest::Buttons::Ok;
    }

    QString inputText(MessageOwner *, const QString &, const QString &, const QString &) override { return {}; }
    QStringList openFileNames(MessageOwner *, const QString &, const QString &) override { return {}; }
    QString existingFolder(MessageOwner *, const QString &, const QString &) override { return {}; }
};

Prompts *frontEnd = nullptr;
Prompts *current = nullptr;

} // namespace

Prompts &prompts()
{
    // Made on first use and kept for the whole run, so the reference handed out stays valid.
    static StandardErrorPrompts standardError;
    if (current)
        return *current;
    return frontEnd ? *frontEnd : standardError;
}

void setFrontEndPrompts(Prompts *prompts)
{
    frontEnd = prompts;
}

void setPrompts(Prompts *replacement)
{
    current = replacement;
}

void showPlainMessage(MessageOwner *owner, const QString &text)
{
    prompts().showMessage(owner, {applicationTitle(), text});
}

bool askYesNo(MessageOwner *owner, const QString &text)
{
    // True only when the chosen Prompts reports Yes. The fallback always answers No.
    return prompts().showMessage(
        owner, {applicationTitle(), text, MessageRequest::Icon::None, MessageRequest::Buttons::YesNo});
}

} // namespace common
