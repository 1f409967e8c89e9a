/*
 * Implements the office bridge on a LibreOffice process that it starts itself and reaches over a
 * UNO pipe. Impl owns the process, the call runner and the connection, and starts the office when
 * the service manager is first asked for. Each office object goes out wrapped in a UnoObject
 * stamped with the connection's generation. dropConnection raises the generation, so unwrap
 * rejects every object from an earlier connection. Each public call unwraps its objects, converts
 * its arguments and runs its UNO call through runGuarded under a time limit. When a call does not
 * answer in time, the office is killed and the connection dropped.
 */
#include "engine/libreoffice_bridge.h"

#include "common/failure.h"
#include "engine/office_process.h"
#include "common/shell.h"
#include "engine/uno_call_runner.h"

#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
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
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace office {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY_THROW;

namespace {

// Thrown by unwrap for an empty ObjectRef, one this bridge did not make, or one holding a null
// reference.
const QString kObjectNotSet = QStringLiteral("Object variable not set");
// Thrown by unwrap when the object's generation belongs to a connection that has since been
// dropped.
const QString kStaleObject = QStringLiteral("The office that made this object has stopped.");
const QString kNotFound = QStringLiteral("The office program (soffice) could not be found.");
const QString kStartFailed = QStringLiteral("The office did not start: %1");
// Used both for a call that outran its limit and for a start that outran startLimit; %1 is whole
// seconds.
const QString kNoAnswer = QStringLiteral("The office did not answer within %1 seconds and was stopped.");
const QString kConnectionLost = QStringLiteral("The connection to the office was lost: %1");
// These three texts are the only states stateFromText accepts, compared exactly.
const QString kDirectValue = QStringLiteral("com.sun.star.beans.PropertyState.DIRECT_VALUE");
const QString kDefaultValue = QStringLiteral("com.sun.star.beans.PropertyState.DEFAULT_VALUE");
const QString kAmbiguousValue = QStringLiteral("com.sun.star.beans.PropertyState.AMBIGUOUS_VALUE");

// How long a shut-down office gets for each stage: terminate, then SIGTERM, then kill.
constexpr std::chrono::seconds kShutdownGrace(5);
// A new profile may make the office ask for a second start; more than that is a fault.
constexpr int kMostRestarts = 2;

// Both sides hold UTF-16, so the code units are copied as they are; the length counts code units,
// not characters.
OUString toUno(const QString &text)
{
    return OUString(reinterpret_cast<const sal_Unicode *>(text.utf16()), sal_Int32(text.size()));
}

QString fromUno(const OUString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getStr()), text.getLength());
}

// Must run inside a catch handler, since getCaughtException reads the exception being handled; a
// blank message falls back to the exception's type name.
QString describe(const uno::Exception &e)
{
    const QString type = fromUno(cppu::getCaughtException().getValueTypeName());
    const QString message = fromUno(e.Message).trimmed();
    return message.isEmpty() ? type : message;
}

css::beans::PropertyState stateFromText(const QString &state)
{
    if (state == kDirectValue)
        return css::beans::PropertyState_DIRECT_VALUE;
    if (state == kDefaultValue)
        return css::beans::PropertyState_DEFAULT_VALUE;
    if (state == kAmbiguousValue)
        return css::beans::PropertyState_AMBIGUOUS_VALUE;
    // An unknown state fails the conversion of the whole argument list before any office call is
    // made.
    throw Failure(QStringLiteral("Unknown property state: %1").arg(state));
}

// Declared ahead because toAny and toFilterData call each other: a filter data value may itself be
// filter data.
uno::Any toAny(const QVariant &value);

uno::Sequence<css::beans::PropertyValue> toFilterData(const FilterData &entries)
{
    // Sized in advance; the loop writes each slot once, in the entries' order.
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
    // Only these types and FilterData are handled; a qint64 or a double, for example, throws
    // below.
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
        // The exact type id is required, so a type that merely converts to FilterData is still
        // refused.
        if (value.canConvert<FilterData>() && value.typeId() == qMetaTypeId<FilterData>())
            return uno::Any(toFilterData(value.value<FilterData>()));
        throw Failure(QStringLiteral("A value of type %1 cannot be handed to the office.")
                          .arg(QString::fromLatin1(value.typeName())));
    }
}

