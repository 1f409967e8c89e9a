#pragma once

#include <com/sun/star/awt/XRequestCallback.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include <atomic>
#include <memory>
#include <optional>

namespace office {

// A live connection to the office, as one attempt to reach its pipe makes it.
struct Connection
{
    css::uno::Reference<css::uno::XComponentContext> remoteContext;
    css::uno::Reference<css::lang::XMultiComponentFactory> factory;
    css::uno::Reference<css::awt::XRequestCallback> asyncCallback;
    std::shared_ptr<std::atomic<bool>> lost;
    // The URP bridge itself, to be closed with closeBridge() once the office is gone.
    css::uno::Reference<css::lang::XComponent> bridge;
};

// On the worker: one attempt to reach the office's pipe; empty when it does not answer yet.
std::optional<Connection> connectTo(const css::uno::Reference<css::uno::XComponentContext> &localContext,
                                    const rtl::OUString &pipeName, bool wantAsyncCallback, bool refuseLinks);

// Closes a bridge and waits until no call runs through it. Closing the last bridge of the
// process also waits for every worker thread of the UNO runtime, which is where the office's
// calls to us run: once it returns, none of them is still inside the runtime, so our own
// runtime may be disposed and the process may end. Never to be called on such a worker
// thread, nor from inside a call of the office.
void closeBridge(const css::uno::Reference<css::lang::XComponent> &bridge);

} // namespace office
