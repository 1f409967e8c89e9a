#include "office/libreoffice_bridge.h"

#include "common/failure.h"
#include "common/shell.h"
#include "office/export_routine.h"
#include "office/office_connection.h"
#include "office/uno_values.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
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
#include <optional>
#include <vector>

#include <unistd.h>

namespace office {

using rtl::OUString;
using uno::UNO_QUERY_THROW;

namespace {

const QString kDesktopService = QStringLiteral("com.sun.star.frame.Desktop");
const QString kNewFrame = QStringLiteral("_blank");
const QString kExportFailed = QStringLiteral("The office did not export the document to PDF.");
const QString kOptionsNotKept = QStringLiteral("The office did not keep the PDF options for its export.");
// Services that hold no state of their own: one object serves every document of an office.
const QStringList kStatelessServices{kDesktopService, QStringLiteral("com.sun.star.frame.DispatchHelper")};

// The document that a call on it, or on its frame, is about: the frame of a document costs
// no exchange of its own, as it is never resolved.
Reference<uno::XInterface> documentOf(const ObjectPath &path)
{
    return path.hops.empty() || path.isFrameOfDocument() ? path.reference : path.resolve();
}

// The office words a full disk as a general input/output error, and removes what it had
// written, so the target's folder may show plenty of free space afterwards. A refused store
// is therefore made once more into the office's own temporary folder: the size of that PDF
// is what the target's folder would have needed (neededBytes -1: made, its size not read yet).
// Runs on the office's side of a call.
engine::ExportResult storeAsPdf(const Reference<uno::XInterface> &model, const OUString &url,
                                const uno::Sequence<css::beans::PropertyValue> &arguments, const OUString &measureUrl)
{
    engine::ExportResult result;
    const Reference<css::frame::XStorable> storable(model, UNO_QUERY_THROW);
    try {
        storable->storeToURL(url, arguments);
        result.success = true;
    } catch (const uno::RuntimeException &) {
        throw; // a lost connection or a closed document, which the caller tells apart
    } catch (const uno::Exception &e) {
        result.detail = describe(e);
        if (!measureUrl.isEmpty()) {
            try {
                storable->storeToURL(measureUrl, arguments);
                result.neededBytes = -1;
            } catch (const uno::Exception &) {
                // Refused there as well: the document's fault, not the folder's.
            }
        }
    }
    return result;
}

// What the office's side of an export answers. Shared with the call's body: a store that
// went through stands even when the close that follows it in the same exchange never answers.
struct ExportAnswer
{
    engine::ExportResult stored;
    std::atomic<bool> storeDone{false};
    // Read only once the call has answered.
    bool closed = false;
    std::exception_ptr closeError;
};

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

// The routine's store arguments, made once per run, and the routine (of the office then
// running) that keeps them: they are given to each office once, under a name of their own.
struct LibreOfficeBridge::RoutineArguments
{
    std::mutex mutex;
    std::optional<engine::FilterData> options;
    uno::Any store;
    OUString name;
    Reference<css::script::provider::XScript> keeper;

    struct ForCall
    {
        OUString name;
        uno::Any store;
        bool kept;
    };

    ForCall forCall(const engine::FilterData &pdfOptions, const Reference<css::script::provider::XScript> &script)
    {
        static std::atomic<quint64> lastName{0};
        std::lock_guard lock(mutex);
        if (options != pdfOptions) {
            store = uno::Any(pdfStoreArguments(pdfOptions));
            options = pdfOptions;
            name = OUString::number(++lastName);
            keeper.clear();
        }
        // The office's routine is one object while the office lives: the same reference.
        return {name, store, keeper.get() == script.get()};
    }

    void keptBy(const OUString &keptName, const Reference<css::script::provider::XScript> &script)
    {
        std::lock_guard lock(mutex);
        if (keptName == name)
            keeper = script;
    }

