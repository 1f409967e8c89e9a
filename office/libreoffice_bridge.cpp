#include "office/libreoffice_bridge.h"

#include "common/failure.h"
#include "common/folder_access.h"
#include "office/office_process.h"
#include "common/shell.h"
#include "office/uno_call_runner.h"

#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/connection/XConnector.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/frame/DispatchResultEvent.hpp>
#include <com/sun/star/frame/DispatchResultState.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop.hpp>
#include <com/sun/star/frame/XDispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderFactory.hpp>
#include <com/sun/star/script/provider/theMasterScriptProviderFactory.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>
#include <cppuhelper/implbase1.hxx>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace office {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY_THROW;

namespace {

const QString kObjectNotSet = QStringLiteral("Object variable not set");
const QString kStaleObject = QStringLiteral("The office that made this object has stopped.");
const QString kNotFound = QStringLiteral("The office program (soffice) could not be found.");
const QString kStartFailed = QStringLiteral("The office did not start: %1");
const QString kNoAnswer = QStringLiteral("The office did not answer within %1 seconds and was stopped.");
const QString kConnectionLost = QStringLiteral("The connection to the office was lost: %1");
const QString kShutDown = QStringLiteral("The office was shut down during the call.");
const QString kUnexpected = QStringLiteral("Unexpected error in the office connection: %1");
const QString kUnknownError = QStringLiteral("Unknown error in the office connection.");
const QString kNotPrepared = QStringLiteral("The office connection was not prepared: office::prepareProcess() must "
                                            "run at the start of main.");
const QString kNoProfile = QStringLiteral("no folder for its profile could be made (%1).");
const QString kProfileUnusable = QStringLiteral("its profile folder %1 could not be made.");
const QString kWeakerProtection = QStringLiteral(
    "%1: the office could not be %2 on this system (%3 not available); it refuses the documents' links by its "
    "own settings instead.\n");
const QString kNotOffline = QStringLiteral("cut off from the network");
const QString kNoUserNamespaces = QStringLiteral("user namespaces are");
const QString kNoReadRule = QStringLiteral("kept to the files it may read");
const QString kNoLandlock = QStringLiteral("Landlock is");
const QString kDirectValue = QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE");
const QString kDefaultValue = QStringLiteral("com.sun.star.beans.PropertyState.DEFAULT_VALUE");
const QString kAmbiguousValue = QStringLiteral("com.sun.star.beans.PropertyState.AMBIGUOUS_VALUE");

// How long a shut-down office gets for each stage: terminate, then SIGTERM, then kill.
constexpr std::chrono::seconds kShutdownGrace(5);
// A terminate that makes the office use no processor time for this long is not going anywhere.
constexpr std::chrono::seconds kShutdownIdleLimit(2);
// How long a call that the caller gave up on may take to end once its office was killed.
constexpr std::chrono::seconds kAbandonedCallLimit(10);
// How long the check of a live connection after a failed call may take.
constexpr std::chrono::seconds kConnectionCheckLimit(10);
// How long starting the office process itself may take (not its first answer).
constexpr std::chrono::seconds kLaunchLimit(30);
// A new profile may make the office ask for a second start; more than that is a fault.
constexpr int kMostRestarts = 2;

OUString toUno(const QString &text)
{
    return OUString(reinterpret_cast<const sal_Unicode *>(text.utf16()), sal_Int32(text.size()));
}

QString fromUno(const OUString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getStr()), text.getLength());
}

// Only inside a catch block: the type name comes from the exception being handled.
QString describe(const uno::Exception &e)
{
    const QString type = fromUno(cppu::getCaughtException().getValueTypeName());
    const QString message = fromUno(e.Message).trimmed();
    return message.isEmpty() ? type : message;
}

bool onMainThread()
{
    return ::getpid() == ::gettid();
}

std::atomic<bool> processPrepared{false};

css::beans::PropertyState stateFromText(const QString &state)
{
    if (state == kDirectValue)
        return css::beans::PropertyState_DIRECT_VALUE;
    if (state == kDefaultValue)
        return css::beans::PropertyState_DEFAULT_VALUE;
    if (state == kAmbiguousValue)
        return css::beans::PropertyState_AMBIGUOUS_VALUE;
    throw Failure(QStringLiteral("Unknown property state: %1").arg(state));
}

uno::Any toAny(const QVariant &value);

uno::Sequence<css::beans::PropertyValue> toFilterData(const FilterData &entries)
{
    uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(entries.size()));
    css::beans::PropertyValue *out = sequence.getArray();
    for (const FilterDataEntry &entry : entries)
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
        if (value.canConvert<FilterData>() && value.typeId() == qMetaTypeId<FilterData>())
            return uno::Any(toFilterData(value.value<FilterData>()));
        throw Failure(QStringLiteral("A value of type %1 cannot be handed to the office.")
                          .arg(QString::fromLatin1(value.typeName())));
    }
}

uno::Sequence<css::beans::PropertyValue> toArguments(const QList<PropertyValue> &arguments)
{
    uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(arguments.size()));
    css::beans::PropertyValue *out = sequence.getArray();
    for (const PropertyValue &argument : arguments)
        *out++ = css::beans::PropertyValue(toUno(argument.name), 0, toAny(argument.value),
                                           css::beans::PropertyState_DIRECT_VALUE);
    return sequence;
}

