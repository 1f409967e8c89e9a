#include "office/libreoffice_bridge.h"

#include "common/failure.h"
#include "common/shell.h"
#include "office/export_routine.h"
#include "office/office_connection.h"
#include "office/uno_values.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <com/sun/star/frame/DispatchResultEvent.hpp>
#include <com/sun/star/frame/DispatchResultState.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace office {

using rtl::OUString;
using uno::UNO_QUERY_THROW;

namespace {

const QString kExportToPdf = QStringLiteral(".uno:ExportToPDF");
const QString kUrlArgument = QStringLiteral("URL");
// Services that hold no state of their own: one object serves every document of an office.
const QStringList kStatelessServices{QStringLiteral("com.sun.star.frame.Desktop"),
                                     QStringLiteral("com.sun.star.frame.DispatchHelper")};

// The PDF export of a document's frame, made as a store of the document itself: the same
// filter and options without the dispatch framework's round through the frame. A store the
// office refuses is answered as a refused dispatch, with the office's reason.
//
// The office words a full disk as a general input/output error, and removes what it had
// written, so the target's folder may show plenty of free space afterwards. A refused store
// is therefore made once more into the office's own temporary folder: the size of that PDF
// is what the target's folder would have needed.
engine::DispatchResult storeAsPdf(OfficeConnection &connection, const Reference<uno::XInterface> &document,
                          const QList<engine::PropertyValue> &dispatchArguments)
{
    QString url;
    QList<engine::PropertyValue> storeArguments;
    for (const engine::PropertyValue &argument : dispatchArguments) {
        if (argument.name == kUrlArgument)
            url = argument.value.toString();
        else
            storeArguments.append(argument);
    }
    const QString officeFolder = connection.temporaryFolder();
    const QString measure = officeFolder.isEmpty() ? QString() : officeFolder + QStringLiteral("/measure.pdf");
    engine::DispatchResult result = connection.call<engine::DispatchResult>(
        [document, unoUrl = toUno(url), unoArguments = toArguments(storeArguments),
         measureUrl = measure.isEmpty() ? OUString() : toUno(QUrl::fromLocalFile(measure).toString())] {
            engine::DispatchResult result;
            const Reference<css::frame::XStorable> storable(document, UNO_QUERY_THROW);
            try {
                storable->storeToURL(unoUrl, unoArguments);
                result.success = true;
            } catch (const uno::RuntimeException &) {
                throw; // a lost connection or a closed document, which the caller tells apart
            } catch (const uno::Exception &e) {
                result.detail = describe(e);
                if (!measureUrl.isEmpty()) {
                    try {
                        storable->storeToURL(measureUrl, unoArguments);
                        result.neededBytes = -1; // made: its size is read below
                    } catch (const uno::Exception &) {
                        // Refused there as well: the document's fault, not the folder's.
                    }
                }
            }
            return result;
        });
    if (result.neededBytes < 0) {
        result.neededBytes = QFileInfo(measure).size();
        QFile::remove(measure);
    }
    return result;
}

bool onMainThread()
{
    return ::getpid() == ::gettid();
}

std::atomic<bool> processPrepared{false};

std::mutex bridgesMutex;
std::vector<std::weak_ptr<OfficeConnection>> &liveBridges()
{
    static std::vector<std::weak_ptr<OfficeConnection>> bridges;
    return bridges;
}

// The program may end at once (closing the window, a signal); the offices must go with it.
void shutdownHook()
{
    shutdownAllOffices();
    // Tests run the hooks and go on; later bridges still need them.
    common::addShutdownHook(shutdownHook);
}

} // namespace

void registerConnection(const std::shared_ptr<OfficeConnection> &impl)
{
    std::lock_guard lock(bridgesMutex);
    auto &bridges = liveBridges();
    bridges.erase(std::remove_if(bridges.begin(), bridges.end(), [](const auto &weak) { return weak.expired(); }),
                  bridges.end());
    bridges.push_back(impl);
}

void prepareProcess()
{
    if (processPrepared.exchange(true))
        return;
    // A write to the pipe of an office that just died must fail, not end Scrivolt.
    std::signal(SIGPIPE, SIG_IGN);
    // Our runtime reads the office's own settings: its types and its URP services.
    ::setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" SCRIVOLT_OFFICE_PROGRAM_DIR "/fundamentalrc", 0);
    common::addShutdownHook(shutdownHook);
}

