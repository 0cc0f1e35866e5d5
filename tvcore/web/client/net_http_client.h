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
    /// A quarter of the default total: a peer that takes connections and never answers holds each of them for a whole
    /// response time-out, and without a share of its own it would hold every one, and so every other peer's requests.
    static constexpr std::size_t kDefaultMaxPerDestination = kDefaultMaxConnections / 4;

    /// A `maxTotal` of 0 means the default, a `maxPerDestination` of 0 no limit. A request that finds a limit reached
    /// waits for a connection in the order in which the requests to its destination came, for as long as its response
    /// time-out, and then fails with ResponseTimeout. Requests with a connection of their own, such as those with an
    /// endless response, are never held to the limits, and their connections do not count against them.
    NetHttpClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferChainAllocator> bufferPool,
                  std::shared_ptr<HttpConnectorFactory> connectorFactory, std::size_t maxTotal = 0,
                  std::size_t maxPerDestination = kDefaultMaxPerDestination);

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