// Documents come from strangers: whatever a caller asks, the office runs none of their
// macros (com.sun.star.document.MacroExecMode.NEVER_EXECUTE).
const QString kMacroExecutionMode = QStringLiteral("MacroExecutionMode");
constexpr qint16 kNeverExecute = 0;

QList<PropertyValue> withoutMacros(QList<PropertyValue> arguments)
{
    arguments.removeIf([](const PropertyValue &argument) { return argument.name == kMacroExecutionMode; });
    arguments.append({kMacroExecutionMode, QVariant::fromValue(kNeverExecute)});
    return arguments;
}

// Settings of the office's own profile that only matter to someone typing: while a
// document is exported, the office stops for its pending idle jobs, and these two
// (underlining misspelt words, collecting words for completion) went through every
// paragraph of every document, some 40% of the export's time.
struct ProfileSetting
{
    const char *node;
    const char *name;
    bool value;
};
const ProfileSetting kQuietProfile[] = {
    {"/org.openoffice.Office.Linguistic/SpellChecking", "IsSpellAuto", false},
    {"/org.openoffice.Office.Writer/AutoFunction/Completion", "CollectWords", false},
};

// A writable view of one node of the office's own configuration.
Reference<css::beans::XPropertySet> configurationNode(const Reference<uno::XComponentContext> &context,
                                                      const OUString &nodePath)
{
    const Reference<css::lang::XMultiServiceFactory> provider = css::configuration::theDefaultProvider::get(context);
    const css::beans::PropertyValue path("nodepath", 0, uno::Any(nodePath), css::beans::PropertyState_DIRECT_VALUE);
    const uno::Any pathArgument(path);
    return Reference<css::beans::XPropertySet>(
        provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess",
                                              uno::Sequence<uno::Any>(&pathArgument, 1)),
        UNO_QUERY_THROW);
}

// Gives a setting of the node its value; a profile that has it already is left as it is,
// so that nothing is written at every start.
void keepSetting(const Reference<css::beans::XPropertySet> &node, const OUString &name, const uno::Any &value)
{
    if (node->getPropertyValue(name) == value)
        return;
    node->setPropertyValue(name, value);
    Reference<css::util::XChangesBatch>(node, UNO_QUERY_THROW)->commitChanges();
}

// Writes the settings into the profile of an office that Scrivolt started.
void quietenProfile(const Reference<uno::XComponentContext> &context)
{
    for (const ProfileSetting &setting : kQuietProfile)
        keepSetting(configurationNode(context, OUString::createFromAscii(setting.node)),
                    OUString::createFromAscii(setting.name), uno::Any(setting.value));
}

// The office's own lock-down, a second layer behind the process's confinement: document
// macros run only from trusted locations, of which there are none (level 3, "very high");
// Scrivolt's own routine lives in the application's Basic and is not a document macro.
// Where the office could not be cut off from the network (or kept to the files it may read),
// it refuses every link of a document that is not in a trusted location, local files included.
void lockDownProfile(const Reference<uno::XComponentContext> &context, bool refuseLinks)
{
    const Reference<css::beans::XPropertySet> scripting =
        configurationNode(context, "/org.openoffice.Office.Common/Security/Scripting");
    keepSetting(scripting, "MacroSecurityLevel", uno::Any(sal_Int32(3)));
    keepSetting(scripting, "BlockUntrustedRefererLinks", uno::Any(refuseLinks));
}

// A headless office never records that its profile has met this version, so it runs its
// graphics self-tests (seconds of processor time) at every start. Recording it once makes
// every later start of this profile skip them.
void markProfileCurrent(const Reference<uno::XComponentContext> &context)
{
    const Reference<css::beans::XPropertySet> product = configurationNode(context, "/org.openoffice.Setup/Product");
    OUString version;
    product->getPropertyValue("ooSetupVersion") >>= version;
    if (!version.isEmpty())
        keepSetting(product, "ooSetupLastVersion", uno::Any(version));
}

// The office's side of exportDocument: load, store and close in one go, on the thread that
// runs it. It answers "" when all went well, "N" when the office did not load the document,
// and otherwise the stage that failed (L: load, S: store, C: close) followed by the error.
constexpr char kExportLibrary[] = "ScrivoltConvert";
constexpr char kExportModule[] = "PdfExport";
constexpr char kExportScript[] =
    "vnd.sun.star.script:ScrivoltConvert.PdfExport.ExportDocument?language=Basic&location=application";
constexpr char kExportSource[] = R"(Option Explicit

Function ExportDocument(sUrl As String, sTargetUrl As String, aLoad As Variant, aStore As Variant) As String
    Dim oDocument As Object
    Dim sStage As String
    On Error GoTo Failed
    sStage = "L"
    oDocument = StarDesktop.loadComponentFromURL(sUrl, "_blank", 0, aLoad)
    If IsNull(oDocument) Then
        ExportDocument = "N"
        Exit Function
    End If
    sStage = "S"
    oDocument.storeToURL(sTargetUrl, aStore)
    sStage = "C"
    oDocument.close(True)
    ExportDocument = ""
    Exit Function
Failed:
    ExportDocument = sStage & Error$
    On Error Resume Next
    If sStage = "S" Then oDocument.close(True)
