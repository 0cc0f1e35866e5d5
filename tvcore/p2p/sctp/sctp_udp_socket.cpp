/*
 * Carries out connect, send and receive for one SCTP association. The public calls record a
 * request and ask the handle for service; service() then tries the three in a fixed order and
 * leaves unfinished ones for its next run. Data moves from the pending calls through transferOut
 * and transferIn to the handle. Each step settles its own state before its callback, which may
 * start another operation or destroy the socket.
 */
#include "tvcore/p2p/sctp/sctp_udp_socket.h"

#include "tvcore/core/buffers/hex_dump.h"
#include "tvcore/core/log.h"
#include "tvcore/p2p/peer_to_peer_link.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("sctpudpsocket");

/// The library takes a message whole or not at all, and refuses one that is bigger than its send buffer.
constexpr std::size_t kMaxMessageSize = 64 * 1024;
constexpr std::size_t kLoggedBytes = 16;

// Having to wait is not a failure, so it is reported through wouldBlock with an error of 0.
std::int64_t report(const SctpHandle::Result& result, bool& wouldBlock, int& error)
{
    wouldBlock = result.mustWait();
    error = wouldBlock ? 0 : result.error;
    return result.value;
}

} // namespace

SctpUdpSocket::SctpUdpSocket(std::shared_ptr<Reactor> reactor, SctpLinkAddress linkAddress,
                             std::shared_ptr<SctpUdpOutput> link)
    : link_(std::move(link)), handle_(std::make_unique<SctpHandle>(std::move(reactor), linkAddress))
{
    bindRoutines();
    CORVA_LOG(logger, Debug, "Created socket 0x%x, connData 0x%x", handle_->id(), handle_->linkAddress());
}

SctpUdpSocket::SctpUdpSocket(std::unique_ptr<SctpHandle> handle, const SocketAddress& peer,
                             std::shared_ptr<SctpUdpOutput> link)
    : link_(std::move(link)), handle_(std::move(handle)), peer_(peer), state_(State::Connected)
{
    bindRoutines();
    CORVA_LOG(logger, Debug, "Using existing socket 0x%x, connData 0x%x", handle_->id(), handle_->linkAddress());
}

SctpUdpSocket::~SctpUdpSocket()
{
    CORVA_LOG(logger, Debug, "Closing socket 0x%x, connData 0x%x", handle_->id(), handle_->linkAddress());
}

void SctpUdpSocket::bindRoutines()
{
    // The handle and both pending calls are bound to this object's address, which therefore has to
    // stay the same.
    handle_->setServiceRoutine(makeDelegate<&SctpUdpSocket::service>(this));
    send_.transfer = makeDelegate<&SctpUdpSocket::transferOut>(this);
    receive_.transfer = makeDelegate<&SctpUdpSocket::transferIn>(this);
}

void SctpUdpSocket::bind(const SocketAddress& local)
{
    handle_->bind(local);
    local_ = local;
}

void SctpUdpSocket::connect(const SocketAddress& remote, ConnectCallback done)
{
    if (state_ != State::Idle)
        throw std::logic_error("Unexpected connect call");
    // Throws on an unsuitable address while the socket is still idle and nothing has been
    // recorded.
    SctpHandle::checkAddress(remote);

    const SctpHandle::Result result = handle_->connect(remote.port());
    state_ = State::Connecting;
    peer_ = remote;
    connectCallback_ = done;
    // An outcome left from an earlier attempt would otherwise settle this one at once.
    connectOutcome_.reset();
    if (result.mustWait())
        return;

    // The matter is decided already, but the callback still waits for service(), so it never runs
    // inside connect().
    connectOutcome_ = result.value == 0;
    handle_->requestService();
    if (!handle_->isOpen())
        CORVA_LOG(logger, Notice, "Can't connect to %s, link down", remote);
    else if (result.value != 0)
        CORVA_LOG(logger, Notice, "Connection to %s failed: %d", remote, result.error);
}

void SctpUdpSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    send_.start(buffers);
    sendCallback_ = done;
    handle_->requestService();
}

void SctpUdpSocket::sendTo(const SocketAddress&, const BufferVector<ConstBuffer>&)
{
    throw std::logic_error("sendTo not supported for SCTP sockets");
}

void SctpUdpSocket::receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    receive_.start(buffers, readAll);
    receiveCallback_ = done;
    handle_->requestService();
}

