#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/random_source.h"
#include "tvcore/core/reactor.h"
#include "tvcore/core/uri.h"
#include "tvcore/web/async_socket_connector.h"
#include "tvcore/web/http_client.h"

#include <memory>
#include <string>

namespace tervane {

/// Opens one client WebSocket (RFC 6455) to a "ws" or "wss" URL. Why an attempt failed is only logged.
class WebSocketConnector final : public AsyncSocketConnector {
public:
    WebSocketConnector(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                       std::shared_ptr<RandomSource> random, Uri url);
    ~WebSocketConnector() override;

    /// Has the upgrade request carry these fields, except those that make up the handshake. Call it before `connect`.
    void setExtraHeaders(const MessageHeaders& fields);

    /// Throws `std::logic_error` when called again.
    void connect(Callback callback) override;
    std::string getDestination() const override;

private:
    WebClientRequest& unsentRequest() const;
    void onHandshakeResponse(std::shared_ptr<WebClientResponse> response);
    void onHandshakeFailed(WebClientError error);
    bool checkHandshake(const MessageHeaders& response) const;
    std::shared_ptr<AsyncSocket> takeWebSocket(WebClientResponse& response) const;
    void finish(std::shared_ptr<AsyncSocket> socket);
    void reset();
    StringSection loggedUrl() const;

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<HttpClient> httpClient_;
    std::shared_ptr<RandomSource> random_;
    Uri url_;
    std::string key_;
    std::shared_ptr<WebClientRequest> request_;
    Callback callback_;
    LivenessToken token_;
};

} // namespace tervane
