#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/zel/zel_buffered_transport.h"
#include "tvcore/zel/zel_connection.h"

#include <functional>
#include <memory>
#include <utility>

namespace tervane {

class SamplePool;

namespace zel {
class ByteReader;
}

/// The connection over one channel of a shared transport. Event-loop thread only.
///
/// One channel must not stall the others, so a sample that the handler refuses is dropped and the handler is given no
/// unblock callback. A malformed object is dropped too, and the connection goes on.
class GenericZelConnection final : public ZelConnection {
public:
    GenericZelConnection(std::shared_ptr<ZelBufferedTransport> transport,
                         std::shared_ptr<BufferChainAllocator> allocator, std::shared_ptr<SamplePool> samplePool);
    /// Runs when the connection goes, with its channel, in place of closing the channel on the transport.
    using CloseHandler = std::function<void(int channel)>;

    /// Closes the channel.
    ~GenericZelConnection() override;

    void setChannel(int channel, CloseHandler onClose)
    {
        channel_ = channel;
        onClose_ = std::move(onClose);
    }

    /// Takes one whole object that arrived for this channel. Throws only `std::bad_alloc`.
    void dispatchObject(BufferChainPtr object);
    void notifyDisconnected();

    void setUnblockCallback(Delegate<void()> callback) override { unblockCallback_ = callback; }
    void handleControlMessage(const zel::ControlMessage& message) override;
    void handleSectionHeader(const zel::SectionHeader& header) override;
    void handleTrackHeader(const pim::TrackHeader& header) override;
    void handleVideoInfoHeader(const pim::VideoInfoHeader& header) override;
    void handleAudioInfoHeader(const pim::AudioInfoHeader& header) override;
    void handleSampleAck(const zel::SampleAck& ack) override;
    /// Refuses a sample while the transport has not taken the previous one.
    bool handleSample(const SampleRef& sample) override;

    void setHandler(ZelHandler* handler) override { handler_ = handler; }
    void setDisconnectCallback(std::function<void()> callback) override;
    bool isConnected() const override;
    bool isLocal() const override;
    SocketAddress getPeerAddress() const override { return {}; }

private:
    void deliverSample(zel::ByteReader& reader, BufferChain object);
    template <typename Object>
    void sendObject(const Object& object);
    void forwardUnblock();

    std::shared_ptr<ZelBufferedTransport> transport_;
    std::shared_ptr<BufferChainAllocator> allocator_;
    std::shared_ptr<SamplePool> samplePool_;
    int channel_ = ZelTransport::kNoChannel;
    CloseHandler onClose_;
    ZelHandler* handler_ = nullptr;
    std::function<void()> disconnectCallback_;
    Delegate<void()> unblockCallback_;
    bool sampleInFlight_ = false;
    bool senderBlocked_ = false;
    LivenessToken token_;
};

} // namespace tervane
