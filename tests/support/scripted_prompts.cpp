/*
 * Stands in for the program's dialogs and shell in tests: construction registers the object
 * through common::setPrompts and setShell, and destruction clears both. Each dialog call appends a
 * Shown record and pops the next scripted answer from its queue, falling back to a negative or
 * empty answer; the query methods then filter those records.
 */
#include "scripted_prompts.h"

#include "common/error_report.h"

#include <QRegularExpression>

namespace {
template<class T>
T takeFront(std::deque<T> &queue, T fallback)
{
    // An empty queue yields the fallback, so an unscripted question gets No or an empty answer.
    if (queue.empty())
        return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

ScriptedPrompts::ScriptedPrompts()
{
    common::setPrompts(this);
    common::setShell(this);
}

ScriptedPrompts::~ScriptedPrompts()
{
    common::setPrompts(nullptr);
    common::setShell(nullptr);
}

QStringList ScriptedPrompts::messageTexts() const
{
    QStringList texts;
    for (const Shown &s : shown)
        if (s.kind == QLatin1String("message"))
            texts << s.request.text;
    return texts;
}

QList<common::MessageRequest> ScriptedPrompts::messages() const
{
    QList<common::MessageRequest> list;
    for (const Shown &s : shown)
        if (s.kind == QLatin1String("message"))
            list << s.request;
    return list;
}

bool ScriptedPrompts::showMessage(common::MessageOwner *, const common::MessageRequest &request)
{
    shown.append({QStringLiteral("message"), request, {}, {}});
    // The message is recorded and onMessage runs before the answer is chosen; an OK-only box
    // returns true without taking an answer from yesNoAnswers.
    if (onMessage)
        onMessage(request);
    if (request.buttons == common::MessageRequest::Buttons::Ok)
        return true;
    return takeFront(yesNoAnswers, false);
}

QString ScriptedPrompts::inputText(common::MessageOwner *, const QString &title, const QString &prompt,
                                   const QString &defaultAnswer)
{
    shown.append({QStringLiteral("input"), {title, prompt}, prompt, defaultAnswer});
    return takeFront(inputAnswers, QString());
}

QStringList ScriptedPrompts::openFileNames(common::MessageOwner *, const QString &title, const QString &filter)
{
    shown.append({QStringLiteral("files"), {title, filter}, title, filter});
    return takeFront(fileAnswers, QStringList());
}

QString ScriptedPrompts::existingFolder(common::MessageOwner *, const QString &prompt, const QString &startFolder)
{
    shown.append({QStringLiteral("folder"), {QString(), prompt}, prompt, startFolder});
    return takeFront(folderAnswers, QString());
}

void ScriptedPrompts::openUrl(const QUrl &url)
{
    openedUrls.append(url);
}

void ScriptedPrompts::endProgram()
{
    ++endProgramRequests;
    if (onEndProgram)
        onEndProgram();
}

QList<int> ScriptedPrompts::reportedLines(const QString &procedure) const
{
    QList<int> lines;
    static const QRegularExpression atLine(QStringLiteral("at line (\\d+)"));
    for (const common::MessageRequest &message : messages()) {
        if (message.title != common::kErrorReportTitle)
            continue;
        // The procedure name must be followed by a space, so Form1.Form_Load does not match
        // Form1.Form_LoadX; a report without "at line" yields 0 from toInt.
        if (procedure.isEmpty() || message.text.contains(procedure + QLatin1Char(' ')))
            lines << atLine.match(message.text).captured(1).toInt();
    }
    return lines;
}
