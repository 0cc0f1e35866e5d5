#pragma once

#include "tvcore/web/diagnostics_provider.h"
#include "tvcore/web/http_client.h"

#include <cstddef>
#include <memory>

namespace tervane {

class CookieStore;
class HttpConnectionPool;
class HttpConnectorFactory;
class WebClientAuthenticator;

/// The HTTP/1.1 client over a pool of keep-alive connections. Its requests may outlive it. Event-loop thread only.
class NetHttpClient final : public HttpClient, public DiagnosticsProvider {
public:
    static constexpr std::size_t kDefaultMaxConnections = 32;

    /// A `maxTotal` of 0 means the default, a `maxPerDestination` of 0 no limit. A request that finds a limit reached
    /// waits for a connection without a timeout. Requests with a connection of their own, such as those with an endless
    /// response, are never held to the limits, and their connections do not count against them.
    NetHttpClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferChainAllocator> bufferPool,
                  std::shared_ptr<HttpConnectorFactory> connectorFactory, std::size_t maxTotal = 0,
                  std::size_t maxPerDestination = 0);

    /// These two apply to requests made later.
    void setAuthenticator(std::shared_ptr<WebClientAuthenticator> authenticator);
    void setCookieStore(std::shared_ptr<CookieStore> cookieStore);

    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection scheme, StringSection authority,
                                                    StringSection path) override;
    std::shared_ptr<WebClientRequest> createRequestWithDestination(StringSection method, StringSection scheme,
                                                                   StringSection authority, StringSection destination,
                                                                   StringSection path) override;
    void storeSessionCookie(StringSection domain, StringSection name, StringSection value) override;

    void getDiagnostics(JsonBuilder json) const override;
    const HttpConnectionPool& connectionPool() const { return *pool_; }

private:
    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<WebClientAuthenticator> authenticator_;
    std::shared_ptr<CookieStore> cookieStore_;
    std::shared_ptr<HttpConnectionPool> pool_;
};

} // namespace tervane