// Unlike filter data entries, which carry their own handle and state, every argument goes with
// handle 0 and DIRECT_VALUE.
uno::Sequence<css::beans::PropertyValue> toArguments(const QList<PropertyValue> &arguments)
{
    uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(arguments.size()));
    css::beans::PropertyValue *out = sequence.getArray();
    for (const PropertyValue &argument : arguments)
        *out++ = css::beans::PropertyValue(toUno(argument.name), 0, toAny(argument.value),
                                           css::beans::PropertyState_DIRECT_VALUE);
    return sequence;
}

// Settings of the office's own profile that only matter to someone typing: while a
// document is exported, the office stops for its pending idle jobs, and these two
// (underlining misspelt words, collecting words for completion) went through every
// paragraph of every document, some 40% of the export's time.
struct ProfileSetting
{
    // Configuration node path that the update access opens.
    const char *node;
    // Property set on that node.
    const char *name;
    // Value written and committed.
    bool value;
};
const ProfileSetting kQuietProfile[] = {
    {"/org.openoffice.Office.Linguistic/SpellChecking", "IsSpellAuto", false},
    {"/org.openoffice.Office.Writer/AutoFunction/Completion", "CollectWords", false},
};

// Writes the settings into the profile of an office that Scrivolt started.
void quietenProfile(const Reference<uno::XComponentContext> &context)
{
    // The provider of the remote context, so the writes land in the office's profile, not in the
    // local runtime.
    const Reference<css::lang::XMultiServiceFactory> provider = css::configuration::theDefaultProvider::get(context);
    for (const ProfileSetting &setting : kQuietProfile) {
        // The nodepath argument picks the node that the update access opens.
        const css::beans::PropertyValue path("nodepath", 0, uno::Any(OUString::createFromAscii(setting.node)),
                                             css::beans::PropertyState_DIRECT_VALUE);
        const uno::Any pathArgument(path);
        const Reference<css::beans::XPropertySet> node(
            provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess",
                                                  uno::Sequence<uno::Any>(&pathArgument, 1)),
            UNO_QUERY_THROW);
        node->setPropertyValue(OUString::createFromAscii(setting.name), uno::Any(setting.value));
        // The change is written to the profile only once it is committed; each setting is
        // committed on its own.
        Reference<css::util::XChangesBatch>(node, UNO_QUERY_THROW)->commitChanges();
    }
}

// Pairs a UNO reference with the generation current when it was wrapped; both are const, so a
// wrapper never moves to a newer connection.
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
    // AppLocalDataLocation when Qt has one, otherwise a hidden folder in the home folder; the
    // profile is the office-profile folder within.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(data.isEmpty() ? QDir::homePath() + QStringLiteral("/.scrivolt") : data)
        .filePath(QStringLiteral("office-profile"));
}

} // namespace

// m_mutex guards the generation, both contexts and the factory; m_lifecycle serializes shutdown,
// which the shutdown hook may call from another thread.
class LibreOfficeBridge::Impl
{
public:
    explicit Impl(LibreOfficeOptions options)
        : m_options(std::move(options))
    {
        // A write to the pipe of an office that just died must fail, not end Scrivolt.
        std::signal(SIGPIPE, SIG_IGN);
    }

    ~Impl()
    {
        // The office is stopped and the connection dropped before the local runtime that carried
        // the bridge is disposed.
        shutdown();
        disposeLocalContext();
    }

    // Starts the office when nothing is connected; the wrapper carries the generation read under
    // the lock after that start.
    ObjectRef serviceManager()
    {
        if (!isConnected())
            startOffice();
        std::lock_guard lock(m_mutex);
        return std::make_shared<UnoObject>(m_factory, m_generation);
    }

    Reference<uno::XComponentContext> remoteContext()
    {
        std::lock_guard lock(m_mutex);
        // A copy taken under the lock; it is empty after the connection has been dropped.
        return m_remoteContext;
    }

