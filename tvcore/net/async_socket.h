#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/delegate.h"
#include "tvcore/net/socket_address.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace tervane {

/// One stream or datagram socket, whatever carries it: TCP, UDP, TLS, a WebSocket or SCTP. It is always held through
/// a shared pointer and used on the event-loop thread, or with the loop's lock held.
///
/// Every implementation keeps this contract:
/// - A completion runs on the event loop, under its lock, and never inside the call that started the operation. It may
///   start further operations, cancel the socket or drop the last reference to it.
/// - A completion is delivered at most once, and not at all after cancel() or after the socket is destroyed.
/// - The caller keeps at most one send and one receive outstanding.
/// - An operation that cannot start throws. Whatever happens later arrives in the completion, as an error number that
///   is 0 for success.
/// - The list of buffers is copied, the bytes are not. They must stay valid until the operation completes; an owner
///   that leaves earlier gives them to holdReference() and cancels.
class AsyncSocket {
public:
    using ConnectCallback = Delegate<void(bool ok)>;
    using SendCallback = Delegate<void(std::size_t bytes, int error)>;
    using ReceiveCallback = Delegate<void(std::size_t bytes, int error, bool endOfStream)>;
    using ReceiveFromCallback = Delegate<void(const SocketAddress& sender, std::size_t bytes, int error)>;

    virtual ~AsyncSocket() = default;

    virtual void bind(const SocketAddress& local) = 0;
    virtual void connect(const SocketAddress& remote, ConnectCallback done) = 0;

    /// Completes once every byte is handed to the transport, or earlier with an error.
    virtual void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) = 0;

    /// Datagram sockets only. Sends one datagram inside the call and keeps no pointer; a failure is dropped.
    virtual void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) = 0;

    /// Completes when some bytes have arrived or, with readAll, when every buffer is full. An error or the end of the
    /// stream completes it early and may come with bytes. A datagram socket takes one datagram, cut to the buffers.
    virtual void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) = 0;

    /// Datagram sockets only. On an error the sender is the invalid address.
    virtual void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) = 0;

    /// Level and option are the platform's numbers; see also socket_options.h.
    virtual int setSockOpt(int level, int option, const void* value, int length) = 0;
    /// Returns the length of the option's value.
    virtual int getSockOpt(int level, int option, void* value, int length) = 0;

    /// These give the invalid address when there is none.
    virtual SocketAddress localAddress() = 0;
    virtual SocketAddress peerAddress() = 0;
    /// The far end of the transport that really carries the bytes.
    virtual SocketAddress transportPeerAddress() = 0;

    /// Abandons every operation started so far. The socket stays open and usable.
    virtual void cancel() = 0;

    /// Keeps the object alive as long as the socket, and beyond that while the system may still use the buffers of an
    /// operation, cancelled or not.
    virtual void holdReference(const std::shared_ptr<void>& object) = 0;
};

/// A listening socket. Its completions keep the contract of AsyncSocket.
class AsyncListener {
public:
    /// On an error the peer is the invalid address and the socket is null.
    using AcceptCallback = Delegate<void(const SocketAddress& peer, std::shared_ptr<AsyncSocket> socket, int error)>;

    virtual ~AsyncListener() = default;

    virtual void bind(const SocketAddress& local) = 0;
    virtual void listen(int backlog) = 0;
    virtual void accept(AcceptCallback done) = 0;
    virtual int setSockOpt(int level, int option, const void* value, int length) = 0;
    virtual int getSockOpt(int level, int option, void* value, int length) = 0;
};

/// Makes sockets and listeners, so that their users name no transport. The arguments are those of socket_constants.h.
class AsyncSocketFactory {
public:
    virtual ~AsyncSocketFactory() = default;

    virtual std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) = 0;
    virtual std::shared_ptr<AsyncListener> createListener(int family, int type, int protocol) = 0;
};

/// How an owner lets go of a socket. Dropping it alone would leave it open until its pending operations end.
template <class Socket>
void cancelAndRelease(std::shared_ptr<Socket>& holder)
{
    if (const auto socket = std::exchange(holder, nullptr))
        socket->cancel();
}

} // namespace tervane
