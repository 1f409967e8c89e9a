#include "office/office_connection.h"

#include "common/failure.h"
#include "common/file_io.h"
#include "common/shell.h"
#include "engine/answer_wait.h"
#include "office/export_routine.h"
#include "office/office_pipe.h"
#include "office/uno_values.h"

#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cppuhelper/bootstrap.hxx>

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace office {

using rtl::OUString;
using uno::UNO_QUERY_THROW;

namespace {

const QString kObjectNotSet = QStringLiteral("Object variable not set");
const QString kStaleObject = QStringLiteral("The office that made this object has stopped.");
const QString kNotFound = QStringLiteral("The office program (soffice) could not be found.");
const QString kStartFailed = QStringLiteral("The office did not start: %1");
const QString kNoAnswer = QStringLiteral("The office did not answer within %1 seconds and was stopped.");
const QString kPastTimeLimit =
    QStringLiteral("The document went past its time limit of %1 seconds; its office was stopped.");
const QString kConnectionLost = QStringLiteral("The connection to the office was lost: %1");
const QString kShutDown = QStringLiteral("The office was shut down during the call.");
const QString kNotPrepared = QStringLiteral("The office connection was not prepared: office::prepareProcess() must "
                                            "run at the start of main.");
const QString kWeakerProtection = QStringLiteral(
    "%1: the office could not be %2 on this system (%3 not available); it refuses the documents' links by its "
    "own settings instead.\n");
const QString kNotOffline = QStringLiteral("cut off from the network");
const QString kNoUserNamespaces = QStringLiteral("user namespaces are");
const QString kNoReadRule = QStringLiteral("kept to the files it may read");
const QString kNoLandlock = QStringLiteral("Landlock is");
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
// How long a start waits between looks at the office's pipe: the office answers the moment
// its pipe is there, and a document waits for the look after that. A look costs a system
// call; an attempt to connect costs a service of the runtime and a connection.
constexpr std::chrono::milliseconds kConnectInterval(2);
// Attempts are made only once the pipe is there, and this often whatever the looks say.
constexpr std::chrono::milliseconds kAttemptAnyway(100);

class UnoObject : public engine::OfficeObject
{
public:
    UnoObject(Reference<uno::XInterface> reference, quint64 generation, std::vector<Hop> hops = {})
        : reference(std::move(reference))
        , generation(generation)
        , hops(std::move(hops))
    {
    }
    const Reference<uno::XInterface> reference;
    const quint64 generation;
    const std::vector<Hop> hops;
};

// Waits as the caller's thread waits for an answer: a window goes on serving its events.
void pause(std::chrono::milliseconds time)
{
    if (engine::AnswerWait *const wait = engine::AnswerWait::current())
        wait->waitForWake(time);
    else
        std::this_thread::sleep_for(time);
}

// Where the office's pipe of this name is once it listens.
QByteArray pipeSocket(const QString &pipeName)
{
    return QFile::encodeName(QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(::getuid()).arg(pipeName));
}

bool isSocket(const QByteArray &path, struct stat &info)
{
    return ::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

Reference<uno::XInterface> ObjectPath::resolve() const
{
    Reference<uno::XInterface> object = reference;
    for (const Hop hop : hops) {
        if (!object.is())
            break;
        if (hop == Hop::CurrentController)
            object = Reference<css::frame::XModel>(object, UNO_QUERY_THROW)->getCurrentController();
        else
            object = Reference<css::frame::XController>(object, UNO_QUERY_THROW)->getFrame();
    }
    if (!object.is())
        throw common::Failure(kObjectNotSet);
    return object;
}

OfficeConnection::OfficeConnection(LibreOfficeOptions options)
    : m_options(std::move(options))
    , m_process(std::make_shared<OfficeProcess>())
    , m_profile(m_options.profileFolder, m_options.sharedProfileName)
    , m_runner(std::make_shared<UnoCallRunner>())
{
}

OfficeConnection::~OfficeConnection()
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

engine::ObjectRef OfficeConnection::serviceManager()
{
    std::lock_guard startLock(m_startMutex);
    // The office may have died since the last document without our having seen its
    // connection close yet; one round trip makes sure, so every document starts on a
    // live office. Within a document the calls tell: one that finds the office gone
    // drops the connection, and the next document starts a new office.
    if (!isConnected() || (!m_liveSinceDocumentEnd.load() && connectionLost()))
        startOffice();
    m_liveSinceDocumentEnd = true;
    std::lock_guard lock(m_mutex);
    if (!m_factory.is())
        throw common::Failure(kShutDown);
    return std::make_shared<UnoObject>(m_factory, m_generation);
}

Reference<uno::XComponentContext> OfficeConnection::remoteContext()
{
    std::lock_guard lock(m_mutex);
    return m_remoteContext;
}

Reference<css::script::provider::XScript> OfficeConnection::exportScript()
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
        throw common::Failure(kShutDown);
    Reference<css::script::provider::XScript> script;
    try {
        script = call<Reference<css::script::provider::XScript>>(
            [context, factory] { return installExportScript(context, factory); });
    } catch (const common::Failure &) {
        if (connectionLost())
            throw;
    }
    std::lock_guard lock(m_mutex);
    if (generation == m_generation)
        m_exportScript = script;
    return script;
}

ObjectPath OfficeConnection::unwrap(const engine::ObjectRef &object)
{
    const auto *unoObject = dynamic_cast<const UnoObject *>(object.get());
    if (!unoObject || !unoObject->reference.is())
        throw common::Failure(kObjectNotSet);
    std::lock_guard lock(m_mutex);
    if (unoObject->generation != m_generation || !m_factory.is())
        throw common::Failure(kStaleObject);
    return {unoObject->reference, unoObject->hops};
}

engine::ObjectRef OfficeConnection::followLater(const engine::ObjectRef &object, Hop hop)
{
    ObjectPath path = unwrap(object);
    path.hops.push_back(hop);
    std::lock_guard lock(m_mutex);
    return std::make_shared<UnoObject>(path.reference, m_generation, std::move(path.hops));
}

Reference<uno::XInterface> OfficeConnection::keptService(const QString &name)
{
    std::lock_guard lock(m_mutex);
    const auto kept = m_services.find(name);
    return kept == m_services.end() ? Reference<uno::XInterface>() : kept->second;
}

void OfficeConnection::keepService(const QString &name, const engine::ObjectRef &serviceManager,
                                   const Reference<uno::XInterface> &service)
{
    const auto *unoObject = dynamic_cast<const UnoObject *>(serviceManager.get());
    std::lock_guard lock(m_mutex);
    if (service.is() && unoObject && unoObject->generation == m_generation)
        m_services[name] = service;
}

engine::ObjectRef OfficeConnection::wrap(const Reference<uno::XInterface> &reference)
{
    if (!reference.is())
        return nullptr;
    std::lock_guard lock(m_mutex);
    return std::make_shared<UnoObject>(reference, m_generation);
}

void OfficeConnection::shutdown(bool politely)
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
        if (!politely || !askToTerminate(factory, context))
            m_process->kill();
    }
    m_process->stop(kShutdownGrace);
    closeDroppedBridges();
    removeOwnPipe();
    if (!m_starting.load())
        m_profile.release();
}

