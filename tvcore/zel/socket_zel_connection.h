#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/net/async_socket.h"
#include "tvcore/zel/zel_connection.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

class SamplePool;

/// The connection over one stream socket: TCP, TLS, a WebSocket or SCTP. Event-loop thread only.
///
/// A sample is read straight into the chain that becomes its payload. While the handler refuses one, the socket is not
/// read, so the peer is held back by the transport's own flow control. A malformed object is skipped; one whose size
/// is unacceptable resets the connection, since nothing after it can be trusted.
class SocketZelConnection final : public ZelConnection {
public:
    /// Starts reading at once. Without a sample pool, a sample from the peer resets the connection.
    SocketZelConnection(std::shared_ptr<AsyncSocket> socket, std::shared_ptr<BufferChainAllocator> allocator,
                        std::shared_ptr<SamplePool> samplePool);
    ~SocketZelConnection() override;

    /// The answer to a cross-domain policy request. Without one, such requests go unanswered.
    void setPolicyText(std::string text) { policyText_ = std::move(text); }

    /// Ends the connection and runs the disconnect callback. From then on every send throws `std::logic_error`.
    void reset();

    void setUnblockCallback(Delegate<void()> callback) override { unblockCallback_ = callback; }
    void handleControlMessage(const zel::ControlMessage& message) override;
    void handleSectionHeader(const zel::SectionHeader& header) override;
    void handleTrackHeader(const pim::TrackHeader& header) override;
    void handleVideoInfoHeader(const pim::VideoInfoHeader& header) override;
    void handleAudioInfoHeader(const pim::AudioInfoHeader& header) override;
    void handleSampleAck(const zel::SampleAck& ack) override;
    /// Refuses a sample until the previous one has been sent.
    bool handleSample(const SampleRef& sample) override;

    void setHandler(ZelHandler* handler) override;
    void setDisconnectCallback(std::function<void()> callback) override;
    bool isConnected() const override { return !isReset_; }
    bool isLocal() const override { return isLocal_; }
    SocketAddress getPeerAddress() const override { return socket_->peerAddress(); }

private:
    struct Outgoing {
        BufferChain chain;
        /// Its payload follows the chain.
        SampleRef sample;
    };
    struct SocketMemory;

    template <typename Step>
    bool runOrReset(const char* what, Step step);
    void stopSocket();

    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, AsyncSocket::ReceiveCallback done);
    bool checkReceive(int error, bool endOfStream);
    void readObjectHeader();
    void onObjectHeader(std::size_t bytes, int error, bool endOfStream);
    void readObjectBody();
    void onObjectBody(std::size_t bytes, int error, bool endOfStream);
    void readSampleData();
    void onSampleData(std::size_t bytes, int error, bool endOfStream);
    bool takeSampleHeader(Sample& sample) const;
    void deliverPendingSample();
    void onPolicyData(std::size_t bytes, int error, bool endOfStream);

    void requireConnected() const;
    BufferChain allocateBuffer();
    template <typename Object>
    void sendObject(const Object& object);
    void enqueue(Outgoing outgoing);
    void sendNext();
    void onSendComplete(std::size_t bytes, int error);

    const std::shared_ptr<AsyncSocket> socket_;
    const std::shared_ptr<BufferChainAllocator> allocator_;
    const std::shared_ptr<SamplePool> samplePool_;
    const std::shared_ptr<SocketMemory> memory_;
    const bool isLocal_;
    bool isReset_ = false;
    ZelHandler* handler_ = nullptr;
    std::function<void()> disconnectCallback_;

    zel::ObjectHeader objectHeader_;
    std::vector<MutableBuffer> sampleBuffers_;
    /// Complete and waiting for the handler. It is taken out while it is being offered.
    SampleRef pendingSample_;
    std::string policyText_;
    std::size_t policyBytes_ = 0;

    /// What waits behind the send in progress.
    std::deque<Outgoing> sendQueue_;
    std::vector<ConstBuffer> sendBuffers_;
    Delegate<void()> unblockCallback_;
    bool sampleInFlight_ = false;
    bool senderBlocked_ = false;

    /// Expires with a reset too.
    LivenessToken token_;
};

} // namespace tervane