End Function
)";

// Puts the routine into the application's Basic of the office's profile (replacing an older
// version there) and returns it. Runs on the office's side of a session, like the calls.
Reference<css::script::provider::XScript> installExportScript(const Reference<uno::XComponentContext> &context,
                                                              const Reference<css::lang::XMultiComponentFactory> &factory)
{
    const OUString libraryName = OUString::createFromAscii(kExportLibrary);
    const OUString moduleName = OUString::createFromAscii(kExportModule);
    const uno::Any source(OUString::createFromAscii(kExportSource));
    const Reference<css::script::XLibraryContainer> libraries(
        factory->createInstanceWithContext("com.sun.star.script.ApplicationScriptLibraryContainer", context),
        UNO_QUERY_THROW);
    if (!libraries->hasByName(libraryName))
        libraries->createLibrary(libraryName);
    libraries->loadLibrary(libraryName);
    const Reference<css::container::XNameContainer> library(libraries->getByName(libraryName), UNO_QUERY_THROW);
    if (!library->hasByName(moduleName))
        library->insertByName(moduleName, source);
    else if (library->getByName(moduleName) != source)
        library->replaceByName(moduleName, source);
    const Reference<css::script::provider::XScriptProvider> provider =
        css::script::provider::theMasterScriptProviderFactory::get(context)->createScriptProvider(uno::Any(OUString()));
    const Reference<css::script::provider::XScript> script =
        provider->getScript(OUString::createFromAscii(kExportScript));
    if (!script.is())
        throw Failure(QStringLiteral("The office did not take Scrivolt's export routine."));
    return script;
}

// Basic words a failed call as "An exception occurred \nType: <type>\nMessage: <message>";
// the message says it best, the type when there is none.
QString exportError(const QString &text)
{
    const QString messageMark = QStringLiteral("Message: ");
    const QString typeMark = QStringLiteral("Type: ");
    const qsizetype message = text.indexOf(messageMark);
    if (message >= 0) {
        const QString rest = text.mid(message + messageMark.size()).trimmed();
        if (!rest.isEmpty())
            return rest;
    }
    const qsizetype type = text.indexOf(typeMark);
    if (type >= 0)
        return text.mid(type + typeMark.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    return text.simplified();
}

class UnoObject : public OfficeObject
{
public:
    UnoObject(Reference<uno::XInterface> reference, quint64 generation)
        : reference(std::move(reference))
        , generation(generation)
    {
    }
    const Reference<uno::XInterface> reference;
    const quint64 generation;
};

QString defaultProfileFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(data.isEmpty() ? QDir::homePath() + QStringLiteral("/.scrivolt") : data)
        .filePath(QStringLiteral("office-profile"));
}

// Learns from the URP bridge itself that the connection has ended, whatever the state of
// the office's process: a killed office can stay unreaped for a while after its pipe closed.
class ConnectionWatch : public cppu::WeakImplHelper1<css::lang::XEventListener>
{
public:
    explicit ConnectionWatch(std::shared_ptr<std::atomic<bool>> lost) : m_lost(std::move(lost)) {}
    void SAL_CALL disposing(const css::lang::EventObject &) override { m_lost->store(true); }

private:
    const std::shared_ptr<std::atomic<bool>> m_lost;
};

// A live connection to the office, as one attempt to reach its pipe makes it.
struct Connection
{
    Reference<uno::XComponentContext> remoteContext;
    Reference<css::lang::XMultiComponentFactory> factory;
    Reference<css::awt::XRequestCallback> asyncCallback;
    std::shared_ptr<std::atomic<bool>> lost;
};

// On the worker: one attempt to reach the office's pipe; empty when it does not answer yet.
std::optional<Connection> connectTo(const Reference<uno::XComponentContext> &localContext, const OUString &pipeName,
                                    bool wantAsyncCallback, bool refuseLinks)
{
    Reference<css::connection::XConnection> pipe;
    try {
        pipe = css::connection::Connector::create(localContext)->connect("pipe,name=" + pipeName);
    } catch (const css::connection::NoConnectException &) {
        return std::nullopt;
    }
    const Reference<css::bridge::XBridge> bridge =
        css::bridge::BridgeFactory::create(localContext)->createBridge(OUString(), "urp", pipe, nullptr);
    Connection connection;
    connection.lost = std::make_shared<std::atomic<bool>>(false);
    Reference<css::lang::XComponent>(bridge, UNO_QUERY_THROW)->addEventListener(new ConnectionWatch(connection.lost));
    connection.remoteContext.set(bridge->getInstance("StarOffice.ComponentContext"), UNO_QUERY_THROW);
    connection.factory = connection.remoteContext->getServiceManager();
    if (!connection.factory.is())
        return std::nullopt;
    // No document is loaded before this holds: an office that cannot be locked down is not used.
    lockDownProfile(connection.remoteContext, refuseLinks);
    try {
        quietenProfile(connection.remoteContext);
    } catch (const uno::Exception &) {
        // Only slower without them.
    }
    try {
        markProfileCurrent(connection.remoteContext);
    } catch (const uno::Exception &) {
        // Only slower starts without it.
    }
    if (wantAsyncCallback)
        connection.asyncCallback.set(
            connection.factory->createInstanceWithContext("com.sun.star.awt.AsyncCallback", connection.remoteContext),
            uno::UNO_QUERY);
    return connection;
}