UnoCallRunner::Thread OfficeConnection::callThread() const
{
    return m_options.callsOnOfficeMainThread ? UnoCallRunner::Thread::OfficeMain : UnoCallRunner::Thread::Worker;
}

UnoCallRunner::Patience OfficeConnection::callPatience() const
{
    auto ceiling = m_options.callCeiling;
    if (const auto deadline = m_documentDeadline.load(); deadline != kNoDeadline) {
        const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline))
            - std::chrono::steady_clock::now();
        ceiling = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(1),
                             ceiling);
    }
    return {m_options.callLimit, ceiling, [process = m_process] { return process->cpuTicks(); }};
}

UnoCallRunner::Patience OfficeConnection::wallClock(std::chrono::milliseconds limit)
{
    return {limit, limit, {}};
}

std::shared_ptr<UnoCallRunner> OfficeConnection::runner()
{
    std::lock_guard lock(m_mutex);
    return m_runner;
}

void OfficeConnection::runGuarded(std::function<void()> task, UnoCallRunner::Thread thread,
                                  const UnoCallRunner::Patience &patience, bool checkConnection)
{
    const std::shared_ptr<UnoCallRunner> callRunner = runner();
    UnoCallRunner::Outcome outcome = UnoCallRunner::Outcome::Finished;
    QString runtimeError;
    atBoundary([&] {
        try {
            outcome = callRunner->run(std::move(task), thread, patience);
        } catch (const uno::RuntimeException &e) {
            // Disposed objects and dead connections both land here; decided below.
            runtimeError = describe(e);
        }
    });
    if (!runtimeError.isNull())
        throw runtimeFailure(runtimeError, checkConnection);
    switch (outcome) {
    case UnoCallRunner::Outcome::Finished:
        return;
    case UnoCallRunner::Outcome::Abandoned:
        throw common::Failure(kShutDown);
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
    endOffice();
    // Past the ceiling, the document's own limit is what it went past, whatever was left of it.
    const bool pastCeiling = outcome == UnoCallRunner::Outcome::PastCeiling;
    const auto limit = pastCeiling ? m_options.callCeiling : patience.idleLimit;
    throw common::Failure((pastCeiling ? kPastTimeLimit : kNoAnswer)
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

common::Failure OfficeConnection::runtimeFailure(const QString &description, bool checkConnection)
{
    if (checkConnection && connectionLost()) {
        endOffice();
        return common::Failure(kConnectionLost.arg(description));
    }
    return common::Failure(description);
}

common::Failure OfficeConnection::failureOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const uno::RuntimeException &e) {
        return runtimeFailure(describe(e), true);
    } catch (...) {
        try {
            rethrowAsFailure();
        } catch (const common::Failure &failure) {
            return failure;
        }
    }
}

void OfficeConnection::replaceRunner(const std::shared_ptr<UnoCallRunner> &stuck)
{
    m_workerLeftBehind = true;
    std::shared_ptr<UnoCallRunner> old; // let go of outside the lock: it waits for its worker
    std::lock_guard lock(m_mutex);
    if (m_runner == stuck)
        old = std::exchange(m_runner, std::make_shared<UnoCallRunner>());
}

bool OfficeConnection::connectionLost()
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
    // the calls go, so that it does not end a document's session on the main thread. It
    // asks for a value that is not there: an answer with an object in it would cost a
    // release message more.
    try {
        runner()->run([context] { context->getValueByName(OUString()); }, callThread(),
                      wallClock(kConnectionCheckLimit));
        return false;
    } catch (...) {
        return true;
    }
}