void shutdownAllOffices()
{
    std::vector<std::shared_ptr<OfficeConnection>> bridges;
    {
        std::lock_guard lock(bridgesMutex);
        for (const auto &weak : liveBridges())
            if (auto impl = weak.lock())
                bridges.push_back(std::move(impl));
    }
    // Side by side, so that many offices take no longer to end than one.
    std::vector<std::future<void>> endings;
    for (const auto &impl : bridges)
        endings.push_back(std::async(std::launch::async, [impl] { impl->shutdown(); }));
    for (auto &ending : endings)
        ending.wait();
}

bool processIsPrepared()
{
    return processPrepared.load();
}

LibreOfficeBridge::LibreOfficeBridge(LibreOfficeOptions options)
    : d(std::make_shared<OfficeConnection>(std::move(options)))
{
    if (!processPrepared.load() && onMainThread())
        prepareProcess();
    registerConnection(d);
}

LibreOfficeBridge::~LibreOfficeBridge() = default;

engine::ObjectRef LibreOfficeBridge::createServiceManager()
{
    return atBoundary([&] { return d->serviceManager(); });
}

engine::ObjectRef LibreOfficeBridge::createInstance(const engine::ObjectRef &serviceManager, const QString &serviceName)
{
    return atBoundary([&] {
        const ObjectPath target = d->unwrap(serviceManager);
        const bool stateless = kStatelessServices.contains(serviceName);
        if (stateless) {
            if (const Reference<uno::XInterface> kept = d->keptService(serviceName); kept.is())
                return d->wrap(kept);
        }
        const Reference<uno::XComponentContext> context = d->remoteContext();
        const OUString name = toUno(serviceName);
        const Reference<uno::XInterface> service = d->call<Reference<uno::XInterface>>([target, context, name] {
            const Reference<css::lang::XMultiComponentFactory> factory(target.resolve(), UNO_QUERY_THROW);
            return factory->createInstanceWithContext(name, context);
        });
        if (stateless)
            d->keepService(serviceName, serviceManager, service);
        return d->wrap(service);
    });
}

engine::ObjectRef LibreOfficeBridge::loadComponentFromURL(const engine::ObjectRef &desktop, const QString &url,
                                                  const QString &targetFrameName, qint16 searchFlags,
                                                  const QList<engine::PropertyValue> &arguments)
{
    return atBoundary([&] {
        const ObjectPath target = d->unwrap(desktop);
        const auto unoArguments = toArguments(withoutMacros(arguments));
        const OUString unoUrl = toUno(url);
        const OUString frameName = toUno(targetFrameName);
        return d->wrap(d->call<Reference<uno::XInterface>>([target, unoUrl, frameName, searchFlags, unoArguments] {
            const Reference<css::frame::XComponentLoader> loader(target.resolve(), UNO_QUERY_THROW);
            return Reference<uno::XInterface>(loader->loadComponentFromURL(unoUrl, frameName, searchFlags, unoArguments));
        }));
    });
}

engine::ObjectRef LibreOfficeBridge::getCurrentController(const engine::ObjectRef &document)
{
    return atBoundary([&] { return d->followLater(document, Hop::CurrentController); });
}

engine::ObjectRef LibreOfficeBridge::getFrame(const engine::ObjectRef &controller)
{
    return atBoundary([&] { return d->followLater(controller, Hop::Frame); });
}

engine::DispatchResult LibreOfficeBridge::executeDispatch(const engine::ObjectRef &dispatchHelper, const engine::ObjectRef &frame,
                                                  const QString &command, const QString &targetFrameName,
                                                  qint16 searchFlags, const QList<engine::PropertyValue> &arguments)
{
    return atBoundary([&] {
        const ObjectPath helper = d->unwrap(dispatchHelper);
        const ObjectPath provider = d->unwrap(frame);
        if (command == kExportToPdf && provider.isFrameOfDocument())
            return storeAsPdf(*d, provider.reference, arguments);
        const auto unoArguments = toArguments(arguments);
        const OUString unoCommand = toUno(command);
        const OUString frameName = toUno(targetFrameName);
        return d->call<engine::DispatchResult>([helper, provider, unoCommand, frameName, searchFlags, unoArguments] {
            const Reference<css::frame::XDispatchHelper> unoHelper(helper.resolve(), UNO_QUERY_THROW);
            const Reference<css::frame::XDispatchProvider> unoProvider(provider.resolve(), UNO_QUERY_THROW);
            const uno::Any answer = unoHelper->executeDispatch(unoProvider, unoCommand, frameName, searchFlags,
                                                               unoArguments);
            engine::DispatchResult result;
            css::frame::DispatchResultEvent event;
            if (answer >>= event)
                result.success = event.State == css::frame::DispatchResultState::SUCCESS;
            return result;
        });
    });
}