// Turns whatever a piece of bridge code throws into a Failure: nothing else leaves the bridge.
template<class Body>
auto atBoundary(Body &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const Failure &) {
        throw;
    } catch (const uno::Exception &e) {
        throw Failure(describe(e));
    } catch (const std::exception &e) {
        throw Failure(kUnexpected.arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        throw Failure(kUnknownError);
    }
}

// What the process-wide shutdown needs of a bridge.
class OfficeOwner
{
public:
    virtual ~OfficeOwner() = default;
    virtual void shutdown() = 0;
};

} // namespace

class LibreOfficeBridge::Impl : public OfficeOwner
{
public:
    explicit Impl(LibreOfficeOptions options)
        : m_options(std::move(options))
        , m_process(std::make_shared<OfficeProcess>())
        , m_runner(std::make_shared<UnoCallRunner>())
    {
    }

    ~Impl() override
    {
        shutdown();
        // A call given up on may still run on a worker, using our runtime; that runtime is
        // let go only when no worker was left behind.
        std::shared_ptr<UnoCallRunner> lastRunner;
        {
            std::lock_guard lock(m_mutex);
            lastRunner = std::move(m_runner);
        }
        if (lastRunner->stop(kAbandonedCallLimit) && !m_workerLeftBehind.load())
            disposeLocalContext();
    }

    ObjectRef serviceManager()
    {
        std::lock_guard startLock(m_startMutex);
        // The office may have died since the last document without our having seen its
        // connection close yet; one round trip makes sure, so every document starts on a
        // live office.
        if (!isConnected() || connectionLost())
            startOffice();
        std::lock_guard lock(m_mutex);
        if (!m_factory.is())
            throw Failure(kShutDown);
        return std::make_shared<UnoObject>(m_factory, m_generation);
    }

    Reference<uno::XComponentContext> remoteContext()
    {
        std::lock_guard lock(m_mutex);
        return m_remoteContext;
    }

    // The export routine of the office that runs now, put there on first use; empty when
    // this office takes no such routine (an installation without Basic).
    Reference<css::script::provider::XScript> exportScript()
    {
        Reference<uno::XComponentContext> context;
        Reference<css::lang::XMultiComponentFactory> factory;
        quint64 generation = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_exportScript)
                return *m_exportScript;
            context = m_remoteContext;
            factory = m_factory;
            generation = m_generation;
        }
        if (!factory.is())
            throw Failure(kShutDown);
        Reference<css::script::provider::XScript> script;
        try {
            script = call<Reference<css::script::provider::XScript>>(
                [context, factory] { return installExportScript(context, factory); });
        } catch (const Failure &) {
            if (connectionLost())
                throw;
        }
        std::lock_guard lock(m_mutex);
        if (generation == m_generation)
            m_exportScript = script;
        return script;
    }

    Reference<uno::XInterface> unwrap(const ObjectRef &object)
    {
        const auto *unoObject = dynamic_cast<const UnoObject *>(object.get());
        if (!unoObject || !unoObject->reference.is())
            throw Failure(kObjectNotSet);
        std::lock_guard lock(m_mutex);
        if (unoObject->generation != m_generation || !m_factory.is())
            throw Failure(kStaleObject);
        return unoObject->reference;
    }

    ObjectRef wrap(const Reference<uno::XInterface> &reference)
    {
        if (!reference.is())
            return nullptr;
        std::lock_guard lock(m_mutex);
        return std::make_shared<UnoObject>(reference, m_generation);
    }

    // Runs one office call; the office is stopped when it makes no progress. The body runs
    // on another thread and must own everything it uses: it may outlive this call.
    template<class Result, class Body>
    Result call(Body body, bool endsSession = false)
    {
        auto slot = std::make_shared<std::optional<Result>>();
        const CallUnderWay underWay(m_activeCalls);
        runGuarded([slot, body = std::move(body)]() mutable { slot->emplace(body()); }, callThread(), endsSession,
                   callPatience(), true);
        return std::move(**slot);
    }

    void shutdown() override
    {
        ++m_shutdowns;
        // A caller waits on an office that may never answer: no polite round then.
        const bool busy = m_activeCalls.load() > 0 || m_starting.load();
        if (busy)
            m_process->kill();
        runner()->abandon();

        std::lock_guard shutdownLock(m_shutdownMutex);
        const Reference<uno::XComponentContext> context = remoteContext();
        const Reference<css::lang::XMultiComponentFactory> factory = dropConnection();
        if (!busy && factory.is() && m_process->isRunning()) {
            if (!askToTerminate(factory, context))
                m_process->kill();
        }
        m_process->stop(kShutdownGrace);
        removeOwnPipe();
        if (!m_starting.load()) {
            std::lock_guard lock(m_mutex);
            m_profileLock.reset();
            m_temporaryProfile.reset();
        }
    }

    qint64 processGroup() const { return m_process->processGroup(); }
    Protection protection() const { return m_process->protection(); }
    std::atomic<bool> lastExportUsedRoutine{false};

