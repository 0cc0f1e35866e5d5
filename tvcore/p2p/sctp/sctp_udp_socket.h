#pragma once

#include "tvcore/net/async_socket.h"
#include "tvcore/net/pending_call.h"
#include "tvcore/p2p/sctp/sctp_handle.h"

#include <memory>
#include <optional>

namespace tervane {

/// One SCTP association on a link, used as a byte stream: message boundaries are not kept. Its addresses are bare
/// ports, and its option levels and numbers the platform's.
///
/// Operations only record what is wanted. The service routine, which always runs as work of its own, carries them out.
class SctpUdpSocket final : public AsyncSocket {
public:
    /// A socket that is yet to connect.
    SctpUdpSocket(std::shared_ptr<Reactor> reactor, SctpLinkAddress linkAddress, std::shared_ptr<SctpUdpOutput> link);
    /// An association that a listener has accepted.
    SctpUdpSocket(std::unique_ptr<SctpHandle> handle, const SocketAddress& peer, std::shared_ptr<SctpUdpOutput> link);
    ~SctpUdpSocket() override;

    void bind(const SocketAddress& local) override;
    void connect(const SocketAddress& remote, ConnectCallback done) override;
    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;
    SocketAddress localAddress() override { return local_; }
    SocketAddress peerAddress() override { return state_ == State::Connected ? peer_ : SocketAddress(); }
    SocketAddress transportPeerAddress() override { return link_->remoteAddress(); }
    void cancel() override;
    /// The library copies inside each call, so no buffer is in use after a cancel.
    void holdReference(const std::shared_ptr<void>&) override {}

    /// Closes the association and, later, fails what is pending.
    void onLinkDown();

private:
    enum class State { Idle, Connecting, Connected };

    void bindRoutines();
    void service();
    void serveConnect();
    void serveSend();
    void serveReceive();
    std::int64_t transferOut(const void* data, std::size_t size, bool& wouldBlock, int& error);
    std::int64_t transferIn(void* data, std::size_t size, bool& wouldBlock, int& error);

    /// Outlives the handle, whose closing sends through it.
    const std::shared_ptr<SctpUdpOutput> link_;
    const std::unique_ptr<SctpHandle> handle_;
    SocketAddress local_;
    SocketAddress peer_;
    State state_ = State::Idle;

    ConnectCallback connectCallback_;
    /// Set when the connect call itself has decided the matter.
    std::optional<bool> connectOutcome_;
    PendingSend send_;
    SendCallback sendCallback_;
    PendingReceive receive_;
    ReceiveCallback receiveCallback_;
    LivenessToken token_;
};

} // namespace tervane
