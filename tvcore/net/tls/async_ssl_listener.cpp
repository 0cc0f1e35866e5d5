/*
 * Turns raw connections into TLS ones ahead of demand. A base accept yields a raw socket, which
 * becomes a PendingAccept in handshakeList_ and drives its own handshake as ciphertext arrives;
 * meanwhile the next base accept is started. A user accept is met by the oldest established
 * record, whether that was there before or comes later. Records that fail move to finishedList_
 * and are destroyed on a later turn, because their own methods are still running when they fail.
 */
#include "tvcore/net/tls/async_ssl_listener.h"

#include "tvcore/core/log.h"
#include "tvcore/net/tls/async_ssl_socket.h"
#include "tvcore/net/tls/ssl_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("sslsocket");

// Counts handshakes under way and established connections that nobody has taken yet. A base accept
// starts only below this number and one at a time, so the list never grows past it.
constexpr std::size_t kMaxPendingAccepts = 16;

} // namespace

/// One connection, from the base listener's accept until the user takes it or it fails.
class AsyncSslListener::PendingAccept final : public SslSocketState::Observer {
public:
    PendingAccept(AsyncSslListener& listener, const SocketAddress& peer, std::shared_ptr<AsyncSocket> rawSocket)
        : listener_(listener), peer_(peer),
          state_(std::make_shared<SslSocketState>(std::move(rawSocket), listener.serverContext_.get()))
    {
        // The state keeps this address, so a record must never move in memory; std::list
        // guarantees that, also when a record is spliced into another list.
        state_->setObserver(this);
    }

    ~PendingAccept()
    {
        // Empty after takeConnection, when the new socket is the observer and must not be
        // detached.
        if (state_)
            state_->setObserver(nullptr);
    }

    const SocketAddress& peer() const { return peer_; }
    bool isEstablished() const { return established_; }

    void start()
    {
        state_->startSocketReceive();
        onSslProgress();
    }

    std::shared_ptr<AsyncSocket> takeConnection()
    {
        // The new socket installs itself as observer in place of this record, and the state with
        // its finished handshake lives on in it.
        auto socket = std::make_shared<AsyncSslSocket>(listener_.reactor_, state_);
        state_.reset();
        return socket;
    }

    /// May destroy this record and its listener.
    void onSslProgress() override
    {
        if (established_)
            return;

        ERR_clear_error();
        const int result = SSL_accept(state_->ssl());
        if (result > 0) {
            // Set before the call, which searches for established records. That call may erase
            // this one, so nothing may follow it.
            established_ = true;
            listener_.completeUserAccept();
        } else if (!isSslRetry(SSL_get_error(state_->ssl(), result)) || state_->rawError() != 0) {
            ERR_clear_error();
            fail();
        }
    }

    void onRawSocketError(int, bool) override { fail(); }

private:
    void fail()
    {
        // Detached first, so that no further event can retire a record that has already left
        // handshakeList_.
        state_->setObserver(nullptr);
        listener_.retire(*this);
    }

    AsyncSslListener& listener_;
    const SocketAddress peer_;
    std::shared_ptr<SslSocketState> state_;
    bool established_ = false;
};

AsyncSslListener::AsyncSslListener(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncListener> baseListener,
                                   std::shared_ptr<SSL_CTX> serverContext)
    : reactor_(std::move(reactor)), baseListener_(std::move(baseListener)), serverContext_(std::move(serverContext))
{}

// Defaulted here because destroying the lists needs the complete PendingAccept.
AsyncSslListener::~AsyncSslListener() = default;

void AsyncSslListener::bind(const SocketAddress& local)
{
    baseListener_->bind(local);
}

void AsyncSslListener::listen(int backlog)
{
    baseListener_->listen(backlog);
}

int AsyncSslListener::setSockOpt(int level, int option, const void* value, int length)
{
    return baseListener_->setSockOpt(level, option, value, length);
}

int AsyncSslListener::getSockOpt(int level, int option, void* value, int length)
{
    return baseListener_->getSockOpt(level, option, value, length);
}