private:
    struct CallUnderWay
    {
        explicit CallUnderWay(std::atomic<int> &count) : m_count(count) { ++m_count; }
        ~CallUnderWay() { --m_count; }
        std::atomic<int> &m_count;
    };

    UnoCallRunner::Thread callThread() const
    {
        return m_options.callsOnOfficeMainThread ? UnoCallRunner::Thread::OfficeMain : UnoCallRunner::Thread::Worker;
    }

    UnoCallRunner::Patience callPatience() const
    {
        return {m_options.callLimit, m_options.callCeiling, [process = m_process] { return process->cpuTicks(); }};
    }

    static UnoCallRunner::Patience wallClock(std::chrono::milliseconds limit)
    {
        return {limit, limit, {}};
    }

    std::shared_ptr<UnoCallRunner> runner()
    {
        std::lock_guard lock(m_mutex);
        return m_runner;
    }

    // Runs a task on the runner and turns every way it can fail into a Failure. A task that
    // failed on an object the office disposed is told apart from a lost connection.
    void runGuarded(std::function<void()> task, UnoCallRunner::Thread thread, bool endsSession,
                    const UnoCallRunner::Patience &patience, bool checkConnection)
    {
        const std::shared_ptr<UnoCallRunner> callRunner = runner();
        UnoCallRunner::Outcome outcome = UnoCallRunner::Outcome::Finished;
        QString runtimeError;
        atBoundary([&] {
            try {
                outcome = callRunner->run(std::move(task), thread, endsSession, patience);
            } catch (const uno::RuntimeException &e) {
                // Disposed objects and dead connections both land here; decided below.
                runtimeError = describe(e);
            }
        });
        if (!runtimeError.isNull()) {
            if (checkConnection && connectionLost()) {
                m_process->kill();
                dropConnection();
                throw Failure(kConnectionLost.arg(runtimeError));
            }
            throw Failure(runtimeError);
        }
        switch (outcome) {
        case UnoCallRunner::Outcome::Finished:
            return;
        case UnoCallRunner::Outcome::Abandoned:
            throw Failure(kShutDown);
        case UnoCallRunner::Outcome::OutOfPatience:
        case UnoCallRunner::Outcome::PastCeiling:
            break;
        }
        m_process->kill();
        callRunner->abandon();
        // With its office dead the call ends at once; one that does not has a stuck
        // worker, and the next call gets a new one.
        if (!callRunner->waitForAbandoned(kAbandonedCallLimit))
            replaceRunner(callRunner);
        dropConnection();
        const auto limit = outcome == UnoCallRunner::Outcome::PastCeiling ? patience.ceiling : patience.idleLimit;
        throw Failure(kNoAnswer.arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }

    void replaceRunner(const std::shared_ptr<UnoCallRunner> &stuck)
    {
        m_workerLeftBehind = true;
        std::shared_ptr<UnoCallRunner> old; // let go of outside the lock: it waits for its worker
        std::lock_guard lock(m_mutex);
        if (m_runner == stuck)
            old = std::exchange(m_runner, std::make_shared<UnoCallRunner>());
    }

    // After a call failed: is the connection gone, or only the object the call was made on?
    bool connectionLost()
    {
        Reference<uno::XComponentContext> context;
        {
            std::lock_guard lock(m_mutex);
            if (!m_remoteContext.is() || (m_connectionLost && m_connectionLost->load()))
                return true;
            context = m_remoteContext;
        }
        if (!m_process->isRunning())
            return true;
        // A call through a disposed URP bridge fails at once; a live office answers this
        // quickly. One that does not answer is left to the next call's limit. It goes where
        // the calls go, so that it does not end a document's session on the main thread.
        try {
            runner()->run([context] { context->getServiceManager(); }, callThread(), false,
                          wallClock(kConnectionCheckLimit));
            return false;
        } catch (...) {
            return true;
        }
    }

    // Both the connection and the process must be alive; a dead office is never reused.
    bool isConnected()
    {
        bool connectionAlive = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_factory.is())
                return false;
            connectionAlive = m_connectionLost && !m_connectionLost->load();
        }
        if (connectionAlive && m_process->isRunning())
            return true;
        m_process->kill();
        dropConnection();
        return false;
    }

    // Forgets the connection; what it returns is let go of by the caller, outside the lock.
    Reference<css::lang::XMultiComponentFactory> dropConnection()
    {
        runner()->abandon();
        Reference<css::lang::XMultiComponentFactory> factory;
        std::lock_guard lock(m_mutex);
        ++m_generation;
        factory = std::move(m_factory);
        m_factory.clear();
        m_remoteContext.clear();
        m_exportScript.reset();
        m_connectionLost.reset();
        return factory;
    }

    bool askToTerminate(const Reference<css::lang::XMultiComponentFactory> &factory,
                        const Reference<uno::XComponentContext> &context)
    {
        try {
            const auto outcome = runner()->run(
                [factory, context] {
                    const Reference<css::frame::XDesktop> desktop(
                        factory->createInstanceWithContext("com.sun.star.frame.Desktop", context), UNO_QUERY_THROW);
                    desktop->terminate();
                },
                UnoCallRunner::Thread::Worker, false,
                {kShutdownIdleLimit, kShutdownGrace, [process = m_process] { return process->cpuTicks(); }});
            if (outcome == UnoCallRunner::Outcome::Finished)
                return true;
            runner()->abandon();
            return false;
        } catch (...) {
            // Terminating closes the connection under the call; the office is ending all the same.
            return true;
        }
    }

    // Our own UNO runtime lives as long as the bridge: a runtime bootstrapped anew after
    // the office died came up without a service manager.
    void disposeLocalContext()
    {
        Reference<uno::XComponentContext> localContext;
        {
            std::lock_guard lock(m_mutex);
            localContext = std::move(m_localContext);
        }
        const Reference<css::lang::XComponent> component(localContext, uno::UNO_QUERY);
        if (component.is()) {
            try {
                component->dispose();
            } catch (...) {
            }
        }
    }

    Reference<uno::XComponentContext> localContext()
    {
        std::lock_guard lock(m_mutex);
        if (!m_localContext.is())
            m_localContext = cppu::defaultBootstrap_InitialComponentContext();
        return m_localContext;
    }

    QString profileFolder()
    {
        if (!m_options.profileFolder.isEmpty()) {
            if (!QDir().mkpath(m_options.profileFolder))
                throw Failure(kStartFailed.arg(kProfileUnusable.arg(m_options.profileFolder)));
            return m_options.profileFolder;
        }
        std::lock_guard lock(m_mutex);
        if (m_temporaryProfile)
            return m_temporaryProfile->path();
        const QString shared = defaultProfileFolder();
        const QString parent = QFileInfo(shared).absolutePath();
        const bool parentUsable = QDir().mkpath(parent) && folderaccess::whyNoNewFile(parent, 0).isEmpty();
        if (!m_profileLock && parentUsable) {
            auto lock = std::make_unique<QLockFile>(shared + QStringLiteral(".lock"));
            if (lock->tryLock(0))
                m_profileLock = std::move(lock);
        }
        if (m_profileLock)
            return shared;
        // Another Scrivolt uses the profile (two offices on one profile would merge into
        // one), or there is no home folder to keep one in: a profile for this run only.
        QStringList templates;
        if (parentUsable)
            templates << shared + QStringLiteral("-XXXXXX");
        templates << QDir::temp().filePath(QStringLiteral("scrivolt-office-profile-XXXXXX"));
        QString why;
        for (const QString &name : templates) {
            auto folder = std::make_unique<QTemporaryDir>(name);
            if (folder->isValid()) {
                m_temporaryProfile = std::move(folder);
                return m_temporaryProfile->path();
            }
            why = folder->errorString();
        }
        throw Failure(kStartFailed.arg(kNoProfile.arg(why)));
    }

    // The process is started by the runner's worker, which lives as long as the bridge:
    // the office is told to die with the thread that started it.
    void launch(const QString &program, const QString &profile, const QString &pipeName, quint64 shutdowns)
    {
        runGuarded([process = m_process, program, profile, pipeName, confinement = m_options.confinement] {
            process->start(program, profile, pipeName, confinement);
        },
                   UnoCallRunner::Thread::Worker, false, wallClock(kLaunchLimit), false);
        if (m_shutdowns.load() != shutdowns) {
            m_process->kill();
            throw Failure(kShutDown);
        }
    }

    void startOffice()
    {
        if (!processPrepared.load())
            throw Failure(kNotPrepared);
        struct Starting
        {
            explicit Starting(std::atomic<bool> &flag) : m_flag(flag) { m_flag = true; }
            ~Starting() { m_flag = false; }
            std::atomic<bool> &m_flag;
        } starting(m_starting);
        const quint64 shutdowns = m_shutdowns.load();

        dropConnection();
        m_process->kill();
        const QString program = findOfficeProgram(m_options.searchFolders);
        if (program.isEmpty())
            throw Failure(kNotFound, kOfficeMissing);
        removeOwnPipe();
        removeAbandonedPipes();
        removeAbandonedTemporaryFolders();
        const QString pipeName = QStringLiteral("scrivolt-%1-%2")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QUuid::createUuid().toString(QUuid::Id128));
        {
            std::lock_guard lock(m_mutex);
            m_pipeName = pipeName;
        }
        const QString profile = profileFolder();
        const Reference<uno::XComponentContext> local = localContext();
        launch(program, profile, pipeName, shutdowns);

        const auto deadline = std::chrono::steady_clock::now() + m_options.startLimit;
        int restarts = 0;
        const OUString unoPipeName = toUno(pipeName);
        const bool wantAsyncCallback = m_options.callsOnOfficeMainThread;
        const bool trustedInputs = !m_options.confinement.offline;
        for (;;) {
            if (m_shutdowns.load() != shutdowns) {
                m_process->kill();
                throw Failure(kShutDown);
            }
            if (!m_process->isRunning()) {
                if (!m_process->restartRequested() || ++restarts > kMostRestarts)
                    throw Failure(kStartFailed.arg(m_process->endReason()));
                launch(program, profile, pipeName, shutdowns);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_process->kill();
                throw Failure(kNoAnswer.arg(std::chrono::duration_cast<std::chrono::seconds>(m_options.startLimit).count()));
            }
            auto slot = std::make_shared<std::optional<Connection>>();
            // The office's own refusal stands in for a confinement that could not be set up.
            const Protection inForce = m_process->protection();
            const bool refuseLinks =
                !trustedInputs && (!inForce.offline || (m_options.confinement.readable && !inForce.readRule));
            runGuarded([slot, local, unoPipeName, wantAsyncCallback, refuseLinks] {
                *slot = connectTo(local, unoPipeName, wantAsyncCallback, refuseLinks);
            }, UnoCallRunner::Thread::Worker, false, wallClock(left), false);
            if (slot->has_value()) {
                if (refuseLinks && m_options.explainWeakerProtection) {
                    static std::once_flag explained;
                    std::call_once(explained, [offline = inForce.offline] {
                        const QString text = kWeakerProtection.arg(QCoreApplication::applicationName(),
                                                                   offline ? kNoReadRule : kNotOffline,
                                                                   offline ? kNoLandlock : kNoUserNamespaces);
                        std::fputs(text.toLocal8Bit().constData(), stderr);
                    });
                }
                const Connection &connection = **slot;
                std::lock_guard lock(m_mutex);
                if (m_shutdowns.load() != shutdowns)
                    continue; // ended above, outside the lock
                m_runner->setAsyncCallback(connection.asyncCallback);
                m_remoteContext = connection.remoteContext;
                m_factory = connection.factory;
                m_connectionLost = connection.lost;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // An office that was killed leaves its pipe's socket file behind in the temporary folder.
    void removeOwnPipe()
    {
        QString pipeName;
        {
            std::lock_guard lock(m_mutex);
            if (m_pipeName.isEmpty() || m_process->processGroup() > 0)
                return;
            pipeName = std::exchange(m_pipeName, QString());
        }
        const QString socket = QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(::getuid()).arg(pipeName);
        struct stat info {};
        if (::lstat(QFile::encodeName(socket).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
            && info.st_uid == ::getuid())
            QFile::remove(socket);
    }

    const LibreOfficeOptions m_options;
    const std::shared_ptr<OfficeProcess> m_process;
    std::mutex m_startMutex;
    std::mutex m_shutdownMutex;
    std::atomic<int> m_activeCalls{0};
    std::atomic<bool> m_starting{false};
    std::atomic<quint64> m_shutdowns{0};
    std::atomic<bool> m_workerLeftBehind{false};

    std::mutex m_mutex; // guards everything below
    std::shared_ptr<UnoCallRunner> m_runner;
    quint64 m_generation = 1;
    Reference<uno::XComponentContext> m_localContext;
    Reference<uno::XComponentContext> m_remoteContext;
    Reference<css::lang::XMultiComponentFactory> m_factory;
    // Not yet asked for on this connection: none; asked for and not taken: an empty reference.
    std::optional<Reference<css::script::provider::XScript>> m_exportScript;
    std::shared_ptr<std::atomic<bool>> m_connectionLost;
    QString m_pipeName;
    std::unique_ptr<QLockFile> m_profileLock;
    std::unique_ptr<QTemporaryDir> m_temporaryProfile;
};

namespace {

std::mutex bridgesMutex;
std::vector<std::weak_ptr<OfficeOwner>> &liveBridges()
{
    static std::vector<std::weak_ptr<OfficeOwner>> bridges;
    return bridges;
}

void registerBridge(const std::shared_ptr<OfficeOwner> &impl)
{
    std::lock_guard lock(bridgesMutex);
    auto &bridges = liveBridges();
    bridges.erase(std::remove_if(bridges.begin(), bridges.end(), [](const auto &weak) { return weak.expired(); }),
                  bridges.end());
    bridges.push_back(impl);
}

// The program may end at once (closing the window, a signal); the offices must go with it.
void shutdownHook()
{
    shutdownAllOffices();
    // Tests run the hooks and go on; later bridges still need them.
    addShutdownHook(shutdownHook);
}

} // namespace

void prepareProcess()
{
    if (processPrepared.exchange(true))
        return;
    // A write to the pipe of an office that just died must fail, not end Scrivolt.
    std::signal(SIGPIPE, SIG_IGN);
    // Our runtime reads the office's own settings: its types and its URP services.
    ::setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" SCRIVOLT_OFFICE_PROGRAM_DIR "/fundamentalrc", 0);
    addShutdownHook(shutdownHook);
}

void shutdownAllOffices()
{
    std::vector<std::shared_ptr<OfficeOwner>> bridges;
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

LibreOfficeBridge::LibreOfficeBridge(LibreOfficeOptions options)
    : d(std::make_shared<Impl>(std::move(options)))
{
    if (!processPrepared.load() && onMainThread())
        prepareProcess();
    registerBridge(d);
}

LibreOfficeBridge::~LibreOfficeBridge() = default;

ObjectRef LibreOfficeBridge::createServiceManager()
{
    return atBoundary([&] { return d->serviceManager(); });
}

ObjectRef LibreOfficeBridge::createInstance(const ObjectRef &serviceManager, const QString &serviceName)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(serviceManager);
        const Reference<uno::XComponentContext> context = d->remoteContext();
        const OUString name = toUno(serviceName);
        return d->wrap(d->call<Reference<uno::XInterface>>([target, context, name] {
            const Reference<css::lang::XMultiComponentFactory> factory(target, UNO_QUERY_THROW);
            return factory->createInstanceWithContext(name, context);
        }));
    });
}

