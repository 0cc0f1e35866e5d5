#pragma once

#include "tvcore/core/reactor_timer.h"
#include "tvcore/zel/zel_multiplex_client.h"

#include <memory>
#include <string>

namespace tervane {

class BufferChainAllocator;
class SamplePool;
class ZelTransport;

/// Hands out the channels 1 to 255 of a transport and routes the received objects to them. The first channel that
/// connects brings the transport up, and the transport is ended once no channel is in use or about to be handed out,
/// so that the next connect starts afresh. Event-loop thread only.
///
/// Objects keep arriving for as long as this client or one of its connect clients lives.
class GenericZelMultiplexClient final : public ZelMultiplexClient {
public:
    GenericZelMultiplexClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<ZelTransport> transport,
                              std::shared_ptr<BufferChainAllocator> bufferPool, std::shared_ptr<SamplePool> samplePool);

    std::shared_ptr<ZelConnectClient> createConnectClient() override;
    bool isIdle() const override { return idle_; }
    std::string getName() const override;

private:
    class TransportState;
    class ChannelConnectClient;

    void sweepChannels();

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<TransportState> state_;
    ReactorTimer sweepTimer_;
    bool idle_ = false;
};

} // namespace tervane