bool OfficeConnection::isConnected()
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
    endOffice();
    return false;
}

Reference<css::lang::XMultiComponentFactory> OfficeConnection::dropConnection()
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
    m_services.clear();
    m_liveSinceDocumentEnd = false;
    if (m_bridge.is())
        m_droppedBridges.push_back(std::exchange(m_bridge, {}));
    return factory;
}

void OfficeConnection::endOffice()
{
    m_process->kill();
    dropConnection();
    closeDroppedBridges();
}

void OfficeConnection::closeDroppedBridges()
{
    std::vector<Reference<css::lang::XComponent>> bridges;
    {
        std::lock_guard lock(m_mutex);
        bridges.swap(m_droppedBridges);
    }
    for (const auto &bridge : bridges)
        closeBridge(bridge);
}

bool OfficeConnection::askToTerminate(const Reference<css::lang::XMultiComponentFactory> &factory,
                    const Reference<uno::XComponentContext> &context)
{
    try {
        const auto outcome = runner()->run(
            [factory, context] {
                const Reference<css::frame::XDesktop> desktop(
                    factory->createInstanceWithContext("com.sun.star.frame.Desktop", context), UNO_QUERY_THROW);
                desktop->terminate();
            },
            UnoCallRunner::Thread::Worker,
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

void OfficeConnection::disposeLocalContext()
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

Reference<uno::XComponentContext> OfficeConnection::localContext()
{
    std::lock_guard lock(m_mutex);
    if (!m_localContext.is()) {
        // The UNO runtime sets up its process-wide state lazily on the first bootstrap,
        // unguarded against two bridges of one process (the batch tool's pool) starting
        // at once: one at a time.
        static std::mutex bootstrapMutex;
        std::lock_guard bootstrapLock(bootstrapMutex);
        m_localContext = cppu::defaultBootstrap_InitialComponentContext();
    }
    return m_localContext;
}

void OfficeConnection::launch(const QString &program, const QString &profile, const QString &pipeName, quint64 shutdowns)
{
    OwnFolders profileSeed;
    if (!m_profileOnDisk) {
        profileSeed.profileTemplate = m_options.profileTemplate;
        profileSeed.emptyFiles = m_options.profileEmptyFiles;
    }
    runGuarded([process = m_process, program, profile, pipeName, confinement = m_options.confinement, profileSeed] {
        process->start(program, profile, pipeName, confinement, profileSeed);
    },
               UnoCallRunner::Thread::Worker, wallClock(kLaunchLimit), false);
    if (m_shutdowns.load() != shutdowns) {
        m_process->kill();
        throw common::Failure(kShutDown);
    }
}

void OfficeConnection::startOffice()
{
    if (!processIsPrepared())
        throw common::Failure(kNotPrepared);
    struct Starting
    {
        explicit Starting(std::atomic<bool> &flag) : m_flag(flag) { m_flag = true; }
        ~Starting() { m_flag = false; }
        std::atomic<bool> &m_flag;
    } starting(m_starting);
    const quint64 shutdowns = m_shutdowns.load();

    endOffice();
    const QString program = findOfficeProgram(m_options.searchFolders);
    if (program.isEmpty())
        throw common::Failure(kNotFound, engine::kOfficeMissing);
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
    QString profile;
    try {
        profile = m_profile.folder();
    } catch (const common::Failure &failure) {
        throw common::Failure(kStartFailed.arg(failure.description()));
    }
    launch(program, profile, pipeName, shutdowns);
    // Our side of UNO is set up while the office starts: it is needed only to connect.
    Reference<uno::XComponentContext> local;
    try {
        local = localContext();
    } catch (...) {
        m_process->kill();
        throw;
    }
    connectToStartedOffice(program, profile, pipeName, local, shutdowns);
}

void OfficeConnection::connectToStartedOffice(const QString &program, const QString &profile, const QString &pipeName,
                                              const Reference<uno::XComponentContext> &local, quint64 shutdowns)
{
    const auto deadline = std::chrono::steady_clock::now() + m_options.startLimit;
    const QByteArray socket = pipeSocket(pipeName);
    auto attemptAnyway = std::chrono::steady_clock::now() + kAttemptAnyway;
    int restarts = 0;
    for (;;) {
        if (m_shutdowns.load() != shutdowns) {
            m_process->kill();
            throw common::Failure(kShutDown);
        }
        if (!m_process->isRunning()) {
            if (!m_process->restartRequested() || ++restarts > kMostRestarts)
                throw common::Failure(kStartFailed.arg(m_process->endReason()));
            if (m_process->protection().foldersInMemory && !m_options.profileTemplate.isEmpty())
                keepProfileOnDisk(profile);
            launch(program, profile, pipeName, shutdowns);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_process->kill();
            throw common::Failure(
                kNoAnswer.arg(std::chrono::duration_cast<std::chrono::seconds>(m_options.startLimit).count()));
        }
        struct stat info {};
        if (!isSocket(socket, info) && std::chrono::steady_clock::now() < attemptAnyway) {
            pause(kConnectInterval);
            continue;
        }
        attemptAnyway = std::chrono::steady_clock::now() + kAttemptAnyway;
        const Protection inForce = m_process->protection();
        const bool refuseLinks = mustRefuseLinks(inForce);
        const std::optional<Connection> connection = connectOnce(local, pipeName, refuseLinks, left);
        if (!connection) {
            pause(kConnectInterval);
            continue;
        }
        if (refuseLinks && m_options.explainWeakerProtection)
            explainWeakerProtectionOnce(inForce.offline);
        if (keepConnection(*connection, shutdowns))
            return;
        // Shut down while it connected: the office is killed at the top of the loop.
        m_process->kill();
        closeBridge(connection->bridge);
    }
}

// An office that asks to be started again has changed its profile, as one does whose template
// an older office made; in memory the change would go with it, and it would ask again at every
// start. Its profile is made on disk from the template for the starts that follow.
void OfficeConnection::keepProfileOnDisk(const QString &profile)
{
    if (m_profileOnDisk.exchange(true))
        return;
    common::copyTree(QFile::encodeName(m_options.profileTemplate).constData(), QFile::encodeName(profile).constData(),
                     kProfileLock);
}

// The office's own refusal stands in for a confinement that could not be set up.
bool OfficeConnection::mustRefuseLinks(const Protection &inForce) const
{
    const bool trustedInputs = !m_options.confinement.offline;
    return !trustedInputs
        && (!inForce.offline || (m_options.confinement.readable && (!inForce.readRule || !inForce.privateFolders)));
}

std::optional<Connection> OfficeConnection::connectOnce(const Reference<uno::XComponentContext> &local,
                                                        const QString &pipeName, bool refuseLinks,
                                                        std::chrono::milliseconds limit)
{
    auto slot = std::make_shared<std::optional<Connection>>();
    runGuarded([slot, local, unoPipeName = toUno(pipeName), wantAsyncCallback = m_options.callsOnOfficeMainThread,
                refuseLinks] { *slot = connectTo(local, unoPipeName, wantAsyncCallback, refuseLinks); },
               UnoCallRunner::Thread::Worker, wallClock(limit), false);
    return *slot;
}

void OfficeConnection::explainWeakerProtectionOnce(bool offline)
{
    static std::once_flag explained;
    std::call_once(explained, [offline] {
        const QString text =
            kWeakerProtection.arg(QCoreApplication::applicationName(), offline ? kNoReadRule : kNotOffline,
                                  offline ? kNoLandlock : kNoUserNamespaces);
        std::fputs(text.toLocal8Bit().constData(), stderr);
    });
}

bool OfficeConnection::keepConnection(const Connection &connection, quint64 shutdowns)
{
    std::lock_guard lock(m_mutex);
    if (m_shutdowns.load() != shutdowns)
        return false;
    m_runner->setAsyncCallback(connection.asyncCallback);
    m_remoteContext = connection.remoteContext;
    m_factory = connection.factory;
    m_connectionLost = connection.lost;
    m_bridge = connection.bridge;
    return true;
}

void OfficeConnection::removeOwnPipe()
{
    QString pipeName;
    {
        std::lock_guard lock(m_mutex);
        if (m_pipeName.isEmpty() || m_process->processGroup() > 0)
            return;
        pipeName = std::exchange(m_pipeName, QString());
    }
    const QByteArray socket = pipeSocket(pipeName);
    struct stat info {};
    if (isSocket(socket, info) && info.st_uid == ::getuid())
        ::unlink(socket.constData());
}

} // namespace office