ObjectRef LibreOfficeBridge::loadComponentFromURL(const ObjectRef &desktop, const QString &url,
                                                  const QString &targetFrameName, qint16 searchFlags,
                                                  const QList<PropertyValue> &arguments)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(desktop);
        const auto unoArguments = toArguments(withoutMacros(arguments));
        const OUString unoUrl = toUno(url);
        const OUString frameName = toUno(targetFrameName);
        return d->wrap(d->call<Reference<uno::XInterface>>([target, unoUrl, frameName, searchFlags, unoArguments] {
            const Reference<css::frame::XComponentLoader> loader(target, UNO_QUERY_THROW);
            return Reference<uno::XInterface>(loader->loadComponentFromURL(unoUrl, frameName, searchFlags, unoArguments));
        }));
    });
}

ObjectRef LibreOfficeBridge::getCurrentController(const ObjectRef &document)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(document);
        return d->wrap(d->call<Reference<uno::XInterface>>([target] {
            const Reference<css::frame::XModel> model(target, UNO_QUERY_THROW);
            return Reference<uno::XInterface>(model->getCurrentController());
        }));
    });
}

ObjectRef LibreOfficeBridge::getFrame(const ObjectRef &controller)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(controller);
        return d->wrap(d->call<Reference<uno::XInterface>>([target] {
            const Reference<css::frame::XController> unoController(target, UNO_QUERY_THROW);
            return Reference<uno::XInterface>(unoController->getFrame());
        }));
    });
}

