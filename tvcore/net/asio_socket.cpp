#include "tvcore/net/asio_socket.h"

#include "tvcore/core/log.h"

#include <stdexcept>

namespace tervane {

using detail::ErrorCode;
using detail::errorNumber;

namespace {

const Logger logger = getLogger("asiosocket");

/// Asio hands the system no more buffers than this at once, and would cut a datagram short without a word.
constexpr std::size_t kMaxDatagramPieces = 64;
constexpr std::size_t kMaxDatagramSize = 65536;

void checkPieceCount(std::size_t count)
{
    if (count > kMaxDatagramPieces)
        throw std::invalid_argument("Too many buffers for one datagram");
}

} // namespace

template <typename Native>
AsioSocket<Native>::AsioSocket(std::shared_ptr<AsioReactor> reactor, std::shared_ptr<Native> native)
    : reactor_(std::move(reactor)), state_(std::make_shared<SocketState>())
{
    state_->native = std::move(native);
}

template <typename Native>
AsioSocket<Native>::~AsioSocket()
{
    const std::lock_guard lock(*reactor_);
    state_->hasOwner = false;
    state_.reset();
}

template <typename Native>
void AsioSocket<Native>::bind(const SocketAddress& local)
{
    ErrorCode error;
    native().bind(detail::toEndpoint<Endpoint>(local), error);
    if (error)
        throw SocketBindError(error.value(), local);
}

template <typename Native>
void AsioSocket<Native>::connect(const SocketAddress& remote, ConnectCallback done)
{
    native().async_connect(detail::toEndpoint<Endpoint>(remote),
                           handler([done](const ErrorCode& error) { done(!error); }));
}

template <typename Native>
int AsioSocket<Native>::setSockOpt(int level, int option, const void* value, int length)
{
    return detail::setNativeOption(native(), level, option, value, length);
}

template <typename Native>
int AsioSocket<Native>::getSockOpt(int level, int option, void* value, int length)
{
    return detail::getNativeOption(native(), level, option, value, length);
}

template <typename Native>
SocketAddress AsioSocket<Native>::localAddress()
{
    ErrorCode error;
    const Endpoint endpoint = native().local_endpoint(error);
    // Windows fails the query on an unbound socket, while Linux answers with port 0.
    return error || endpoint.port() == 0 ? SocketAddress() : detail::fromEndpoint(endpoint);
}

template <typename Native>
SocketAddress AsioSocket<Native>::peerAddress()
{
    ErrorCode error;
    const Endpoint endpoint = native().remote_endpoint(error);
    return error ? SocketAddress() : detail::fromEndpoint(endpoint);
}

template <typename Native>
SocketAddress AsioSocket<Native>::transportPeerAddress()
{
    return peerAddress();
}

template <typename Native>
void AsioSocket<Native>::cancel()
{
    const std::lock_guard lock(*reactor_);
    auto successor = std::make_shared<SocketState>();
    native().cancel();

    successor->native = state_->native;
    successor->heldReferences.swap(state_->heldReferences);
    state_->next = successor;
    state_->hasOwner = false;
    state_ = std::move(successor);
}

template <typename Native>
void AsioSocket<Native>::holdReference(const std::shared_ptr<void>& object)
{
    state_->heldReferences.push_back(object);
}

template class AsioSocket<detail::NativeTcpSocket>;
template class AsioSocket<detail::NativeUdpSocket>;

AsioStreamSocket::AsioStreamSocket(std::shared_ptr<AsioReactor> reactor,
                                   std::shared_ptr<detail::NativeTcpSocket> socket)
    : AsioSocket(std::move(reactor), std::move(socket))
{
    // An HTTP request goes out in several writes: its head, then each chunk of its body and the end marker. With the
    // delay for small writes, the second would wait until the peer acknowledges the first, which a peer puts off by
    // 40 ms on Linux and by up to 200 ms on Windows. A socket with the delay still works, so a refusal is no failure.
    ErrorCode error;
    native().set_option(boost::asio::ip::tcp::no_delay(true), error);
    if (error)
        CORVA_LOG(logger, Notice, "Could not turn off the delay of small writes: %s", error.message());
}

void AsioStreamSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    state().sendList.assign(buffers);
    sendRest(0, done);
}

