#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/net/async_socket.h"

#include <list>
#include <memory>

struct ssl_ctx_st;

namespace tervane {

/// Accepts connections on a base listener, runs their TLS handshakes in the background, and hands out only those that
/// succeed. Made by AsyncSslSocketFactory; event-loop thread only.
class AsyncSslListener final : public AsyncListener {
public:
    AsyncSslListener(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncListener> baseListener,
                     std::shared_ptr<ssl_ctx_st> serverContext);
    ~AsyncSslListener() override;

    void bind(const SocketAddress& local) override;
    void listen(int backlog) override;
    /// One at a time.
    void accept(AcceptCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;

private:
    class PendingAccept;

    void startSocketAccept();
    void onBaseAccept(const SocketAddress& peer, std::shared_ptr<AsyncSocket> rawSocket, int error);
    void retire(const PendingAccept& record);
    void releaseFinished();
    void completeUserAccept();
    void failUserAccept(int error);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<AsyncListener> baseListener_;
    std::shared_ptr<ssl_ctx_st> serverContext_;
    /// In their handshake, or established and waiting for the user; oldest first.
    std::list<PendingAccept> handshakeList_;
    /// Failed, and to be destroyed on the loop's next turn.
    std::list<PendingAccept> finishedList_;
    bool socketAcceptInProgress_ = false;
    AcceptCallback userCallback_;
    LivenessToken token_;
};

} // namespace tervane
