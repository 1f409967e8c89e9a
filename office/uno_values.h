#pragma once

#include "engine/office_bridge.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Sequence.hxx>
#include <rtl/ustring.hxx>

#include <QList>
#include <QString>

namespace office {

// Texts and values on their way between Qt and UNO, and the one kind of failure that
// leaves the bridge.
rtl::OUString toUno(const QString &text);
QString fromUno(const rtl::OUString &text);
// Only inside a catch block: the type name comes from the exception being handled.
QString describe(const css::uno::Exception &e);
css::uno::Sequence<css::beans::PropertyValue> toArguments(const QList<engine::PropertyValue> &arguments);
// Documents come from strangers: whatever a caller asks, the office runs none of their
// macros (com.sun.star.document.MacroExecMode.NEVER_EXECUTE).
QList<engine::PropertyValue> withoutMacros(QList<engine::PropertyValue> arguments);

// The arguments of a document's way through the office, the same for every caller.
//
// The office reads only absolute, percent-encoded file URLs; names with spaces, '#', '%' or
// non-ASCII letters must reach it unharmed. Empty for an empty path.
QString fileUrl(const QString &path);
// Hidden, and read-only: an export needs no write access, and the office then leaves no lock
// file or copy beside the user's document and loads one that is open elsewhere. Documents
// come from strangers: none of their macros run.
css::uno::Sequence<css::beans::PropertyValue> documentLoadArguments();
// A store through the office's PDF filter with these options, replacing what is there.
css::uno::Sequence<css::beans::PropertyValue> pdfStoreArguments(const engine::FilterData &options);

// Only inside a catch block: throws the exception being handled as a Failure.
[[noreturn]] void rethrowAsFailure();

// Turns whatever a piece of bridge code throws into a Failure: nothing else leaves the bridge.
template<class Body>
auto atBoundary(Body &&body) -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        rethrowAsFailure();
    }
}

} // namespace office
