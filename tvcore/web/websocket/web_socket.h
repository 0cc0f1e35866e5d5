#pragma once

#include "tvcore/core/random_source.h"
#include "tvcore/core/reactor.h"
#include "tvcore/net/async_socket.h"
#include "tvcore/net/socket_ring_buffer.h"
#include "tvcore/web/websocket/web_socket_frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervane {

/// A stream socket that speaks WebSocket framing (RFC 6455) over a connected one. Each send is one binary message, and
/// the payloads of all data frames arrive as one byte stream. It answers pings and a close, but never starts either.
///
/// It reads ahead into a ring and pauses while that is full. When the stream ends, receives are still served from the
/// ring for as long as it can satisfy them; the next one is told of the end, whenever it comes, and any later one fails
/// with kErrorNotConnected. Unlike other sockets it is closed for good by cancel().
///
/// The user's callbacks are always the last thing that a step does, so they are free to destroy the socket.
class WebSocket final : public AsyncSocket {
public:
    /// A client masks what it sends.
    enum class Role { Client, Server };

    /// What a send or receive on a closed WebSocket reports; the same number on every platform.
    static constexpr int kErrorNotConnected = 126;
    static constexpr std::size_t kReceiveBufferSize = 65536;

    /// `receivedBytes` is what has been read from the base socket already, at most kReceiveBufferSize.
    WebSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocket> base, std::shared_ptr<RandomSource> random,
              Role role, ConstBuffer receivedBytes = {});
    ~WebSocket() override;

    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    /// A receive of no bytes completes with success.
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void cancel() override;

    /// These four throw std::logic_error.
    void bind(const SocketAddress& local) override;
    void connect(const SocketAddress& remote, ConnectCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;

    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;
    SocketAddress localAddress() override { return base_->localAddress(); }
    SocketAddress peerAddress() override { return base_->peerAddress(); }
    SocketAddress transportPeerAddress() override { return base_->transportPeerAddress(); }
    void holdReference(const std::shared_ptr<void>& object) override { base_->holdReference(object); }

private:
    using Opcode = WebSocketFrameHeader::Opcode;
    using Frame = std::vector<std::uint8_t>;
    struct SocketBuffers;

    enum class ReceiveState { Header, ControlPayload, DataPayload };

    void buildFrame(Frame& frame, Opcode opcode, const BufferVector<ConstBuffer>& payload);
    void prepareData(const BufferVector<ConstBuffer>& payload);
    void startSend();
    void onDataSent(std::size_t bytes, int error);
    void onControlSent(std::size_t bytes, int error);
    void completeSend(std::size_t bytes, int error);

    void processReceive();
    bool parseHeader();
    bool takeControlPayload();
    bool takeDataPayload();
    void onControlFrame(ConstBuffer payload);
    void dropHeldBytes(std::size_t count);
    void startHeaderReceive();
    void startDataRead();
    void read(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done);
    void onHeldBytesRead(std::size_t bytes, int error, bool endOfStream);
    void onDataRead(std::size_t bytes, int error, bool endOfStream);
    void noteEndOfRead(int error, bool endOfStream);
    void close(int error);
    void checkUserReceive();
    void completeReceive(std::size_t bytes, int error, bool endOfStream);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<AsyncSocket> base_;
    const std::shared_ptr<RandomSource> random_;
    const Role role_;
    const std::string name_;
    const std::shared_ptr<SocketBuffers> buffers_;
    bool open_ = true;
    bool cancelled_ = false;

    /// Set from the user's send to its completion.
    std::optional<SendCallback> sendCallback_;
    std::size_t sendSize_ = 0;
    /// The user's message, while it waits for the base socket.
    std::vector<ConstBuffer> sendList_;
    /// Only the newest ping is answered, so a peer that sends pings and does not read ties up no memory.
    Frame waitingPong_;
    Frame waitingClose_;
    bool sending_ = false;

    std::optional<ReceiveCallback> receiveCallback_;
    ReceiveState receiveState_ = ReceiveState::Header;
    WebSocketFrameHeader frame_;
    std::uint64_t payloadLeft_ = 0;
    /// At the start of the receive buffer, not yet consumed.
    std::size_t heldBytes_ = 0;
    SocketRingBuffer::WriteRegions dataRegions_;
    bool reading_ = false;
    /// The error with which the base socket's input has ended.
    std::optional<int> baseEnd_;
    /// The error with which the receive that reaches the end of the stream is to be told of it.
    std::optional<int> unreportedEnd_;

    LivenessToken token_;
};

} // namespace tervane