void AsioStreamSocket::sendRest(std::size_t bytesDone, SendCallback done)
{
    const auto onSent = [this, bytesDone, done](const ErrorCode& error, std::size_t bytes) {
        state().sendList.consume(bytes);
        if (error || state().sendList.rest().empty())
            done(bytesDone + bytes, errorNumber(error));
        else
            sendRest(bytesDone + bytes, done);
    };
    native().async_write_some(state().sendList.rest(), handler(onSent));
}

void AsioStreamSocket::sendTo(const SocketAddress&, const BufferVector<ConstBuffer>&)
{
    throw std::logic_error("sendTo not supported by stream sockets");
}

void AsioStreamSocket::receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    state().receiveList.assign(buffers);
    receiveRest(0, readAll, done);
}

void AsioStreamSocket::receiveRest(std::size_t bytesDone, bool readAll, ReceiveCallback done)
{
    const auto onReceived = [this, bytesDone, readAll, done](const ErrorCode& error, std::size_t bytes) {
        state().receiveList.consume(bytes);
        if (error || !readAll || state().receiveList.rest().empty())
            done(bytesDone + bytes, errorNumber(error), error == boost::asio::error::eof);
        else
            receiveRest(bytesDone + bytes, readAll, done);
    };
    native().async_read_some(state().receiveList.rest(), handler(onReceived));
}

void AsioStreamSocket::receiveFrom(const BufferVector<MutableBuffer>&, ReceiveFromCallback)
{
    throw std::logic_error("receiveFrom not supported by stream sockets");
}

AsioDatagramSocket::AsioDatagramSocket(std::shared_ptr<AsioReactor> reactor,
                                       std::shared_ptr<detail::NativeUdpSocket> socket)
    : AsioSocket(std::move(reactor), std::move(socket))
{
    // sendTo runs on the loop and must never wait for room.
    native().non_blocking(true);
}

void AsioDatagramSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    state().sendList.assign(buffers);
    checkPieceCount(state().sendList.rest().size());
    native().async_send(state().sendList.rest(), handler([done](const ErrorCode& error, std::size_t bytes) {
                            done(bytes, errorNumber(error));
                        }));
}

void AsioDatagramSocket::sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers)
{
    sendToList_.assign(buffers);
    if (sendToList_.rest().size() > kMaxDatagramPieces)
        return;
    ErrorCode ignored;
    native().send_to(sendToList_.rest(), detail::toEndpoint<Endpoint>(destination), 0, ignored);
}

void AsioDatagramSocket::prepareReceive(const BufferVector<MutableBuffer>& buffers)
{
    state().receiveList.assign(buffers);
    checkPieceCount(state().receiveList.rest().size() + 1);

    // The system must never be the one to cut a datagram. When Windows does so at once, it both fails the call and
    // queues a completion, and Asio then runs the operation a second time after freeing it.
    if (!state().overflow)
        state().overflow = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxDatagramSize);
    if (const std::size_t capacity = buffers.totalBytes(); capacity < kMaxDatagramSize)
        state().receiveList.append({state().overflow.get(), kMaxDatagramSize - capacity});
}

void AsioDatagramSocket::receive(const BufferVector<MutableBuffer>& buffers, bool, ReceiveCallback done)
{
    const auto onReceived = [done, capacity = buffers.totalBytes()](const ErrorCode& error, std::size_t bytes) {
        done(std::min(bytes, capacity), errorNumber(error), false);
    };
    prepareReceive(buffers);
    native().async_receive(state().receiveList.rest(), handler(onReceived));
}

void AsioDatagramSocket::receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done)
{
    const auto onReceived = [this, done, capacity = buffers.totalBytes()](const ErrorCode& error, std::size_t bytes) {
        if (error)
            done(SocketAddress(), 0, errorNumber(error));
        else
            done(detail::fromEndpoint(state().sender), std::min(bytes, capacity), 0);
    };
    prepareReceive(buffers);
    state().sender = Endpoint();
    native().async_receive_from(state().receiveList.rest(), state().sender, handler(onReceived));
}

} // namespace tervane