DispatchResult LibreOfficeBridge::executeDispatch(const ObjectRef &dispatchHelper, const ObjectRef &frame,
                                                  const QString &command, const QString &targetFrameName,
                                                  qint16 searchFlags, const QList<PropertyValue> &arguments)
{
    return atBoundary([&] {
        const Reference<uno::XInterface> helper = d->unwrap(dispatchHelper);
        const Reference<uno::XInterface> provider = d->unwrap(frame);
        const auto unoArguments = toArguments(arguments);
        const OUString unoCommand = toUno(command);
        const OUString frameName = toUno(targetFrameName);
        return d->call<DispatchResult>([helper, provider, unoCommand, frameName, searchFlags, unoArguments] {
            const Reference<css::frame::XDispatchHelper> unoHelper(helper, UNO_QUERY_THROW);
            const Reference<css::frame::XDispatchProvider> unoProvider(provider, UNO_QUERY_THROW);
            const uno::Any answer = unoHelper->executeDispatch(unoProvider, unoCommand, frameName, searchFlags,
                                                               unoArguments);
            DispatchResult result;
            css::frame::DispatchResultEvent event;
            if (answer >>= event) {
                result.success = event.State == css::frame::DispatchResultState::SUCCESS;
                result.detail = result.success ? QString() : QStringLiteral("The office reported a failed export.");
            } else {
                result.detail = QStringLiteral("The office gave no result for the export.");
            }
            return result;
        });
    });
}

