#pragma once

#include <com/sun/star/awt/XRequestCallback.hpp>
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
};

// On the worker: one attempt to reach the office's pipe; empty when it does not answer yet.
std::optional<Connection> connectTo(const css::uno::Reference<css::uno::XComponentContext> &localContext,
                                    const rtl::OUString &pipeName, bool wantAsyncCallback, bool refuseLinks);

} // namespace office
