#pragma once

#include "common/failure.h"
#include "engine/office_bridge.h"
#include "office/libreoffice_bridge.h"
#include "office/office_pipe.h"
#include "office/office_process.h"
#include "office/office_profile.h"
#include "office/uno_call_runner.h"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace office {

namespace uno = css::uno;
using uno::Reference;

// A step from an office object to one it leads to, made only when a call needs the object
// itself: a document's controller and a controller's frame cost no exchange of their own.
enum class Hop { CurrentController, Frame };

// An office object as a call sees it: a reference and the hops still to make from it.
struct ObjectPath
{
    Reference<uno::XInterface> reference;
    std::vector<Hop> hops;

    // On the office's side of a call: the object itself. Throws Failure for a missing one.
    Reference<uno::XInterface> resolve() const;
    // Whether it is the frame of the document in `reference`.
    bool isFrameOfDocument() const { return hops == std::vector<Hop>{Hop::CurrentController, Hop::Frame}; }
};

// Starts and watches one office, and makes calls on it safely: a call that makes no
// progress stops the office, a dead or silent office is started afresh, and objects of an
// office that has gone are refused. What LibreOfficeBridge runs its calls through.
class OfficeConnection
{
public:
    explicit OfficeConnection(LibreOfficeOptions options);

    ~OfficeConnection();
    OfficeConnection(const OfficeConnection &) = delete;
    OfficeConnection &operator=(const OfficeConnection &) = delete;

    engine::ObjectRef serviceManager();

    Reference<uno::XComponentContext> remoteContext();

    // The export routine of the office that runs now, put there on first use; empty when
    // this office takes no such routine (an installation without Basic).
    Reference<css::script::provider::XScript> exportScript();

    // Throws Failure for a null object and for one of an office that has gone.
    ObjectPath unwrap(const engine::ObjectRef &object);
    // The object that `hop` leads to from `object`, to be reached when a call needs it.
    engine::ObjectRef followLater(const engine::ObjectRef &object, Hop hop);
    // A service without state of its own, made once for each office: the same object serves
    // every document. Empty when not made yet on this office.
    Reference<uno::XInterface> keptService(const QString &name);
    void keepService(const QString &name, const engine::ObjectRef &serviceManager,
                     const Reference<uno::XInterface> &service);

    engine::ObjectRef wrap(const Reference<uno::XInterface> &reference);

    // Runs one office call; the office is stopped when it makes no progress. The body runs
    // on another thread and must own everything it uses: it may outlive this call.
    template<class Result, class Body>
    Result call(Body body, bool endsDocument = false)
    {
        auto slot = std::make_shared<std::optional<Result>>();
        const CallUnderWay underWay(m_activeCalls);
        if (endsDocument)
            m_liveSinceDocumentEnd = false;
        runGuarded([slot, body = std::move(body)]() mutable { slot->emplace(body()); }, callThread(), callPatience(),
                   true);
        return std::move(**slot);
    }

    // What an error that a call's body caught and kept comes to, as if the call had thrown
    // it: a runtime error after which the connection is found gone ends the office.
    common::Failure failureOf(const std::exception_ptr &error);

    // Ends the office: asked to end, or killed at once when at its end it would write nothing
    // that anyone reads again (its profile is thrown away).
    void shutdown(bool politely = true);

    qint64 processGroup() const { return m_process->processGroup(); }
    QString temporaryFolder() const { return m_process->temporaryFolder(); }
    void setDocumentDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        m_documentDeadline = deadline ? deadline->time_since_epoch().count() : kNoDeadline;
    }
    std::optional<quint64> residentBytes() const { return m_process->residentBytes(); }
    quint64 largestAddressSpace() const { return m_process->largestAddressSpace(); }
    Protection protection() const { return m_process->protection(); }
    bool profileOnDisk() const { return m_profileOnDisk.load(); }
    std::atomic<bool> lastExportUsedRoutine{false};