    Reference<uno::XInterface> unwrap(const ObjectRef &object)
    {
        // dynamic_cast yields null for any ObjectRef not made by this class, which is then
        // reported like an empty one.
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
        // A null reference becomes an empty ObjectRef, which is how an office's empty answer, such
        // as a refused document, reaches the caller.
        if (!reference.is())
            return nullptr;
        std::lock_guard lock(m_mutex);
        return std::make_shared<UnoObject>(reference, m_generation);
    }

    // Runs one office call within the call limit; the office is stopped when it does not answer.
    template<class Body>
    void call(Body &&body, bool endsSession = false)
    {
        // With callsOnOfficeMainThread the runner hands calls to the office's main thread,
        // otherwise it runs them on its worker.
        const auto thread = m_options.callsOnOfficeMainThread ? UnoCallRunner::Thread::OfficeMain
                                                              : UnoCallRunner::Thread::Worker;
        runGuarded(std::forward<Body>(body), thread, endsSession, m_options.callLimit);
    }

    void shutdown()
    {
        // Holds m_lifecycle throughout, so a second shutdown waits and then finds nothing
        // connected.
        std::lock_guard shutdownLock(m_lifecycle);
        if (isConnected()) {
            try {
                runGuarded([this] {
                    const Reference<css::frame::XDesktop> desktop(
                        m_factory->createInstanceWithContext("com.sun.star.frame.Desktop", m_remoteContext),
                        UNO_QUERY_THROW);
                    desktop->terminate();
                }, UnoCallRunner::Thread::Worker, false, std::min<std::chrono::milliseconds>(m_options.callLimit, kShutdownGrace));
            } catch (const Failure &) {
                // The office is stopped below all the same.
            }
        }
        // Runs whether or not terminate answered: the connection is dropped, then the process gets
        // its grace period before being killed.
        dropConnection();
        m_process.stop(kShutdownGrace);
        // Only after the stop, since removeStalePipe does nothing while the process still runs.
        removeStalePipe();
        // Releasing the lock lets another instance take the shared profile; resetting the
        // temporary profile removes its folder.
        m_profileLock.reset();
        m_temporaryProfile.reset();
    }

    qint64 processGroup() const { return m_process.processGroup(); }

private:
    // UNO exceptions from the body become Failures, a DisposedException as a lost connection;
    // Failures thrown by the body pass through as they are.
    template<class Body>
    void runGuarded(Body &&body, UnoCallRunner::Thread thread, bool endsSession, std::chrono::milliseconds limit)
    {
        const bool answered = m_runner.run(
            [this, body = std::forward<Body>(body)]() mutable {
                try {
                    body();
                } catch (const css::lang::DisposedException &e) {
                    throw Failure(kConnectionLost.arg(describe(e)));
                } catch (const uno::Exception &e) {
                    throw Failure(describe(e));
                }
            },
            thread, endsSession, limit);
        // run returns false only when the call did not answer within the limit.
        if (answered)
            return;
        // Truncated to whole seconds for the message: a limit of 2500 ms reports 2.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        // The office is killed first, then the runner abandons the call and waits up to 10 seconds
        // for it to end, and only then is every wrapper made stale.
        m_process.kill();
        m_runner.abandon();
        m_runner.waitForAbandoned(std::chrono::seconds(10));
        dropConnection();
        throw Failure(kNoAnswer.arg(seconds));
    }

