/*
 * Stands in for the office: every bridge call goes through enter, which records the call name and
 * its arguments, with objects shown by their kind. It then applies the rules set by failAt and
 * returnEmptyAt, which either throw a Failure or make the call return nullptr. Otherwise each call
 * hands out a fresh Object tagged with its kind. exportPdf writes a minimal PDF, or runs onExport
 * instead, takes the next queued result, and with thenClose closes through closeDocument, turning
 * a close failure into fields of the result.
 */
#include "fake_office_bridge.h"

#include "common/failure.h"

#include <QFile>

using engine::ObjectRef;

namespace {

void writeTarget(const QString &path)
{
    QFile file(path);
    // An empty path or a file that cannot be opened is skipped without error.
    if (!path.isEmpty() && file.open(QIODevice::WriteOnly))
        file.write("%PDF-1.4\n% written by the fake office\n%%EOF\n");
}

ObjectRef make(const QString &kind)
{
    return std::make_shared<FakeOfficeBridge::Object>(kind);
}

} // namespace

void FakeOfficeBridge::failAt(const QString &callName, int occurrence, const QString &description, int number)
{
    // A multimap keeps several rules for the same call name, each checked on every call.
    m_rules.insert({callName, Rule{occurrence, false, description, number}});
}

void FakeOfficeBridge::returnEmptyAt(const QString &callName, int occurrence)
{
    m_rules.insert({callName, Rule{occurrence, true, {}}});
}

QStringList FakeOfficeBridge::callNames() const
{
    QStringList names;
    for (const Call &call : calls)
        names << call.name;
    return names;
}

int FakeOfficeBridge::count(const QString &callName) const
{
    return int(callNames().count(callName));
}

bool FakeOfficeBridge::enter(const QString &callName, QVariantList arguments)
{
    if (onCall)
        onCall(callName);
    calls.append({callName, std::move(arguments)});
    // The call is appended before counting, so the first call of a name counts as 1;
    // failAt("getFrame", 2) throws on the second getFrame.
    const int occurrence = count(callName);
    bool empty = false;
    const auto [first, last] = m_rules.equal_range(callName);
    // Any matching failure rule throws, even when an empty rule for the same call also matched.
    for (auto it = first; it != last; ++it) {
        const Rule &rule = it->second;
        if (rule.occurrence != 0 && rule.occurrence != occurrence)
            continue;
        if (!rule.empty)
            throw common::Failure(rule.description, rule.number);
        empty = true;
    }
    return empty;
}

QVariant FakeOfficeBridge::describe(const ObjectRef &object)
{
    // A null reference, or an object not made by this fake, is recorded as a null QVariant.
    const auto *fake = dynamic_cast<const Object *>(object.get());
    return fake ? QVariant(fake->kind) : QVariant();
}

void FakeOfficeBridge::require(const ObjectRef &object)
{
    if (!object)
        throw common::Failure(QStringLiteral("Object variable not set"));
}

ObjectRef FakeOfficeBridge::createServiceManager()
{
    return enter(QStringLiteral("createServiceManager"), {}) ? nullptr : make(QStringLiteral("ServiceManager"));
}

ObjectRef FakeOfficeBridge::createInstance(const ObjectRef &serviceManager, const QString &serviceName)
{
    // The call is recorded before require runs, so a call with a null service manager shows up in
    // calls and then throws "Object variable not set".
    const bool empty = enter(QStringLiteral("createInstance"), {describe(serviceManager), serviceName});
    require(serviceManager);
    if (empty)
        return nullptr;
    if (serviceName == QLatin1String("com.sun.star.frame.Desktop"))
        return make(QStringLiteral("Desktop"));
    if (serviceName == QLatin1String("com.sun.star.frame.DispatchHelper"))
        return make(QStringLiteral("DispatchHelper"));
    // Any other service name becomes an object whose kind is the service name itself.
    return make(serviceName);
}

ObjectRef FakeOfficeBridge::getCurrentController(const ObjectRef &document)
{
    const bool empty = enter(QStringLiteral("getCurrentController"), {describe(document)});
    require(document);
    return empty ? nullptr : make(QStringLiteral("Controller"));
}

ObjectRef FakeOfficeBridge::getFrame(const ObjectRef &controller)
{
    const bool empty = enter(QStringLiteral("getFrame"), {describe(controller)});
    require(controller);
    return empty ? nullptr : make(QStringLiteral("Frame"));
}

ObjectRef FakeOfficeBridge::loadDocument(const ObjectRef &desktop, const QString &path)
{
    const bool empty = enter(QStringLiteral("loadDocument"), {describe(desktop), path});
    require(desktop);
    return empty ? nullptr : make(QStringLiteral("Document"));
}

engine::ExportResult FakeOfficeBridge::exportPdf(const ObjectRef &document, const engine::PdfExport &pdf)
{
    // The empty answer from enter is ignored here; only a failure rule affects exportPdf.
    enter(QStringLiteral("exportPdf"),
          {describe(document), pdf.pdfPath, QVariant::fromValue(pdf.options), pdf.thenClose});
    require(document);
    if (onExport)
        onExport(pdf);
    else if (writeTargets)
        writeTarget(pdf.pdfPath);
    // Without a queued result, the export counts as a success.
    engine::ExportResult result = exportResults.isEmpty() ? engine::ExportResult{true} : exportResults.takeFirst();
    if (pdf.thenClose) {
        try {
            // The close goes through closeDocument so it is recorded and its rules apply; a
            // Failure it throws is caught and stored in the result instead of leaving exportPdf.
            closeDocument(document);
            result.close = engine::ExportResult::Close::Closed;
        } catch (const common::Failure &failure) {
            result.close = engine::ExportResult::Close::Failed;
            result.closeFailure = failure.description();
            result.closeFailureNumber = failure.number();
        }
    }
    return result;
}

void FakeOfficeBridge::closeDocument(const ObjectRef &document)
{
    enter(QStringLiteral("closeDocument"), {describe(document)});
    require(document);
}
