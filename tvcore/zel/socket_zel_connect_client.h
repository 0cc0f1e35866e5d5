#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/net/socket_address.h"
#include "tvcore/zel/zel_connect_client.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocket;
class AsyncSocketFactory;
class BufferChainAllocator;
class Reactor;
class SamplePool;

/// Connects a stream socket to a fixed address. Event-loop thread only.
class SocketZelConnectClient final : public ZelConnectClient {
public:
    SocketZelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocketFactory> socketFactory,
                           const std::shared_ptr<SamplePool>& samplePool, const SocketAddress& address);
    /// For connections that receive no samples.
    SocketZelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocketFactory> socketFactory,
                           std::shared_ptr<BufferChainAllocator> allocator, const SocketAddress& address);
    ~SocketZelConnectClient() override;

    /// Throws `std::logic_error` during an attempt, and after a failed one until `reset`.
    void connect(ConnectCallback callback) override;
    std::string getName() const override { return address_.toString(); }
    void reset() override;
    void cancel() override {}

private:
    void onSocketConnected(bool ok);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<AsyncSocketFactory> socketFactory_;
    std::shared_ptr<SamplePool> samplePool_;
    std::shared_ptr<BufferChainAllocator> allocator_;
    SocketAddress address_;
    std::shared_ptr<AsyncSocket> socket_;
    bool inUse_ = false;
    ConnectCallback callback_;
    LivenessToken token_;
};

} // namespace tervane
