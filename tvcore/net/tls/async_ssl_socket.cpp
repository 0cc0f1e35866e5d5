/*
 * Runs each request against OpenSSL until it completes or has to wait. connect and startHandshake
 * lead to continueHandshake, send to trySend and receive to tryReceive; the latter two work
 * through a pending request that calls back into processSend or processReceive for the actual SSL
 * calls. onSslProgress tries all three again whenever the state reports movement. Failures are
 * remembered separately for sending and receiving, so one direction can still work after the other
 * has failed. User callbacks run last in each step, as they may destroy the socket.
 */
#include "tvcore/net/tls/async_ssl_socket.h"

#include "tvcore/core/log.h"
#include "tvcore/net/tls/ssl_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("sslsocket");

} // namespace

AsyncSslSocket::AsyncSslSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocket> rawSocket,
                               SSL_CTX* context)
    : reactor_(std::move(reactor))
{
    const std::lock_guard lock(*reactor_);
    attach(std::make_shared<SslSocketState>(std::move(rawSocket), context));
}

AsyncSslSocket::AsyncSslSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<SslSocketState> state)
    : reactor_(std::move(reactor))
{
    const std::lock_guard lock(*reactor_);
    attach(std::move(state));
}

AsyncSslSocket::~AsyncSslSocket()
{
    const std::lock_guard lock(*reactor_);
    // Moved into a local declared after the lock, the token ends while the lock is still held. As
    // a member it would last until after the lock is released, and posted work could still pass
    // for live.
    const LivenessToken ended = std::move(token_);
    state_->shutdown();
    state_.reset();
}

void AsyncSslSocket::attach(std::shared_ptr<SslSocketState> state)
{
    state_ = std::move(state);
    // For an accepted connection this takes over from the listener's record, which observed the
    // state during the handshake.
    state_->setObserver(this);
    // The pending requests walk through the caller's buffers and call these for each piece, so
    // they must be set before the first send or receive.
    pendingSend_.transfer = makeDelegate<&AsyncSslSocket::processSend>(this);
    pendingReceive_.transfer = makeDelegate<&AsyncSslSocket::processReceive>(this);
}

void AsyncSslSocket::bind(const SocketAddress& local)
{
    state_->rawSocket()->bind(local);
}

// TLS here runs over a stream with one peer, so calls that name a destination or report a source
// have no meaning.
void AsyncSslSocket::sendTo(const SocketAddress&, const BufferVector<ConstBuffer>&)
{
    throw std::logic_error("sendTo not supported by SSL sockets");
}

void AsyncSslSocket::receiveFrom(const BufferVector<MutableBuffer>&, ReceiveFromCallback)
{
    throw std::logic_error("receiveFrom not supported by SSL sockets");
}

int AsyncSslSocket::setSockOpt(int level, int option, const void* value, int length)
{
    return state_->rawSocket()->setSockOpt(level, option, value, length);
}

int AsyncSslSocket::getSockOpt(int level, int option, void* value, int length)
{
    return state_->rawSocket()->getSockOpt(level, option, value, length);
}

SocketAddress AsyncSslSocket::localAddress()
{
    return state_->rawSocket()->localAddress();
}

SocketAddress AsyncSslSocket::peerAddress()
{
    return state_->rawSocket()->peerAddress();
}

SocketAddress AsyncSslSocket::transportPeerAddress()
{
    return state_->rawSocket()->transportPeerAddress();
}

void AsyncSslSocket::holdReference(const std::shared_ptr<void>& object)
{
    state_->rawSocket()->holdReference(object);
}

void AsyncSslSocket::setPeerHostName(const std::string& hostName)
{
    state_->setPeerHostName(hostName);
}

// Drops the requests without calling their callbacks. Tasks already posted for them find nothing
// active and return. An interrupted handshake stops too, because continueHandshake runs only while
// a connect callback is set.
void AsyncSslSocket::cancel()
{
    const std::lock_guard lock(*reactor_);
    connectCallback_ = {};

    // The next write would put out the rest of the abandoned bytes and claim success for its own.
    if (writeAwaitsRetry_ && sendFailure_ == 0)
        sendFailure_ = SSL_ERROR_SSL;
    pendingSend_.clear();
    sendCallback_ = {};

    pendingReceive_.clear();
    receiveCallback_ = {};
}

// connect and startHandshake share one callback slot, so either of them blocks the other.
void AsyncSslSocket::checkNoConnectPending() const
{
    if (connectCallback_)
        throw std::logic_error("Connect already in progress");
}