    // Connected means a factory is set and the process still runs; a factory whose process has
    // died is dropped here, so its objects turn stale.
    bool isConnected()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_factory.is())
                return false;
        }
        if (m_process.isRunning())
            return true;
        dropConnection();
        return false;
    }

    // Raising the generation makes every wrapper made so far fail in unwrap; the local runtime is
    // kept for the next connection.
    void dropConnection()
    {
        m_runner.abandon();
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_factory.clear();
        m_remoteContext.clear();
    }

    // Our own UNO runtime lives as long as the bridge: a runtime bootstrapped anew after
    // the office died came up without a service manager.
    void disposeLocalContext()
    {
        Reference<uno::XComponentContext> localContext;
        {
            std::lock_guard lock(m_mutex);
            // Taken out under the lock, so dispose runs without holding m_mutex.
            localContext = std::move(m_localContext);
        }
        // A soft query: a runtime without XComponent is simply left alone, and errors while
        // disposing are ignored.
        const Reference<css::lang::XComponent> component(localContext, uno::UNO_QUERY);
        if (component.is()) {
            try {
                component->dispose();
            } catch (const uno::Exception &) {
            }
        }
    }

    // A profile from the options wins, then a temporary profile already made, then the shared one
    // if its lock can be had.
    QString profileFolder()
    {
        if (!m_options.profileFolder.isEmpty())
            return m_options.profileFolder;
        if (m_temporaryProfile)
            return m_temporaryProfile->path();
        const QString shared = defaultProfileFolder();
        QDir().mkpath(QFileInfo(shared).absolutePath());
        if (!m_profileLock) {
            auto lock = std::make_unique<QLockFile>(shared + QStringLiteral(".lock"));
            // tryLock(0) does not wait; the lock is kept until shutdown, so later starts reuse the
            // shared profile.
            if (lock->tryLock(0))
                m_profileLock = std::move(lock);
        }
        if (m_profileLock)
            return shared;
        // Another Scrivolt uses the profile; two offices on one profile would merge into one.
        m_temporaryProfile = std::make_unique<QTemporaryDir>(shared + QStringLiteral("-XXXXXX"));
        return m_temporaryProfile->path();
    }

    void startOffice()
    {
        // Any earlier connection and process are ended first, so their objects are stale before
        // the new office exists.
        dropConnection();
        m_process.kill();
        const QString program = findOfficeProgram(m_options.searchFolders);
        if (program.isEmpty())
            throw Failure(kNotFound, kOfficeMissing);
        removeStalePipe();
        // The process id and a fresh UUID give every start its own pipe name, so a leftover socket
        // never clashes.
        const QString pipeName = QStringLiteral("scrivolt-%1-%2")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QUuid::createUuid().toString(QUuid::Id128));
        m_pipeName = pipeName;
        const QString profile = profileFolder();
        m_process.start(program, profile, pipeName);

        // One deadline covers the whole start: restarts and every connection attempt.
        const auto deadline = std::chrono::steady_clock::now() + m_options.startLimit;
        int restarts = 0;
        const OUString url = toUno(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(pipeName));
        for (;;) {
            if (!m_process.isRunning()) {
                // Only an office that asked for a restart is started again, and at most twice: the
                // third such end makes restarts 3, which exceeds kMostRestarts.
                if (!m_process.restartRequested() || ++restarts > kMostRestarts)
                    throw Failure(kStartFailed.arg(QStringLiteral("it ended during its start.")));
                m_process.start(program, profile, pipeName);
            }
            // Each attempt gets what is left of the deadline as its limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_process.kill();
                // The message reports startLimit, not the time left.
                throw Failure(kNoAnswer.arg(std::chrono::duration_cast<std::chrono::seconds>(m_options.startLimit).count()));
            }
            bool connected = false;
            // An attempt that hangs past the time left ends in runGuarded, which kills the office
            // and throws kNoAnswer with the remaining seconds.
            runGuarded([&] { connected = tryConnect(url); }, UnoCallRunner::Thread::Worker, false, left);
            if (connected)
                return;
            // A short pause between attempts while the office has not yet opened its pipe.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // An office that was killed leaves its pipe's socket file behind in the temporary folder.
    void removeStalePipe()
    {
        // Only with a known pipe name and no running process; otherwise the socket may belong to a
        // live office.
        if (m_pipeName.isEmpty() || m_process.isRunning())
            return;
        const QString socket = QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(::getuid()).arg(m_pipeName);
        struct stat info {};
        // lstat does not follow a symbolic link, and the file is removed only when it is a socket
        // owned by this user.
        if (::lstat(QFile::encodeName(socket).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
            && info.st_uid == ::getuid())
            QFile::remove(socket);
        // The name is forgotten whether or not a file was removed, so the next call returns at
        // once.
        m_pipeName.clear();
    }

    // On the worker: one attempt to reach the office's pipe.
    bool tryConnect(const OUString &url)
    {
        // The local runtime is bootstrapped once, under the lock, and reused by every later
        // attempt.
        Reference<uno::XComponentContext> localContext;
        {
            std::lock_guard lock(m_mutex);
            if (!m_localContext.is()) {
                // Our runtime reads the office's own settings: its types and its URP services.
                ::setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" SCRIVOLT_OFFICE_PROGRAM_DIR "/fundamentalrc", 0);
                // setenv with 0 keeps a URE_BOOTSTRAP already set in the environment.
                m_localContext = cppu::defaultBootstrap_InitialComponentContext();
            }
            localContext = m_localContext;
        }
        Reference<uno::XInterface> remote;
        try {
            remote = css::bridge::UnoUrlResolver::create(localContext)->resolve(url);
        } catch (const css::connection::NoConnectException &) {
            // Nothing listens on the pipe yet: false lets startOffice try again; any other
            // exception fails the start through runGuarded.
            return false;
        }
        const Reference<uno::XComponentContext> remoteContext(remote, UNO_QUERY_THROW);
        const Reference<css::lang::XMultiComponentFactory> factory = remoteContext->getServiceManager();
        // An office without a service manager is not ready yet and is tried again.
        if (!factory.is())
            return false;
        try {
            quietenProfile(remoteContext);
        } catch (const uno::Exception &) {
            // Only slower without them.
        }
        Reference<css::awt::XRequestCallback> asyncCallback;
        // The callback is made only for calls on the office's main thread; otherwise the runner
        // gets an empty reference.
        if (m_options.callsOnOfficeMainThread)
            asyncCallback.set(factory->createInstanceWithContext("com.sun.star.awt.AsyncCallback", remoteContext),
                              uno::UNO_QUERY);
        m_runner.setAsyncCallback(asyncCallback);
        // Context and factory are published last, under the lock, so isConnected never sees a
        // half-made connection.
        std::lock_guard lock(m_mutex);
        m_remoteContext = remoteContext;
        m_factory = factory;
        return true;
    }

    LibreOfficeOptions m_options;
    OfficeProcess m_process;
    UnoCallRunner m_runner;
    std::mutex m_lifecycle;
    std::mutex m_mutex;
    // Starts at 1 and only grows; wrappers compare against it in unwrap.
    quint64 m_generation = 1;
    Reference<uno::XComponentContext> m_localContext;
    Reference<uno::XComponentContext> m_remoteContext;
    Reference<css::lang::XMultiComponentFactory> m_factory;
    QString m_pipeName;
    // Held while the shared profile is in use; released in shutdown.
    std::unique_ptr<QLockFile> m_profileLock;
    std::unique_ptr<QTemporaryDir> m_temporaryProfile;
};

