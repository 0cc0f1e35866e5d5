#include "tvcore/p2p/ice/host_candidate_session.h"

#include "tvcore/core/log.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/net/socket_options.h"

namespace tervane::ice {

namespace {

const Logger logger = getLogger("icesession");

/// The peer may send a stream's whole window, 768 KiB, while the loop is busy. What does not fit is lost, which SCTP
/// takes for congestion, and Windows gives a socket only 8 or 64 KiB by itself.
constexpr int kSocketBufferSize = 2 * 1024 * 1024;

} // namespace

NetSession::HostCandidateSession::HostCandidateSession(std::weak_ptr<NetSession> session, CandidatePtr candidate,
                                                       std::shared_ptr<AsyncSocket> socket)
    : session_(std::move(session)), candidate_(std::move(candidate)), socket_(std::move(socket))
{
    // Nothing discovers the path's MTU, so a packet that is too big must be split rather than lost.
    allowFragmentation(*socket_);
    setReceiveBufferSize(*socket_, kSocketBufferSize);
    socket_->holdReference(buffer_);
    receive();
}

NetSession::HostCandidateSession::~HostCandidateSession()
{
    cancelAndRelease(socket_);
}

void NetSession::HostCandidateSession::receive()
{
    socket_->receiveFrom(MutableBuffer(*buffer_), makeDelegate<&HostCandidateSession::onReceive>(this));
}

void NetSession::HostCandidateSession::onReceive(const SocketAddress& source, std::size_t bytes, int error)
{
    // The session owns this object, so holding it keeps both alive through whatever the datagram sets off.
    const auto session = session_.lock();
    if (!session)
        return;

    if (error != 0 && !isRecoverableSocketError(error)) {
        CORVA_LOG(logger, Error, "Unrecoverable receive error: %u, %d", bytes, error);
        return;
    }

    if (error != 0) {
        CORVA_LOG(logger, Info, "Recoverable receive error: %u, %d", bytes, error);
    } else if (bytes == 0) {
        CORVA_LOG(logger, Error, "receiveFrom returned 0 bytes but no error!");
    } else {
        try {
            session->onDatagram(socket_, source, {buffer_->data(), bytes});
        } catch (...) {
            // A handler that throws must not leave the socket deaf.
            receive();
            throw;
        }
    }
    receive();
}

} // namespace tervane::ice