void SctpUdpSocket::receiveFrom(const BufferVector<MutableBuffer>&, ReceiveFromCallback)
{
    throw std::logic_error("receiveFrom not supported for SCTP sockets");
}

int SctpUdpSocket::setSockOpt(int level, int option, const void* value, int length)
{
    return handle_->setOption(level, option, value, length);
}

int SctpUdpSocket::getSockOpt(int level, int option, void* value, int length)
{
    return handle_->getOption(level, option, value, length);
}

void SctpUdpSocket::cancel()
{
    // The callbacks stay stored but are not called, because each step first checks the state or
    // the pending call. An idle socket also reports no peer address.
    state_ = State::Idle;
    send_.clear();
    receive_.clear();
}

void SctpUdpSocket::onLinkDown()
{
    handle_->close();
    // The steps have to run once more to find the handle closed and finish what is pending.
    handle_->requestService();
}

void SctpUdpSocket::service()
{
    // Any callback may destroy the socket, so the guard is checked after each step, before a
    // member is touched again.
    const auto guard = token_.guard();
    try {
        for (const auto step :
             {&SctpUdpSocket::serveConnect, &SctpUdpSocket::serveSend, &SctpUdpSocket::serveReceive}) {
            (this->*step)();
            if (guard.expired())
                return;
        }
    } catch (...) {
        // A completion that throws must not cost the later steps their turn: the library may not signal again.
        if (!guard.expired())
            handle_->requestService();
        throw;
    }
}

void SctpUdpSocket::serveConnect()
{
    if (state_ != State::Connecting)
        return;
    // The test is whether an outcome is stored, not whether it is true: a stored false is a
    // failure already known and must not be asked of the handle again.
    const std::optional<bool> ok = connectOutcome_ ? connectOutcome_ : handle_->connectOutcome();
    if (!ok)
        return;
    // Set before the callback, so that after a failure the callback can call connect() again
    // without being refused.
    state_ = *ok ? State::Connected : State::Idle;
    connectCallback_(*ok);
}

void SctpUdpSocket::serveSend()
{
    // perform() moves data through transferOut. While it gives false the send stays active and is
    // tried at the next service.
    if (!send_.isActive() || !send_.perform())
        return;
    const std::size_t bytes = send_.bytesDone;
    const int error = send_.error;
    // The results are copied out first, and clearing comes before the callback, since clearing
    // afterwards would wipe out a send started inside it.
    send_.clear();
    sendCallback_(bytes, error);
}

void SctpUdpSocket::serveReceive()
{
    if (!receive_.isActive() || !receive_.perform())
        return;
    const std::size_t bytes = receive_.bytesDone;
    const int error = receive_.error;
    // A closed handle counts as the end of the stream, even if the transfer itself did not report
    // one.
    const bool endOfStream = receive_.endOfStream || !handle_->isOpen();
    receive_.clear();
    receiveCallback_(bytes, error, endOfStream);
}

std::int64_t SctpUdpSocket::transferOut(const void* data, std::size_t size, bool& wouldBlock, int& error)
{
    // Of 100,000 bytes, 65,536 are offered now and 34,464 are left for a later turn.
    const std::size_t offered = std::min(size, kMaxMessageSize);
    const SctpHandle::Result result = handle_->send({data, offered});
    CORVA_LOG(logger, Spam, "sendv(%u) returned %d (%d) - done/total = %u/%u\n%s", offered, result.value, result.error,
              send_.bytesDone, BufferVector<ConstBuffer>(send_.buffers).totalBytes(),
              HexDump(data, std::min(offered, kLoggedBytes)));

    // A short write makes the send wait, but this one was our choice and the library has room for more.
    if (result.value > 0 && offered < size)
        handle_->requestService();
    return report(result, wouldBlock, error);
}

std::int64_t SctpUdpSocket::transferIn(void* data, std::size_t size, bool& wouldBlock, int& error)
{
    const SctpHandle::Result result = handle_->receive({data, size});
    // The value may be negative on failure, so bytes are dumped only when some were received.
    CORVA_LOG(logger, Spam, "recvv(%u) returned %d (%d) - done/total = %u/%u\n%s", size, result.value, result.error,
              receive_.bytesDone, BufferVector<MutableBuffer>(receive_.buffers).totalBytes(),
              HexDump(data, result.value > 0 ? std::min<std::size_t>(result.value, kLoggedBytes) : 0));
    return report(result, wouldBlock, error);
}

} // namespace tervane
