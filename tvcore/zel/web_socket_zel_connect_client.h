#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/zel/zel_connect_client.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocket;
class AsyncSocketConnector;
class BufferChainAllocator;
class HttpClient;
class RandomSource;
class Reactor;
class SamplePool;
class ZelMultiplexClient;

/// Reaches a recorder's stream port over a WebSocket or, when that cannot be opened, over a channel of an HTTP session
/// on the same port. Event-loop thread only.
///
/// Every request of such a session holds a connection of its own beside the HTTP client's limit, so that sessions
/// whose recorder has gone dark hold up no other request.
class WebSocketZelConnectClient final : public ZelConnectClient {
public:
    /// The host may end in ":port". Nothing is sent yet.
    WebSocketZelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                              std::shared_ptr<BufferChainAllocator> bufferPool, std::shared_ptr<SamplePool> samplePool,
                              std::shared_ptr<RandomSource> random, std::string host, bool useTls);

    /// Abandons an attempt that is still in progress.
    void connect(ConnectCallback callback) override;
    std::string getName() const override { return host_; }
    void reset() override;
    void cancel() override {}

private:
    void onWebSocketConnected(std::shared_ptr<AsyncSocket> socket);
    void completeConnect(std::shared_ptr<ZelConnection> connection);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<HttpClient> httpClient_;
    std::shared_ptr<BufferChainAllocator> bufferPool_;
    std::shared_ptr<SamplePool> samplePool_;
    std::shared_ptr<RandomSource> random_;
    std::string host_;
    bool useTls_;
    ConnectCallback callback_;
    std::shared_ptr<AsyncSocketConnector> connector_;
    std::shared_ptr<ZelMultiplexClient> multiplexClient_;
    std::shared_ptr<ZelConnectClient> channelClient_;
    /// Lasts for one attempt.
    LivenessToken token_;
};

} // namespace tervane
