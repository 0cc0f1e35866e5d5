#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/web/web_client_error.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocket;
class WebClientAuthenticator;

/// One attempt to get the byte stream for an HTTP connection. Destroying it ends the attempt. Event-loop thread only.
class HttpConnector {
public:
    /// The socket is empty unless the result is NoError. The completion may destroy the connector.
    using Completion = Delegate<void(WebClientError, std::shared_ptr<AsyncSocket>)>;

    virtual ~HttpConnector() = default;

    /// The destination is a host with an optional port. The completion runs later, and only if the owner is still
    /// there. Throws `std::runtime_error` for "https" when the connector has no TLS.
    virtual void connect(LivenessGuard owner, const std::string& scheme, const std::string& destination,
                         Completion completion) = 0;

    /// Whether requests on the socket are read by a proxy. False again once a tunnel through it stands.
    virtual bool isUsingProxy() const = 0;
    virtual std::shared_ptr<WebClientAuthenticator> getProxyAuthenticator() const = 0;
    /// Empty without a proxy.
    virtual std::string getProxyUrl() const = 0;
};

class HttpConnectorFactory {
public:
    virtual ~HttpConnectorFactory() = default;

    virtual std::shared_ptr<HttpConnector> createConnector() = 0;
};

} // namespace tervane
