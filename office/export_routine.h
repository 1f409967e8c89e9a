#pragma once

#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QString>

namespace office {

// The batch tool's routine for one document, kept in the office's profile: load, store and
// close in one exchange with the office instead of one for every call.
//
// Puts the routine into the application's Basic of the office's profile (replacing an older
// version there) and returns it. Runs on the office's side of a session, like the calls.
css::uno::Reference<css::script::provider::XScript>
installExportScript(const css::uno::Reference<css::uno::XComponentContext> &context,
                    const css::uno::Reference<css::lang::XMultiComponentFactory> &factory);

// What the routine answered: "" when all went well, "N" when the office did not load the
// document, "A" when it wants the store arguments given again (it touched no document), and
// otherwise the stage that failed (L: load, S: store, C: close) and the error.
enum class RoutineAnswer { Written, NotLoaded, WrittenNotClosed, StoreArgumentsWanted, Failed };
RoutineAnswer routineAnswer(const QString &answer);
// The error of a failed answer, in the office's words.
QString exportError(const QString &answer);

} // namespace office
