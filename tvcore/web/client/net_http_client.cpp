#include "tvcore/web/client/net_http_client.h"

#include "tvcore/core/log.h"
#include "tvcore/web/client/net_http_client_request.h"

namespace tervane {

namespace {

const Logger logger = getLogger("nethttpclient");

} // namespace

NetHttpClient::NetHttpClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferChainAllocator> bufferPool,
                             std::shared_ptr<HttpConnectorFactory> connectorFactory, std::size_t maxTotal,
                             std::size_t maxPerDestination)
    : reactor_(std::move(reactor)),
      pool_(std::make_shared<HttpConnectionPool>(reactor_, std::move(bufferPool), std::move(connectorFactory),
                                                 maxTotal != 0 ? maxTotal : kDefaultMaxConnections, maxPerDestination))
{}

void NetHttpClient::setAuthenticator(std::shared_ptr<WebClientAuthenticator> authenticator)
{
    authenticator_ = std::move(authenticator);
}

void NetHttpClient::setCookieStore(std::shared_ptr<CookieStore> cookieStore)
{
    cookieStore_ = std::move(cookieStore);
}

std::shared_ptr<WebClientRequest> NetHttpClient::createRequest(StringSection method, StringSection scheme,
                                                               StringSection authority, StringSection path)
{
    return createRequestWithDestination(method, scheme, authority, authority, path);
}

std::shared_ptr<WebClientRequest>
NetHttpClient::createRequestWithDestination(StringSection method, StringSection scheme, StringSection authority,
                                            StringSection destination, StringSection path)
{
    return std::make_shared<NetHttpClientRequest>(
        NetHttpClientRequest::Services{reactor_, pool_, authenticator_, cookieStore_}, method, scheme, authority,
        destination, path);
}

void NetHttpClient::storeSessionCookie(StringSection domain, StringSection name, StringSection value)
{
    if (cookieStore_)
        cookieStore_->storeSessionCookie(domain, name, value);
    else
        CORVA_LOG(logger, Warning, "storeSessionCookie: No cookie store!");
}

void NetHttpClient::getDiagnostics(JsonBuilder json) const
{
    pool_->getDiagnostics(json.addMember("connectionPool"));
}

} // namespace tervane