void AsyncSslSocket::connect(const SocketAddress& remote, ConnectCallback done)
{
    checkNoConnectPending();
    state_->rawSocket()->connect(remote, makeDelegate<&AsyncSslSocket::onBaseConnect>(this));
    // Stored after the raw connect has been started, so an exception from it leaves no connect
    // pending.
    connectCallback_ = done;
}

void AsyncSslSocket::onBaseConnect(bool ok)
{
    if (!ok) {
        completeConnect(false);
        return;
    }
    state_->updateName();
    CORVA_LOG(logger, Debug, "[%s] Base connect complete", name());
    // The handshake needs the peer's answers, so raw reading must be running by then.
    state_->startSocketReceive();
    continueHandshake();
}

void AsyncSslSocket::startHandshake(ConnectCallback done)
{
    checkNoConnectPending();
    // Posted, so that the handshake's first step and a possible callback do not run inside the
    // caller's own call.
    reactor_->post(token_, [this] { continueHandshake(); });
    connectCallback_ = done;
    state_->startSocketReceive();
}

// Called on every progress event, also long after the handshake; the connect callback marks
// whether one is still under way.
void AsyncSslSocket::continueHandshake()
{
    if (!connectCallback_)
        return;

    // SSL_get_error also looks at the thread's error queue, where an entry left by some earlier
    // call would make a plain retry look like a failure.
    ERR_clear_error();
    const int result = SSL_connect(state_->ssl());
    if (result > 0) {
        CORVA_LOG(logger, Debug, "[%s] SSL connect handshake complete", name());
        completeConnect(true);
        return;
    }

    const int errorClass = SSL_get_error(state_->ssl(), result);
    // The class has been read by now, so the queue can be emptied for the log text.
    if (!isSslRetry(errorClass)) {
        const SslError reason = takeSslError();
        CORVA_LOG(logger, Info, "[%s] SSL connect failed: %s", name(), reason);
        completeConnect(false);
    } else if (state_->rawError() != 0) {
        completeConnect(false);
    } else {
        CORVA_LOG(logger, Debug, "[%s] SSL connect handshake not yet done (%d)", name(), errorClass);
    }
}

void AsyncSslSocket::completeConnect(bool ok)
{
    // Taken out before the call: the callback may start another connect or destroy the socket, and
    // a second completion finds nothing to call.
    if (const ConnectCallback done = std::exchange(connectCallback_, {}))
        done(ok);
}

void AsyncSslSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    const std::lock_guard lock(*reactor_);
    pendingSend_.start(buffers);
    sendCallback_ = done;
    reactor_->post(token_, [this] { trySend(); });
}

void AsyncSslSocket::trySend()
{
    if (!pendingSend_.isActive())
        return;

    // Asked once before the write, so that a broken connection is not written to, and again after
    // it, because writing can itself bring up an output error. The raw socket's error goes before
    // the remembered one.
    const auto failure = [this] { return state_->outputError() != 0 ? state_->outputError() : sendFailure_; };
    const bool finished = failure() == 0 && pendingSend_.perform();
    // A failed send reports 0 bytes even if OpenSSL has taken some of them.
    if (failure() != 0)
        completeSend(0, failure());
    else if (finished)
        completeSend(pendingSend_.bytesDone, pendingSend_.error);
}

void AsyncSslSocket::completeSend(std::size_t bytes, int error)
{
    // Makes the failure permanent: after a send that ended with SSL_ERROR_SSL, the next one
    // completes with 0 bytes and the same error without reaching SSL_write_ex. Storing 0 on
    // success erases nothing, as that path is reached only while no failure is set.
    sendFailure_ = error;
    pendingSend_.clear();
    if (const SendCallback done = std::exchange(sendCallback_, {}))
        done(bytes, error);
}

// Gives the bytes taken, or -1 with either wouldBlock set or error filled in, never both.
std::int64_t AsyncSslSocket::processSend(const void* data, std::size_t size, bool& wouldBlock, int& error)
{
    CORVA_LOG(logger, Debug, "[%s] Writing %u bytes to SSL", name(), size);
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(state_->ssl(), data, size, &written);
    if (result > 0) {
        CORVA_LOG(logger, Debug, "[%s] Wrote %u bytes to SSL", name(), written);
        writeAwaitsRetry_ = false;
        return static_cast<std::int64_t>(written);
    }

    error = transferError(SSL_get_error(state_->ssl(), result));
    // Zero from transferError means wait, so the request stays active and the next progress event
    // offers the same bytes again.
    wouldBlock = error == 0;
    writeAwaitsRetry_ = wouldBlock;
    const SslError reason = takeSslError();
    CORVA_LOG(logger, Debug, "[%s] SSL_write failed: %d (%s/%d/%s)", name(), result, wouldBlock, error, reason);
    return -1;
}