    // Let go with the office rather than at the program's end.
    void clear()
    {
        std::lock_guard lock(mutex);
        store.clear();
        options.reset();
        keeper.clear();
    }
};

LibreOfficeBridge::LibreOfficeBridge(LibreOfficeOptions options)
    : d(std::make_shared<OfficeConnection>(std::move(options)))
    , m_routineArguments(std::make_unique<RoutineArguments>())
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

engine::ObjectRef LibreOfficeBridge::getCurrentController(const engine::ObjectRef &document)
{
    return atBoundary([&] { return d->followLater(document, Hop::CurrentController); });
}

engine::ObjectRef LibreOfficeBridge::getFrame(const engine::ObjectRef &controller)
{
    return atBoundary([&] { return d->followLater(controller, Hop::Frame); });
}

engine::ObjectRef LibreOfficeBridge::loadDocument(const engine::ObjectRef &desktop, const QString &path)
{
    return atBoundary([&] {
        const ObjectPath target = d->unwrap(desktop);
        return d->wrap(d->call<Reference<uno::XInterface>>(
            [target, url = toUno(fileUrl(path)), frameName = toUno(kNewFrame), arguments = documentLoadArguments()] {
                const Reference<css::frame::XComponentLoader> loader(target.resolve(), UNO_QUERY_THROW);
                return Reference<uno::XInterface>(loader->loadComponentFromURL(url, frameName, 0, arguments));
            }));
    });
}

engine::ExportResult LibreOfficeBridge::exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> model = documentOf(d->unwrap(document));
        const QString officeFolder = d->temporaryFolder();
        const QString measure = officeFolder.isEmpty() ? QString() : officeFolder + QStringLiteral("/measure.pdf");
        const auto answer = std::make_shared<ExportAnswer>();
        std::exception_ptr closeError;
        try {
            d->call<bool>(
                [answer, model, url = toUno(fileUrl(pdf.pdfPath)), arguments = pdfStoreArguments(pdf.options),
                 measureUrl = toUno(fileUrl(measure)), thenClose = pdf.thenClose] {
                    answer->stored = storeAsPdf(model, url, arguments, measureUrl);
                    answer->storeDone = true;
                    if (thenClose) {
                        try {
                            Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
                            answer->closed = true;
                        } catch (...) {
                            answer->closeError = std::current_exception();
                        }
                    }
                    return true;
                },
                pdf.thenClose);
            closeError = answer->closeError;
        } catch (const common::Failure &) {
            if (!answer->storeDone)
                throw;
            // The close did not answer, or the office went with it: the PDF is written all the same.
            closeError = std::current_exception();
        }
        engine::ExportResult result = answer->stored;
        if (result.neededBytes < 0) {
            result.neededBytes = QFileInfo(measure).size();
            QFile::remove(measure);
        }
        if (closeError) {
            const common::Failure failure = d->failureOf(closeError);
            result.close = engine::ExportResult::Close::Failed;
            result.closeFailure = failure.description();
            result.closeFailureNumber = failure.number();
        } else if (answer->closed) {
            result.close = engine::ExportResult::Close::Closed;
        }
        return result;
    });
}

void LibreOfficeBridge::closeDocument(const engine::ObjectRef &document)
{
    atBoundary([&] {
        const ObjectPath target = d->unwrap(document);
        d->call<bool>(
            [target] {
                const Reference<css::util::XCloseable> closeable(target.resolve(), UNO_QUERY_THROW);
                closeable->close(true);
                return true;
            },
            true);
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

LibreOfficeBridge::ExportOutcome LibreOfficeBridge::exportDocument(const QString &path, const engine::PdfExport &pdf)
{
    return atBoundary([&] {
        d->serviceManager();
        const Reference<css::script::provider::XScript> script = d->exportScript();
        d->lastExportUsedRoutine = script.is();
        if (!script.is())
            return exportCallByCall(path, pdf);
        const RoutineArguments::ForCall store = m_routineArguments->forCall(pdf.options, script);
        const auto run = [&](bool giveStore) {
            const uno::Any values[] = {uno::Any(toUno(fileUrl(path))), uno::Any(toUno(fileUrl(pdf.pdfPath))),
                                       uno::Any(documentLoadArguments()), uno::Any(store.name),
                                       giveStore ? store.store : uno::Any()};
            const uno::Sequence<uno::Any> parameters(values, sal_Int32(std::size(values)));
            const QString answer = d->call<QString>([script, parameters] {
                uno::Sequence<sal_Int16> outIndices;
                uno::Sequence<uno::Any> outValues;
                OUString result;
                script->invoke(parameters, outIndices, outValues) >>= result;
                return fromUno(result);
            }, true);
            const bool wanted = routineAnswer(answer) == RoutineAnswer::StoreArgumentsWanted;
            m_routineArguments->keptBy(store.name, wanted ? Reference<css::script::provider::XScript>() : script);
            return answer;
        };
        QString answer = run(!store.kept);
        // An office that has forgotten them (it answered before touching the document) is
        // given them again.
        if (store.kept && routineAnswer(answer) == RoutineAnswer::StoreArgumentsWanted)
            answer = run(true);
        switch (routineAnswer(answer)) {
        case RoutineAnswer::Written:
            return ExportOutcome::Written;
        case RoutineAnswer::NotLoaded:
            return ExportOutcome::NotLoaded;
        case RoutineAnswer::WrittenNotClosed:
            return ExportOutcome::WrittenNotClosed;
        case RoutineAnswer::StoreArgumentsWanted:
            throw common::Failure(kOptionsNotKept);
        case RoutineAnswer::Failed:
            break;
        }
        throw common::Failure(exportError(answer));
    });
}

// The same as the routine, one exchange for the load and one for the export and close.
LibreOfficeBridge::ExportOutcome LibreOfficeBridge::exportCallByCall(const QString &path, engine::PdfExport pdf)
{
    const engine::ObjectRef document = loadDocument(createInstance(createServiceManager(), kDesktopService), path);
    if (!document)
        return ExportOutcome::NotLoaded;
    pdf.thenClose = true;
    const engine::ExportResult result = exportPdf(document, pdf);
    if (!result.success)
        throw common::Failure(result.detail.isEmpty() ? kExportFailed : result.detail);
    return result.close == engine::ExportResult::Close::Closed ? ExportOutcome::Written
                                                               : ExportOutcome::WrittenNotClosed;
}

void LibreOfficeBridge::shutdown()
{
    m_routineArguments->clear();
    atBoundary([&] { d->shutdown(); });
}

void LibreOfficeBridge::kill()
{
    m_routineArguments->clear();
    atBoundary([&] { d->shutdown(false); });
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

bool LibreOfficeBridge::profileMovedToDisk() const
{
    return d->profileOnDisk();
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