private:
    struct CallUnderWay
    {
        explicit CallUnderWay(std::atomic<int> &count) : m_count(count) { ++m_count; }
        ~CallUnderWay() { --m_count; }
        std::atomic<int> &m_count;
    };

    UnoCallRunner::Thread callThread() const;

    UnoCallRunner::Patience callPatience() const;

    static UnoCallRunner::Patience wallClock(std::chrono::milliseconds limit);

    std::shared_ptr<UnoCallRunner> runner();

    // Runs a task on the runner and turns every way it can fail into a Failure. A task that
    // failed on an object the office disposed is told apart from a lost connection.
    void runGuarded(std::function<void()> task, UnoCallRunner::Thread thread, const UnoCallRunner::Patience &patience,
                    bool checkConnection);

    common::Failure runtimeFailure(const QString &description, bool checkConnection);

    void replaceRunner(const std::shared_ptr<UnoCallRunner> &stuck);

    // After a call failed: is the connection gone, or only the object the call was made on?
    bool connectionLost();

    // Both the connection and the process must be alive; a dead office is never reused.
    bool isConnected();

    // Forgets the connection; what it returns is let go of by the caller, outside the lock.
    // Its bridge is kept for closeDroppedBridges(), as the factory may still be used to ask
    // the office to terminate.
    Reference<css::lang::XMultiComponentFactory> dropConnection();

    // Closes the bridges of dropped connections, once their office has been killed or has
    // ended: a bridge left open would let the office's last calls to us run on, in the UNO
    // runtime's threads, while our runtime is disposed or the process ends.
    void closeDroppedBridges();

    // Kills the office, forgets its connection and closes its bridge.
    void endOffice();

    bool askToTerminate(const Reference<css::lang::XMultiComponentFactory> &factory,
                        const Reference<uno::XComponentContext> &context);

    // Our own UNO runtime lives as long as the bridge: a runtime bootstrapped anew after
    // the office died came up without a service manager.
    void disposeLocalContext();

    Reference<uno::XComponentContext> localContext();

    // The process is started by the runner's worker, which lives as long as the bridge:
    // the office is told to die with the thread that started it.
    void launch(const QString &program, const QString &profile, const QString &pipeName, quint64 shutdowns);

    void startOffice();
    // Tries the started office's pipe until it answers, starting the office again when it asks
    // to be (as after making its profile); kills it when the start limit passes or a shutdown comes.
    void connectToStartedOffice(const QString &program, const QString &profile, const QString &pipeName,
                                const Reference<uno::XComponentContext> &local, quint64 shutdowns);
    bool mustRefuseLinks(const Protection &inForce) const;
    void keepProfileOnDisk(const QString &profile);
    // One attempt to reach the office's pipe; none when nobody answers there yet.
    std::optional<Connection> connectOnce(const Reference<uno::XComponentContext> &local, const QString &pipeName,
                                          bool refuseLinks, std::chrono::milliseconds limit);
    static void explainWeakerProtectionOnce(bool offline);
    // Takes the new connection as this one's, unless a shutdown came since the start began.
    bool keepConnection(const Connection &connection, quint64 shutdowns);

    // An office that was killed leaves its pipe's socket file behind in the temporary folder.
    void removeOwnPipe();

    const LibreOfficeOptions m_options;
    const std::shared_ptr<OfficeProcess> m_process;
    OfficeProfile m_profile;
    std::mutex m_startMutex;
    std::mutex m_shutdownMutex;
    std::atomic<int> m_activeCalls{0};
    std::atomic<bool> m_starting{false};
    // The profile is made on disk rather than in memory at each start (see keepProfileOnDisk).
    std::atomic<bool> m_profileOnDisk{false};
    std::atomic<quint64> m_shutdowns{0};
    std::atomic<bool> m_workerLeftBehind{false};
    // The office answered since the last document ended (a close), so the next service
    // manager needs no round trip to make sure it lives.
    std::atomic<bool> m_liveSinceDocumentEnd{false};
    static constexpr std::chrono::steady_clock::rep kNoDeadline = std::numeric_limits<std::chrono::steady_clock::rep>::max();
    // When the current document's calls must be done, as steady_clock ticks.
    std::atomic<std::chrono::steady_clock::rep> m_documentDeadline{kNoDeadline};

    std::mutex m_mutex; // guards everything below
    std::shared_ptr<UnoCallRunner> m_runner;
    quint64 m_generation = 1;
    Reference<uno::XComponentContext> m_localContext;
    Reference<uno::XComponentContext> m_remoteContext;
    Reference<css::lang::XMultiComponentFactory> m_factory;
    // Not yet asked for on this connection: none; asked for and not taken: an empty reference.
    std::optional<Reference<css::script::provider::XScript>> m_exportScript;
    std::shared_ptr<std::atomic<bool>> m_connectionLost;
    Reference<css::lang::XComponent> m_bridge;
    std::vector<Reference<css::lang::XComponent>> m_droppedBridges;
    std::map<QString, Reference<uno::XInterface>> m_services;
    QString m_pipeName;
};

// Whether prepareProcess() ran.
bool processIsPrepared();
// Lets shutdownAllOffices() reach the connection.
void registerConnection(const std::shared_ptr<OfficeConnection> &connection);

} // namespace office