void LibreOfficeBridge::close(const ObjectRef &document, bool deliverOwnership)
{
    atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(document);
        d->call<bool>([target, deliverOwnership] {
            const Reference<css::util::XCloseable> closeable(target, UNO_QUERY_THROW);
            closeable->close(deliverOwnership);
            return true;
        }, true);
    });
}

void LibreOfficeBridge::storeToURL(const ObjectRef &document, const QString &url,
                                   const QList<PropertyValue> &arguments)
{
    atBoundary([&] {
        const Reference<uno::XInterface> target = d->unwrap(document);
        const auto unoArguments = toArguments(arguments);
        d->call<bool>([target, unoUrl = toUno(url), unoArguments] {
            const Reference<css::frame::XStorable> storable(target, UNO_QUERY_THROW);
            storable->storeToURL(unoUrl, unoArguments);
            return true;
        });
    });
}

LibreOfficeBridge::ExportOutcome LibreOfficeBridge::exportDocument(const QString &url,
                                                                  const QList<PropertyValue> &loadArguments,
                                                                  const QString &targetUrl,
                                                                  const QList<PropertyValue> &storeArguments)
{
    return atBoundary([&] {
        const ObjectRef serviceManager = d->serviceManager();
        const Reference<css::script::provider::XScript> script = d->exportScript();
        d->lastExportUsedRoutine = script.is();
        if (!script.is()) {
            // The same calls, one exchange each.
            const ObjectRef desktop = createInstance(serviceManager, QStringLiteral("com.sun.star.frame.Desktop"));
            const ObjectRef document = loadComponentFromURL(desktop, url, QStringLiteral("_blank"), 0, loadArguments);
            if (!document)
                return ExportOutcome::NotLoaded;
            storeToURL(document, targetUrl, storeArguments);
            try {
                close(document, true);
            } catch (const Failure &) {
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
        if (answer.isEmpty())
            return ExportOutcome::Written;
        switch (answer.at(0).unicode()) {
        case 'N':
            return ExportOutcome::NotLoaded;
        case 'C':
            return ExportOutcome::WrittenNotClosed;
        default:
            throw Failure(exportError(answer.mid(1)));
        }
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

Protection LibreOfficeBridge::protection() const
{
    return d->protection();
}

bool LibreOfficeBridge::lastExportUsedRoutine() const
{
    return d->lastExportUsedRoutine.load();
}

std::shared_ptr<OfficeBridge> makeLibreOfficeBridge()
{
    return std::make_shared<LibreOfficeBridge>();
}

} // namespace office