// Impl sits in a shared_ptr so the hook can hold a weak_ptr: once the bridge is gone, the hook
// does nothing.
LibreOfficeBridge::LibreOfficeBridge(LibreOfficeOptions options)
    : d(std::make_shared<Impl>(std::move(options)))
{
    // The program may end at once (closing the window); the office must go with it.
    addShutdownHook([weak = std::weak_ptr<Impl>(d)] {
        if (const auto impl = weak.lock())
            impl->shutdown();
    });
}

// Impl's destructor, which shuts the office down, runs when the last shared_ptr to it goes.
LibreOfficeBridge::~LibreOfficeBridge() = default;

ObjectRef LibreOfficeBridge::createServiceManager()
{
    // May start the office, so the first call can take up to the start limit.
    return d->serviceManager();
}

ObjectRef LibreOfficeBridge::createInstance(const ObjectRef &serviceManager, const QString &serviceName)
{
    // Unwrapped before the call, so an empty or stale object fails without reaching the office.
    const Reference<uno::XInterface> target = d->unwrap(serviceManager);
    Reference<uno::XInterface> instance;
    // The remote context is read before the call and captured by value.
    d->call([&, context = d->remoteContext()] {
        const Reference<css::lang::XMultiComponentFactory> factory(target, UNO_QUERY_THROW);
        instance = factory->createInstanceWithContext(toUno(serviceName), context);
    });
    return d->wrap(instance);
}

