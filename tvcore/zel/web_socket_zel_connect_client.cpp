/*
 * Tries a WebSocket to the host first and, when that yields no socket, asks for a channel over
 * HTTP. Both paths end in completeConnect(), which posts a reset for a later turn and then hands
 * the result to the caller. The token spans one attempt: reset() renews it, which cuts off a
 * channel result or a posted reset that belongs to an earlier attempt.
 */
#include "tvcore/zel/web_socket_zel_connect_client.h"

#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/websocket/web_socket_connector.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/http_zel_client_transport.h"
#include "tvcore/zel/socket_zel_connection.h"

#include <utility>

namespace tervane {

WebSocketZelConnectClient::WebSocketZelConnectClient(std::shared_ptr<Reactor> reactor,
                                                     std::shared_ptr<HttpClient> httpClient,
                                                     std::shared_ptr<BufferChainAllocator> bufferPool,
                                                     std::shared_ptr<SamplePool> samplePool,
                                                     std::shared_ptr<RandomSource> random, std::string host,
                                                     bool useTls)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), bufferPool_(std::move(bufferPool)),
      samplePool_(std::move(samplePool)), random_(std::move(random)), host_(std::move(host)), useTls_(useTls)
{
    auto service =
        std::make_shared<BasicWebServiceClient>(httpClient_, Uri::build(useTls_ ? "https" : "http", host_, "/"));
    auto transport = std::make_shared<HttpZelClientTransport>(reactor_, std::move(service), bufferPool_, random_);
    multiplexClient_ =
        std::make_shared<GenericZelMultiplexClient>(reactor_, std::move(transport), bufferPool_, samplePool_);
    // Made once and kept for later attempts: reset() clears its state but does not replace it or
    // the multiplex client.
    channelClient_ = multiplexClient_->createConnectClient();
}

void WebSocketZelConnectClient::connect(ConnectCallback callback)
{
    reset();
    connector_ = std::make_shared<WebSocketConnector>(reactor_, httpClient_, random_,
                                                      Uri::build(useTls_ ? "wss" : "ws", host_, "ws/zelserver"));
    connector_->connect(makeDelegate<&WebSocketZelConnectClient::onWebSocketConnected>(this));
    // Stored after reset(), which would clear it, and only once the connector has taken the
    // request without throwing.
    callback_ = std::move(callback);
}

void WebSocketZelConnectClient::reset()
{
    token_.renew();
    // At once, even inside its own callback: a connector that lingered could still deliver to the next attempt.
    connector_.reset();
    channelClient_->reset();
    callback_ = nullptr;
}

void WebSocketZelConnectClient::onWebSocketConnected(std::shared_ptr<AsyncSocket> socket)
{
    if (socket)
        return completeConnect(std::make_shared<SocketZelConnection>(std::move(socket), bufferPool_, samplePool_));

    // The guard belongs to the current attempt, so a channel that arrives after a reset() is
    // ignored and cannot complete the next attempt.
    channelClient_->connect([this, guard = token_.guard()](std::shared_ptr<ZelConnection> connection) {
        if (!guard.expired())
            completeConnect(std::move(connection));
    });
}

void WebSocketZelConnectClient::completeConnect(std::shared_ptr<ZelConnection> connection)
{
    // Posted before the callback, so that a connect from in there cancels it.
    reactor_->post(token_, [this] { reset(); });
    // The member is emptied before the call, so that a connect() from inside can store its own
    // callback, and the local one outlives this object if the callback destroys it.
    if (const ConnectCallback callback = std::exchange(callback_, nullptr))
        callback(std::move(connection));
}

} // namespace tervane
