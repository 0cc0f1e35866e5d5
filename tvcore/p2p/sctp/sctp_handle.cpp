#include "tvcore/p2p/sctp/sctp_handle.h"

#include "tvcore/net/socket_api.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/p2p/peer_to_peer_link.h"
#include "tvcore/p2p/sctp/sctp_platform.h"
#include "tvcore/p2p/sctp/sctp_stack.h"

#include <cerrno>
#include <stdexcept>

#include <usrsctp.h>

namespace tervane {

namespace {

struct socket* openSocket(const Reactor& reactor)
{
    const SctpStack::Lock lock(reactor);
    struct socket* socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (const int error = errno; !socket)
        throw SocketError(error, "Failed to open usrsctp socket");
    return socket;
}

/// Both ends of an association go by the address of the link that carries it.
sockaddr_conn makeAddress(SctpLinkAddress link, std::uint16_t port)
{
    sockaddr_conn address{};
    address.sconn_family = AF_CONN;
    address.sconn_port = htons(port);
    address.sconn_addr = SctpStack::toPointer(link);
    return address;
}

sockaddr* generic(sockaddr_conn& address)
{
    return reinterpret_cast<sockaddr*>(&address);
}

} // namespace

bool SctpHandle::Result::mustWait() const
{
    // The library reports through errno on Windows too, where the first two differ.
    return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

template <typename Function, typename... Args>
SctpHandle::Result SctpHandle::call(Function function, Args... args)
{
    if (!socket_)
        return {-1, kErrorLinkDown};
    const SctpStack::Lock lock(*reactor_);
    const std::int64_t value = function(socket_, args...);
    return {value, value < 0 ? errno : 0};
}

SctpHandle::SctpHandle(std::shared_ptr<Reactor> reactor, SctpLinkAddress link)
    : SctpHandle(reactor, link, openSocket(*reactor))
{
    limitPacketSize();
}

SctpHandle::SctpHandle(std::shared_ptr<Reactor> reactor, SctpLinkAddress link, struct socket* socket)
    : reactor_(std::move(reactor)), link_(link), socket_(socket)
{
    call(usrsctp_set_non_blocking, 1);
    call(usrsctp_set_upcall, onUpcall, this);
}

SctpHandle::~SctpHandle()
{
    close();
}

void SctpHandle::close()
{
    if (!socket_)
        return;
    // The association outlives its socket while it shuts down, and must not reach this object then.
    const SctpStack::Lock lock(*reactor_);
    usrsctp_set_upcall(socket_, nullptr, nullptr);
    usrsctp_close(socket_);
    socket_ = nullptr;
}

void SctpHandle::limitPacketSize()
{
    const std::uint32_t limit = sctpPacketSizeLimit();
    if (limit == 0)
        return;

    // This holds for the socket's future associations. The library adds the common header to what it is given.
    sctp_paddrparams path{};
    path.spp_flags = SPP_PMTUD_DISABLE;
    path.spp_pathmtu = limit - sizeof(sctp_common_header);
    setOption(IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &path, sizeof(path));
}

void SctpHandle::checkAddress(const SocketAddress& address)
{
    if (address.family() != kFamilyPortOnly)
        throw std::invalid_argument("Unsupported address type");
}

void SctpHandle::requireOpen(const char* operation) const
{
    if (!socket_)
        throw SocketError(kErrorLinkDown, std::string(operation) + ": Link down");
}

void SctpHandle::onUpcall(struct socket* socket, void* handle, int) noexcept
{
    auto* self = static_cast<SctpHandle*>(handle);
    try {
        if (self && self->socket_ == socket)
            self->requestService();
    } catch (...) {
        // Nothing may unwind through the library. Its next upcall tries again.
        self->serviceQueued_ = false;
    }
}

void SctpHandle::requestService()
{
    if (serviceQueued_.exchange(true))
        return;
    reactor_->post(token_, [this] {
        serviceQueued_ = false;
        serviceRoutine_();
    });
}

void SctpHandle::bind(const SocketAddress& local)
{
    checkAddress(local);
    requireOpen("bind");
    sockaddr_conn address = makeAddress(link_, local.port());
    if (const Result result = call(usrsctp_bind, generic(address), sizeof(address)); result.value < 0)
        throw SocketBindError(result.error, local);
}

void SctpHandle::listen(int backlog)
{
    requireOpen("listen");
    if (const Result result = call(usrsctp_listen, backlog); result.value < 0)
        throw SocketError(result.error, "Failed to listen for incoming connections");
}

int SctpHandle::setOption(int level, int option, const void* value, int length)
{
    requireOpen("setSockOpt");
    const Result result = call(usrsctp_setsockopt, level, option, value, length);
    if (result.value < 0)
        throw SocketError(result.error, "Failed to set socket option");
    return static_cast<int>(result.value);
}

int SctpHandle::getOption(int level, int option, void* value, int length)
{
    requireOpen("getSockOpt");
    auto size = static_cast<socklen_t>(length);
    if (const Result result = call(usrsctp_getsockopt, level, option, value, &size); result.value < 0)
        throw SocketError(result.error, "Failed to get socket option");
    return static_cast<int>(size);
}

SctpHandle::Result SctpHandle::connect(std::uint16_t port)
{
    sockaddr_conn address = makeAddress(link_, port);
    return call(usrsctp_connect, generic(address), sizeof(address));
}

std::optional<bool> SctpHandle::connectOutcome()
{
    int error = 0;
    socklen_t errorSize = sizeof(error);
    call(usrsctp_getsockopt, SOL_SOCKET, SO_ERROR, &error, &errorSize);

    // Without an association there is no status, and nothing left to wait for.
    sctp_status status{};
    socklen_t statusSize = sizeof(status);
    if (error != 0 || call(usrsctp_getsockopt, IPPROTO_SCTP, SCTP_STATUS, &status, &statusSize).value < 0)
        return false;

    if (status.sstat_state == SCTP_COOKIE_WAIT || status.sstat_state == SCTP_COOKIE_ECHOED)
        return std::nullopt;
    // An association that the peer is already shutting down was established, and may hold data.
    return status.sstat_state != SCTP_CLOSED;
}

SctpHandle::Accepted SctpHandle::accept()
{
    sockaddr_conn address{};
    socklen_t size = sizeof(address);
    struct socket* association = nullptr;

    Accepted accepted;
    accepted.result = call([&](struct socket* listener) {
        association = usrsctp_accept(listener, generic(address), &size);
        return association ? 0 : -1;
    });
    if (association) {
        accepted.handle.reset(new SctpHandle(reactor_, link_, association));
        accepted.peer = SocketAddress(generic(address), sizeof(address));
        accepted.peerPort = ntohs(address.sconn_port);
    }
    return accepted;
}

SctpHandle::Result SctpHandle::send(ConstBuffer bytes)
{
    return call(usrsctp_sendv, bytes.data, bytes.size, nullptr, 0, nullptr, 0, SCTP_SENDV_NOINFO, 0);
}

SctpHandle::Result SctpHandle::receive(MutableBuffer buffer)
{
    // The library writes to these even when it has no information to give.
    socklen_t infoSize = 0;
    unsigned infoType = SCTP_RECVV_NOINFO;
    int flags = 0;
    return call(usrsctp_recvv, buffer.data, buffer.size, nullptr, nullptr, nullptr, &infoSize, &infoType, &flags);
}

} // namespace tervane
