#include "office/office_pipe.h"

#include "office/office_profile.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/connection/XConnector.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/implbase1.hxx>

namespace office {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY_THROW;

namespace {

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

} // namespace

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
    connection.bridge.set(bridge, UNO_QUERY_THROW);
    // A bridge that is not handed over is closed here: every bridge must be, see closeBridge().
    struct Unkept
    {
        Reference<css::lang::XComponent> bridge;
        ~Unkept() { closeBridge(bridge); }
    } unkept{connection.bridge};
    connection.lost = std::make_shared<std::atomic<bool>>(false);
    connection.bridge->addEventListener(new ConnectionWatch(connection.lost));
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
    unkept.bridge.clear();
    return connection;
}

void closeBridge(const Reference<css::lang::XComponent> &bridge)
{
    if (!bridge.is())
        return;
    try {
        bridge->dispose();
    } catch (const uno::Exception &) {
        // Already closed.
    }
}

} // namespace office
