#pragma once

#include "tvcore/net/asio_support.h"
#include "tvcore/net/async_socket.h"

#include <memory>
#include <vector>

namespace tervane {

/// What the plain TCP and UDP sockets have in common. Made by AsioSocketFactory.
///
/// The system may finish an operation after its socket was cancelled or destroyed. Everything that an operation
/// touches therefore lives in a state that the operation shares. Cancelling swaps in a new state, and a completion is
/// delivered only while its state still has an owner.
template <typename Native>
class AsioSocket : public AsyncSocket {
public:
    /// The native socket is open.
    AsioSocket(std::shared_ptr<AsioReactor> reactor, std::shared_ptr<Native> native);
    /// Cancels nothing: the native socket closes when its pending operations have ended.
    ~AsioSocket() override;

    void bind(const SocketAddress& local) override;
    void connect(const SocketAddress& remote, ConnectCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;
    SocketAddress localAddress() override;
    SocketAddress peerAddress() override;
    SocketAddress transportPeerAddress() override;
    void cancel() override;
    void holdReference(const std::shared_ptr<void>& object) override;

protected:
    using Endpoint = typename Native::endpoint_type;

    struct SocketState {
        bool hasOwner = true;
        std::shared_ptr<Native> native;
        detail::BufferList<boost::asio::const_buffer> sendList;
        detail::BufferList<boost::asio::mutable_buffer> receiveList;
        Endpoint sender;
        /// Takes the part of a datagram that does not fit the caller's buffers.
        std::unique_ptr<std::uint8_t[]> overflow;
        std::vector<std::shared_ptr<void>> heldReferences;
        /// The held references move on at each cancel; through this chain every earlier operation keeps them alive.
        std::shared_ptr<SocketState> next;
    };

    Native& native() { return *state_->native; }
    SocketState& state() { return *state_; }

    template <typename Step>
    auto handler(Step step)
    {
        return detail::whileOwned(*reactor_, state_, std::move(step));
    }

private:
    std::shared_ptr<AsioReactor> reactor_;
    std::shared_ptr<SocketState> state_;
};

extern template class AsioSocket<detail::NativeTcpSocket>;
extern template class AsioSocket<detail::NativeUdpSocket>;

/// A TCP socket, made to connect or by a listener. It sends each write at once, however small.
///
/// Long transfers go step by step here and not through Asio's composed operations, which would survive a cancel that
/// falls between two steps and go on using the caller's buffers.
class AsioStreamSocket final : public AsioSocket<detail::NativeTcpSocket> {
public:
    AsioStreamSocket(std::shared_ptr<AsioReactor> reactor, std::shared_ptr<detail::NativeTcpSocket> socket);

    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;

private:
    void sendRest(std::size_t bytesDone, SendCallback done);
    void receiveRest(std::size_t bytesDone, bool readAll, ReceiveCallback done);
};

/// A UDP socket.
class AsioDatagramSocket final : public AsioSocket<detail::NativeUdpSocket> {
public:
    AsioDatagramSocket(std::shared_ptr<AsioReactor> reactor, std::shared_ptr<detail::NativeUdpSocket> socket);

    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;

private:
    void prepareReceive(const BufferVector<MutableBuffer>& buffers);

    /// Apart from the state's list, which a pending send may be using.
    detail::BufferList<boost::asio::const_buffer> sendToList_;
};

} // namespace tervane