void LibreOfficeBridge::close(const engine::ObjectRef &document, bool deliverOwnership)
{
    atBoundary([&] {
        const ObjectPath target = d->unwrap(document);
        d->call<bool>([target, deliverOwnership] {
            const Reference<css::util::XCloseable> closeable(target.resolve(), UNO_QUERY_THROW);
            closeable->close(deliverOwnership);
            return true;
        }, true);
    });
}

void LibreOfficeBridge::storeToURL(const engine::ObjectRef &document, const QString &url,
                                   const QList<engine::PropertyValue> &arguments)
{
    atBoundary([&] {
        const ObjectPath target = d->unwrap(document);
        const auto unoArguments = toArguments(arguments);
        d->call<bool>([target, unoUrl = toUno(url), unoArguments] {
            const Reference<css::frame::XStorable> storable(target.resolve(), UNO_QUERY_THROW);
            storable->storeToURL(unoUrl, unoArguments);
            return true;
        });
    });
}

LibreOfficeBridge::ExportOutcome LibreOfficeBridge::exportDocument(const QString &url,
                                                                  const QList<engine::PropertyValue> &loadArguments,
                                                                  const QString &targetUrl,
                                                                  const QList<engine::PropertyValue> &storeArguments)
{
    return atBoundary([&] {
        const engine::ObjectRef serviceManager = d->serviceManager();
        const Reference<css::script::provider::XScript> script = d->exportScript();
        d->lastExportUsedRoutine = script.is();
        if (!script.is()) {
            // The same calls, one exchange each.
            const engine::ObjectRef desktop = createInstance(serviceManager, QStringLiteral("com.sun.star.frame.Desktop"));
            const engine::ObjectRef document = loadComponentFromURL(desktop, url, QStringLiteral("_blank"), 0, loadArguments);
            if (!document)
                return ExportOutcome::NotLoaded;
            storeToURL(document, targetUrl, storeArguments);
            try {
                close(document, true);
            } catch (const common::Failure &) {
                return ExportOutcome::WrittenNotClosed;
            }
            return ExportOutcome::Written;
        }
        const uno::Any values[] = {uno::Any(toUno(url)), uno::Any(toUno(targetUrl)),
                                   uno::Any(toArguments(withoutMacros(loadArguments))),
                                   uno::Any(toArguments(storeArguments))};
        const uno::Sequence<uno::Any> parameters(values, sal_Int32(std::size(values)));
        const QString answer = d->call<QString>([script, parameters] {
            uno::Sequence<sal_Int16> outIndices;
            uno::Sequence<uno::Any> outValues;
            OUString result;
            script->invoke(parameters, outIndices, outValues) >>= result;
            return fromUno(result);
        }, true);
        switch (routineAnswer(answer)) {
        case RoutineAnswer::Written:
            return ExportOutcome::Written;
        case RoutineAnswer::NotLoaded:
            return ExportOutcome::NotLoaded;
        case RoutineAnswer::WrittenNotClosed:
            return ExportOutcome::WrittenNotClosed;
        case RoutineAnswer::Failed:
            break;
        }
        throw common::Failure(exportError(answer));
    });
}

void LibreOfficeBridge::shutdown()
{
    atBoundary([&] { d->shutdown(); });
}

qint64 LibreOfficeBridge::officeProcessGroup() const
{
    return d->processGroup();
}

void LibreOfficeBridge::setDocumentDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    d->setDocumentDeadline(deadline);
}

quint64 LibreOfficeBridge::officeLargestAddressSpace() const
{
    return d->largestAddressSpace();
}

std::optional<quint64> LibreOfficeBridge::officeResidentBytes() const
{
    return d->residentBytes();
}

Protection LibreOfficeBridge::protection() const
{
    return d->protection();
}

bool LibreOfficeBridge::lastExportUsedRoutine() const
{
    return d->lastExportUsedRoutine.load();
}

std::shared_ptr<engine::OfficeBridge> makeLibreOfficeBridge()
{
    return std::make_shared<LibreOfficeBridge>();
}

} // namespace office