void AsyncSslListener::accept(AcceptCallback done)
{
    if (userCallback_)
        throw std::logic_error("Async accept already in progress");
    if (!done)
        throw std::logic_error("Async accept requires a valid callback");

    CORVA_LOG(logger, Debug, "Starting user accept");
    startSocketAccept();
    // A connection that is already established causes no further event, so the waiting callback
    // has to be checked against the list once. Posting this keeps that check out of the caller's
    // own call.
    reactor_->post(token_, [this] { completeUserAccept(); });
    // Stored last: if starting the base accept throws, no accept is left pending to block the next
    // one.
    userCallback_ = done;
}

void AsyncSslListener::startSocketAccept()
{
    if (socketAcceptInProgress_ || handshakeList_.size() >= kMaxPendingAccepts) {
        CORVA_LOG(logger, Debug, "Socket accept in progress or max pending (%s, %u)", socketAcceptInProgress_,
                  handshakeList_.size());
        return;
    }
    CORVA_LOG(logger, Debug, "Starting socket accept");
    baseListener_->accept(makeDelegate<&AsyncSslListener::onBaseAccept>(this));
    socketAcceptInProgress_ = true;
}

void AsyncSslListener::onBaseAccept(const SocketAddress& peer, std::shared_ptr<AsyncSocket> rawSocket, int error)
{
    socketAcceptInProgress_ = false;
    if (error != 0) {
        CORVA_LOG(logger, Debug, "Socket accept failed: %s", error);
        // No new base accept is started here; the user's next accept does that. Without a waiting
        // user the error is dropped.
        failUserAccept(error);
        return;
    }

    // Setting up the TLS state may throw. That costs this one connection, and accepting goes on
    // with the user still waiting.
    try {
        handshakeList_.emplace_back(*this, peer, std::move(rawSocket));
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Warning, "Dropping connection from %s: %s", peer, exception.what());
        startSocketAccept();
        return;
    }

    CORVA_LOG(logger, Debug, "Socket accept got connection from %s, starting handshake", peer);
    // The handshake may finish or fail at once, and a user callback run from there may destroy
    // this listener.
    const LivenessGuard guard = token_.guard();
    handshakeList_.back().start();
    if (!guard.expired())
        startSocketAccept();
}

void AsyncSslListener::retire(const PendingAccept& record)
{
    const auto position =
        std::ranges::find_if(handshakeList_, [&](const PendingAccept& candidate) { return &candidate == &record; });
    // Splicing relinks the node without moving the record, so the caller's reference stays valid
    // until releaseFinished. If several records fail in one turn, the first posted call clears
    // them all and the others find an empty list.
    finishedList_.splice(finishedList_.end(), handshakeList_, position);
    reactor_->post(token_, [this] { releaseFinished(); });

    // If the list was full, nothing else would start accepting again for a user who is already waiting.
    if (userCallback_)
        startSocketAccept();
}

void AsyncSslListener::releaseFinished()
{
    finishedList_.clear();
}

void AsyncSslListener::completeUserAccept()
{
    if (!userCallback_) {
        CORVA_LOG(logger, Debug, "No user accept waiting");
        return;
    }
    // Searches from the oldest, but an unfinished handshake does not hold up the ones behind it:
    // with A still in its handshake and B established, the user gets B.
    const auto record = std::ranges::find_if(handshakeList_, &PendingAccept::isEstablished);
    if (record == handshakeList_.end()) {
        CORVA_LOG(logger, Debug, "No established connections to satisfy user accept");
        return;
    }

    // A copy, since the record is erased before the callback runs.
    const SocketAddress peer = record->peer();
    CORVA_LOG(logger, Debug, "Completing user accept with established connection from %s", peer);
    std::shared_ptr<AsyncSocket> socket = record->takeConnection();
    handshakeList_.erase(record);
    // Last, because the user may accept again or drop the listener.
    std::exchange(userCallback_, {})(peer, std::move(socket), 0);
}

void AsyncSslListener::failUserAccept(int error)
{
    // The callback is taken out before it runs, so it may call accept again.
    if (const AcceptCallback done = std::exchange(userCallback_, {}))
        done(SocketAddress(), nullptr, error);
}

} // namespace tervane
