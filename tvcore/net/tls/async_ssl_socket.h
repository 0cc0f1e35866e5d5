#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/net/pending_call.h"
#include "tvcore/net/secure_socket.h"
#include "tvcore/net/tls/ssl_socket_state.h"

#include <memory>

namespace tervane {

/// TLS over any stream socket. Each call becomes a pending request, which is tried on the loop's next turn and again
/// whenever the engine has moved ciphertext. Made by AsyncSslSocketFactory.
///
/// An error is either the raw socket's number or, for a fault in TLS itself, the class given by SSL_get_error.
/// A send completes when OpenSSL has taken its bytes; destroying the socket does not wait for them to leave.
class AsyncSslSocket final : public SecureSocket, private SslSocketState::Observer {
public:
    /// A client, before its handshake.
    AsyncSslSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocket> rawSocket, ssl_ctx_st* context);
    /// An accepted connection whose handshake is complete.
    AsyncSslSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<SslSocketState> state);
    ~AsyncSslSocket() override;

    void bind(const SocketAddress& local) override;
    void connect(const SocketAddress& remote, ConnectCallback done) override;
    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;
    SocketAddress localAddress() override;
    SocketAddress peerAddress() override;
    SocketAddress transportPeerAddress() override;
    /// Leaves the raw I/O running. Cancelling a send that is half written makes all later sends fail.
    void cancel() override;
    void holdReference(const std::shared_ptr<void>& object) override;

    void setPeerHostName(const std::string& hostName) override;
    void startHandshake(ConnectCallback done) override;

private:
    void onSslProgress() override;
    void onRawSocketError(int error, bool endOfStream) override;

    void attach(std::shared_ptr<SslSocketState> state);
    void checkNoConnectPending() const;
    void onBaseConnect(bool ok);

    /// Each of these may end in a callback that destroys the socket.
    void continueHandshake();
    void trySend();
    void tryReceive();
    void completeConnect(bool ok);
    void completeSend(std::size_t bytes, int error);
    void completeReceive(std::size_t bytes, int error, bool endOfStream);

    std::int64_t processSend(const void* data, std::size_t size, bool& wouldBlock, int& error);
    std::int64_t processReceive(void* data, std::size_t size, bool& wouldBlock, int& error);
    int transferError(int errorClass) const;

    const std::string& name() const { return state_->name(); }

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<SslSocketState> state_;
    LivenessToken token_;
    ConnectCallback connectCallback_;

    PendingSend pendingSend_;
    SendCallback sendCallback_;
    /// OpenSSL holds part of the pending send and insists on being called with the same bytes again.
    bool writeAwaitsRetry_ = false;
    /// Once set, the result of every send.
    int sendFailure_ = 0;

    PendingReceive pendingReceive_;
    ReceiveCallback receiveCallback_;
    /// Once set, the result of every receive.
    int receiveFailure_ = 0;
};

} // namespace tervane