void AsyncSslSocket::receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    const std::lock_guard lock(*reactor_);
    pendingReceive_.start(buffers, readAll);
    receiveCallback_ = done;
    reactor_->post(token_, [this] { tryReceive(); });
}

void AsyncSslSocket::tryReceive()
{
    // A false result from perform leaves the request active, to be tried again on the next
    // progress event.
    if (!pendingReceive_.isActive() || !pendingReceive_.perform())
        return;

    // A reader that is content with some bytes gets them alone, and meets the end or the error at its next receive.
    if (pendingReceive_.bytesDone != 0 && !pendingReceive_.readAll)
        completeReceive(pendingReceive_.bytesDone, 0, false);
    else
        completeReceive(pendingReceive_.bytesDone, pendingReceive_.error, pendingReceive_.endOfStream);
}

void AsyncSslSocket::completeReceive(std::size_t bytes, int error, bool endOfStream)
{
    // The request and its callback are both cleared before the call, so the callback may start the
    // next receive.
    pendingReceive_.clear();
    std::exchange(receiveCallback_, {})(bytes, error, endOfStream);
}

std::int64_t AsyncSslSocket::processReceive(void* data, std::size_t size, bool& wouldBlock, int& error)
{
    // After a failure OpenSSL is not asked again; each later receive gets the same error.
    if (receiveFailure_ != 0) {
        error = receiveFailure_;
        return -1;
    }

    CORVA_LOG(logger, Debug, "[%s] Trying to read %u bytes from SSL", name(), size);
    // A download comes through here for every KiB, and clearing even an empty queue costs a tenth of its time.
    if (ERR_peek_error() != 0)
        ERR_clear_error();
    std::size_t count = 0;
    const int result = SSL_read_ex(state_->ssl(), data, size, &count);
    if (result > 0) {
        CORVA_LOG(logger, Debug, "[%s] Read %u bytes from SSL", name(), count);
        return static_cast<std::int64_t>(count);
    }

    const int errorClass = SSL_get_error(state_->ssl(), result);
    // The peer has closed its TLS side properly. Zero stands for the end of the stream, and no
    // failure is recorded.
    if (errorClass == SSL_ERROR_ZERO_RETURN)
        return 0;

    error = transferError(errorClass);
    wouldBlock = error == 0;
    // Stays 0 when the read merely has to wait, so a retry is not mistaken for a failure.
    receiveFailure_ = error;
    const SslError reason = takeSslError();
    CORVA_LOG(logger, Debug, "[%s] SSL_read failed: %d (%s/%d/%s)", name(), result, wouldBlock, error, reason);
    return -1;
}

/// What to report for a read or write that OpenSSL could not finish; 0 if it is worth waiting for.
int AsyncSslSocket::transferError(int errorClass) const
{
    // More ciphertext is needed. While the raw input is alive its error is 0 and the caller waits;
    // once it has failed, that error is the answer.
    if (errorClass == SSL_ERROR_WANT_READ)
        return state_->inputError();
    // Output that cannot leave yet is worth waiting for, and trySend looks for output errors by
    // itself. Other classes, such as SSL_ERROR_SSL, are reported as they are.
    return errorClass == SSL_ERROR_WANT_WRITE ? 0 : errorClass;
}

void AsyncSslSocket::onSslProgress()
{
    // Each step may end in a callback that destroys the socket, so the guard is asked before
    // members are touched again.
    const LivenessGuard guard = token_.guard();
    try {
        continueHandshake();
        if (!guard.expired())
            trySend();
        if (!guard.expired())
            tryReceive();
    } catch (...) {
        // No more progress may come, so one callback's exception must not cost the other requests their turn.
        if (!guard.expired())
            reactor_->post(guard, [this] { onSslProgress(); });
        throw;
    }
}

void AsyncSslSocket::onRawSocketError(int error, bool endOfStream)
{
    CORVA_LOG(logger, Debug, "[%s] Raw socket error %d/%d", name(), error, endOfStream);
    // Recorded before onSslProgress, whose trySend then fails the waiting send with this error
    // instead of writing more. An earlier failure is kept.
    if (pendingSend_.isActive() && sendFailure_ == 0)
        sendFailure_ = error;
    // The handshake and a receive first use up what is buffered, and only then find the error in the engine.
    onSslProgress();
}

} // namespace tervane