ObjectRef LibreOfficeBridge::loadComponentFromURL(const ObjectRef &desktop, const QString &url,
                                                  const QString &targetFrameName, qint16 searchFlags,
                                                  const QList<PropertyValue> &arguments)
{
    const Reference<uno::XInterface> target = d->unwrap(desktop);
    // Converted before the call, so a value the office cannot take fails without a call.
    const auto unoArguments = toArguments(arguments);
    Reference<uno::XInterface> document;
    d->call([&] {
        const Reference<css::frame::XComponentLoader> loader(target, UNO_QUERY_THROW);
        // The office answers a document it cannot load with an empty reference, which wrap turns
        // into an empty ObjectRef.
        document = loader->loadComponentFromURL(toUno(url), toUno(targetFrameName), searchFlags, unoArguments);
    });
    return d->wrap(document);
}

ObjectRef LibreOfficeBridge::getCurrentController(const ObjectRef &document)
{
    const Reference<uno::XInterface> target = d->unwrap(document);
    Reference<uno::XInterface> controller;
    d->call([&] {
        // UNO_QUERY_THROW fails when the object is not a model; the conversion to Failure happens
        // in runGuarded.
        const Reference<css::frame::XModel> model(target, UNO_QUERY_THROW);
        controller = model->getCurrentController();
    });
    return d->wrap(controller);
}

ObjectRef LibreOfficeBridge::getFrame(const ObjectRef &controller)
{
    const Reference<uno::XInterface> target = d->unwrap(controller);
    Reference<uno::XInterface> frame;
    d->call([&] {
        const Reference<css::frame::XController> unoController(target, UNO_QUERY_THROW);
        // A controller without a frame gives an empty ObjectRef.
        frame = unoController->getFrame();
    });
    return d->wrap(frame);
}

DispatchResult LibreOfficeBridge::executeDispatch(const ObjectRef &dispatchHelper, const ObjectRef &frame,
                                                  const QString &command, const QString &targetFrameName,
                                                  qint16 searchFlags, const QList<PropertyValue> &arguments)
{
    const Reference<uno::XInterface> helper = d->unwrap(dispatchHelper);
    const Reference<uno::XInterface> provider = d->unwrap(frame);
    const auto unoArguments = toArguments(arguments);
    DispatchResult result;
    d->call([&] {
        const Reference<css::frame::XDispatchHelper> unoHelper(helper, UNO_QUERY_THROW);
        const Reference<css::frame::XDispatchProvider> unoProvider(provider, UNO_QUERY_THROW);
        const uno::Any answer =
            unoHelper->executeDispatch(unoProvider, toUno(command), toUno(targetFrameName), searchFlags, unoArguments);
        css::frame::DispatchResultEvent event;
        // Success only when the answer is a result event in the SUCCESS state; a failed state and
        // a missing event get different details.
        if (answer >>= event) {
            result.success = event.State == css::frame::DispatchResultState::SUCCESS;
            result.detail = result.success ? QString() : QStringLiteral("The office reported a failed export.");
        } else {
            result.detail = QStringLiteral("The office gave no result for the export.");
        }
    });
    return result;
}

void LibreOfficeBridge::close(const ObjectRef &document, bool deliverOwnership)
{
    const Reference<uno::XInterface> target = d->unwrap(document);
    d->call([&] {
        const Reference<css::util::XCloseable> closeable(target, UNO_QUERY_THROW);
        // Passed with endsSession set, which the runner receives as the only caller that marks a
        // call this way.
        closeable->close(deliverOwnership);
    }, true);
}

void LibreOfficeBridge::storeToURL(const ObjectRef &document, const QString &url,
                                   const QList<PropertyValue> &arguments)
{
    const Reference<uno::XInterface> target = d->unwrap(document);
    const auto unoArguments = toArguments(arguments);
    d->call([&] {
        const Reference<css::frame::XStorable> storable(target, UNO_QUERY_THROW);
        // The document's own storeToURL, with the arguments converted before the call.
        storable->storeToURL(toUno(url), unoArguments);
    });
}

void LibreOfficeBridge::shutdown()
{
    // The same shutdown the shutdown hook runs; m_lifecycle keeps the two from overlapping.
    d->shutdown();
}

qint64 LibreOfficeBridge::officeProcessGroup() const
{
    return d->processGroup();
}

std::shared_ptr<OfficeBridge> makeLibreOfficeBridge()
{
    // A bridge with default options, returned as the abstract interface.
    return std::make_shared<LibreOfficeBridge>();
}

} // namespace office
