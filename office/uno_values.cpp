/*
 * Carries values between Qt and UNO: strings both ways, QVariants into UNO Any values, and lists
 * of engine::PropertyValue into the PropertyValue sequences the office's calls take. Argument
 * lists go through withoutMacros, then toArguments, which turns each value with toAny; a
 * FilterData value goes through toFilterData and back into toAny for each entry. The argument
 * builders fix the load and PDF store settings for every caller. rethrowAsFailure and describe
 * read the exception being handled, so they work only inside a catch block, where any exception
 * becomes a common::Failure.
 */
#include "office/uno_values.h"

#include "common/failure.h"

#include <com/sun/star/beans/PropertyState.hpp>
#include <cppuhelper/exc_hlp.hxx>

#include <QFileInfo>
#include <QUrl>

#include <exception>

namespace office {

namespace uno = css::uno;
using rtl::OUString;

namespace {

const QString kUnexpected = QStringLiteral("Unexpected error in the office connection: %1");
const QString kUnknownError = QStringLiteral("Unknown error in the office connection.");
const QString kDirectValue = QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE");
const QString kDefaultValue = QStringLiteral("com.sun.star.beans.PropertyState.DEFAULT_VALUE");
const QString kAmbiguousValue = QStringLiteral("com.sun.star.beans.PropertyState.AMBIGUOUS_VALUE");
const QString kMacroExecutionMode = QStringLiteral("MacroExecutionMode");
const QString kPdfFilter = QStringLiteral("writer_pdf_Export");
constexpr qint16 kNeverExecute = 0;

} // namespace

OUString toUno(const QString &text)
{
    // QString stores UTF-16 code units, the same width as sal_Unicode, so the buffer is handed
    // over with its explicit length and needs no terminator.
    return OUString(reinterpret_cast<const sal_Unicode *>(text.utf16()), sal_Int32(text.size()));
}

QString fromUno(const OUString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getStr()), text.getLength());
}

QString describe(const uno::Exception &e)
{
    // getCaughtException reads the exception now in flight, which is why describe is only valid
    // inside a catch block; the type name is the fallback text.
    const QString type = fromUno(cppu::getCaughtException().getValueTypeName());
    const QString message = fromUno(e.Message).trimmed();
    // A message of only spaces trims to empty, so the exception's type name is returned instead.
    return message.isEmpty() ? type : message;
}

namespace {

// Only the three full dotted names match; any other text, the empty string included, throws a
// Failure rather than picking a default state.
css::beans::PropertyState stateFromText(const QString &state)
{
    if (state == kDirectValue)
        return css::beans::PropertyState_DIRECT_VALUE;
    if (state == kDefaultValue)
        return css::beans::PropertyState_DEFAULT_VALUE;
    if (state == kAmbiguousValue)
        return css::beans::PropertyState_AMBIGUOUS_VALUE;
    throw common::Failure(QStringLiteral("Unknown property state: %1").arg(state));
}

uno::Any toAny(const QVariant &value);

uno::Sequence<css::beans::PropertyValue> toFilterData(const engine::FilterData &entries)
{
    // The sequence is sized to the entry count and filled through the raw pointer; a throw from
    // toAny or stateFromText mid-loop discards it.
    uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(entries.size()));
    css::beans::PropertyValue *out = sequence.getArray();
    for (const engine::FilterDataEntry &entry : entries)
        *out++ = css::beans::PropertyValue(toUno(entry.name), entry.handle, toAny(entry.value),
                                           stateFromText(entry.state));
    return sequence;
}

// An omitted value (a null QVariant) goes as an empty Any: the office skips names it
// does not know, so the nameless last option entry is harmless.
uno::Any toAny(const QVariant &value)
{
    if (!value.isValid())
        return uno::Any();
    // Short is kept apart from Int so a qint16 such as kNeverExecute reaches the office as a
    // 16-bit value.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return uno::Any(bool(value.toBool()));
    case QMetaType::Short:
        return uno::Any(sal_Int16(value.value<qint16>()));
    case QMetaType::Int:
        return uno::Any(sal_Int32(value.toInt()));
    case QMetaType::QString:
        return uno::Any(toUno(value.toString()));
    default:
        // The exact FilterData type id is required; each nested entry is turned by toAny again,
        // and every other type throws naming that type.
        if (value.canConvert<engine::FilterData>() && value.typeId() == qMetaTypeId<engine::FilterData>())
            return uno::Any(toFilterData(value.value<engine::FilterData>()));
        throw common::Failure(QStringLiteral("A value of type %1 cannot be handed to the office.")
                                  .arg(QString::fromLatin1(value.typeName())));
    }
}

} // namespace

// Each argument gets handle 0 and DIRECT_VALUE, in the order given.
uno::Sequence<css::beans::PropertyValue> toArguments(const QList<engine::PropertyValue> &arguments)
{
    uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(arguments.size()));
    css::beans::PropertyValue *out = sequence.getArray();
    for (const engine::PropertyValue &argument : arguments)
        *out++ = css::beans::PropertyValue(toUno(argument.name), 0, toAny(argument.value),
                                           css::beans::PropertyState_DIRECT_VALUE);
    return sequence;
}

QList<engine::PropertyValue> withoutMacros(QList<engine::PropertyValue> arguments)
{
    // Every caller entry with that name goes, duplicates included, so exactly one
    // MacroExecutionMode remains, last and set to never execute.
    arguments.removeIf([](const engine::PropertyValue &argument) { return argument.name == kMacroExecutionMode; });
    arguments.append({kMacroExecutionMode, QVariant::fromValue(kNeverExecute)});
    return arguments;
}

QString fileUrl(const QString &path)
{
    // Otherwise a relative path is first made absolute against the current directory, then
    // percent-encoded in full.
    if (path.isEmpty())
        return QString();
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

uno::Sequence<css::beans::PropertyValue> documentLoadArguments()
{
    return toArguments(withoutMacros({{QStringLiteral("Hidden"), true}, {QStringLiteral("ReadOnly"), true}}));
}

uno::Sequence<css::beans::PropertyValue> pdfStoreArguments(const engine::FilterData &options)
{
    return toArguments({{QStringLiteral("FilterName"), kPdfFilter},
                        {QStringLiteral("FilterData"), QVariant::fromValue(options)},
                        {QStringLiteral("Overwrite"), true}});
}

void rethrowAsFailure()
{
    // Failure is matched first so it leaves unchanged instead of being wrapped again by a later
    // clause.
    try {
        throw;
    } catch (const common::Failure &) {
        throw;
    } catch (const uno::Exception &e) {
        throw common::Failure(describe(e));
    } catch (const std::exception &e) {
        // what() is decoded as local 8-bit text.
        throw common::Failure(kUnexpected.arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        throw common::Failure(kUnknownError);
    }
}

} // namespace office
