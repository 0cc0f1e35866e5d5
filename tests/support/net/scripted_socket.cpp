/*
 * Stands in for the network: the test feeds what arrives and inspects what was sent. An operation
 * stores its buffers and callback and posts a step to the loop; a step that cannot finish leaves
 * the operation pending until a feed or a changed setting posts it again. Completion callbacks
 * thus run from the loop, not inside the call that started the operation. Stream and datagram
 * receives share one pending state, so only one of them may be under way on a socket. The factory
 * keeps each socket it makes, for the test to reach.
 */
#include "tests/support/net/scripted_socket.h"

#include "tvcore/net/socket_error.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tervane::test {

namespace {

constexpr std::uint16_t kFirstAutomaticPort = 50000;

std::string joined(const BufferVector<ConstBuffer>& buffers)
{
    std::string bytes;
    for (const ConstBuffer& buffer : buffers)
        bytes.append(buffer.begin(), buffer.end());
    return bytes;
}

} // namespace

ScriptedSocket::ScriptedSocket(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

void ScriptedSocket::link(const std::shared_ptr<ScriptedSocket>& first, const std::shared_ptr<ScriptedSocket>& second)
{
    // The weak pointer keeps two linked sockets from holding each other alive. Bytes for a socket
    // that is gone are dropped.
    const auto feeder = [](std::weak_ptr<ScriptedSocket> receiver) {
        return [receiver](std::string_view bytes) {
            if (const auto socket = receiver.lock())
                socket->feed(bytes);
        };
    };
    first->onSend = feeder(second);
    second->onSend = feeder(first);
}

void ScriptedSocket::post(void (ScriptedSocket::*step)())
{
    reactor_->post(token_, [this, step] { (this->*step)(); });
}

void ScriptedSocket::feed(std::string_view bytes)
{
    // Used-up input is discarded here, and the offset must go back to zero with it.
    if (unreadBytes() == 0) {
        input_.clear();
        inputOffset_ = 0;
    }
    input_.append(bytes);
    post(&ScriptedSocket::serveReceive);
}

void ScriptedSocket::feedEnd()
{
    feedError(kErrorEndOfStream, true);
}

void ScriptedSocket::feedError(int error, bool endOfStream)
{
    // The end is kept and not used up, so every later receive meets it again, after the bytes that
    // are still unread.
    end_ = End{error, endOfStream};
    post(&ScriptedSocket::serveReceive);
}

void ScriptedSocket::feedDatagram(const SocketAddress& sender, std::string_view bytes)
{
    arrivals_.push_back({{sender, std::string(bytes)}, 0});
    post(&ScriptedSocket::serveReceiveFrom);
}

void ScriptedSocket::feedDatagramError(int error)
{
    // Unlike a stream error, this queues behind earlier datagrams and is reported once.
    arrivals_.push_back({{}, error});
    post(&ScriptedSocket::serveReceiveFrom);
}

void ScriptedSocket::holdSends(bool hold)
{
    sendsHeld_ = hold;
    post(&ScriptedSocket::serveSend);
}

void ScriptedSocket::failSends(int error)
{
    // The error stays in force until it is set to 0. A send whose bytes were already taken still
    // succeeds.
    sendError_ = error;
    post(&ScriptedSocket::serveSend);
}

std::string ScriptedSocket::takeSent()
{
    return std::exchange(sent, {});
}

void ScriptedSocket::bind(const SocketAddress& address)
{
    if (failBind)
        throw SocketBindError(-1, address);
    // The counter is shared by all sockets, so they get different ports: 50000, then 50001. An
    // address without address bytes is kept as it is.
    static std::uint16_t nextPort = kFirstAutomaticPort;
    local = address.port() == 0 && address.addressSize() != 0 ? address.withPort(nextPort++) : address;
}

void ScriptedSocket::connect(const SocketAddress& remote, ConnectCallback done)
{
    if (connecting_)
        throw std::logic_error("Connect already in progress");
    connecting_ = true;
    connectAddress = remote;
    connectCallback_ = done;
    // In `Hold` mode the connect stays open until the test calls `completeConnect`.
    if (connectMode != ConnectMode::Hold)
        completeConnect(connectMode == ConnectMode::Succeed);
}

void ScriptedSocket::completeConnect(bool ok)
{
    reactor_->post(token_, [this, ok] {
        // A second completion finds the flag cleared and does nothing.
        if (!std::exchange(connecting_, false))
            return;
        if (ok)
            peer = connectAddress;
        // The member is emptied before the call, so the callback may connect again without its new
        // callback being lost.
        std::exchange(connectCallback_, {})(ok);
    });
}

void ScriptedSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    send_.start(buffers);
    sendCallback_ = done;
    ++sendCount;
    post(&ScriptedSocket::serveSend);
    // The bytes are taken inside the call, but the callback still waits for the posted step.
    if (sendsAtOnce)
        takeSendBytes();
}

void ScriptedSocket::takeSendBytes()
{
    // A nonzero `bytesDone` means that the bytes were taken earlier, so the step that follows does
    // not send them twice.
    if (!send_.isActive() || send_.bytesDone != 0 || sendsHeld_ || sendError_ != 0)
        return;

    const std::string bytes = joined(send_.buffers);
    send_.bytesDone = bytes.size();
    sent += bytes;
    // The hook is called through a copy, so it may replace `onSend` while it runs.
    if (const auto hook = onSend)
        hook(bytes);
}

void ScriptedSocket::serveSend()
{
    // The hook may cancel the operation or destroy the socket. The guard is taken beforehand and
    // tested first afterwards, before any member is touched.
    const LivenessGuard guard = token_.guard();
    takeSendBytes();
    if (guard.expired() || !send_.isActive() || (send_.bytesDone == 0 && sendError_ == 0))
        return;

    const std::size_t bytes = send_.bytesDone;
    send_.clear();
    std::exchange(sendCallback_, {})(bytes, bytes == 0 ? sendError_ : 0);
}

void ScriptedSocket::sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers)
{
    // Datagrams go out at once and have no callback; held or failing sends do not affect them.
    const Datagram datagram{destination, joined(buffers)};
    sentDatagrams.push_back(datagram);
    if (const auto hook = onSendTo)
        hook(datagram);
}

void ScriptedSocket::receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    receive_.start(buffers, readAll);
    receiveCallback_ = done;
    ++receiveCount;
    post(&ScriptedSocket::serveReceive);
}

void ScriptedSocket::serveReceive()
{
    if (!receiveCallback_)
        return;

    // `maxReceiveSize` makes a stream arrive in small pieces; a receive that wants its buffers
    // full is not limited.
    const std::size_t limit = receive_.readAll ? SIZE_MAX : maxReceiveSize;
    inputOffset_ += fillReceiveBuffers(std::string_view(input_).substr(inputOffset_, limit));

    const std::size_t bytes = receive_.bytesDone;
    // With `readAll`, a partial fill stays pending: for a 10-byte buffer, 4 bytes do not complete
    // it, but 6 more do, and the callback gets 10.
    const bool served =
        receive_.readAll ? bytes == BufferVector<MutableBuffer>(receive_.buffers).totalBytes() : bytes != 0;
    // The end is reported once the input is used up. It comes with the last bytes only if
    // `endComesWithLastBytes` is set, otherwise with the next receive.
    const bool ends = end_ && unreadBytes() == 0 && (!served || endComesWithLastBytes);
    if (!served && !ends)
        return;

    const End result = ends ? *end_ : End();
    // The state is cleared first, because the callback may start the next receive.
    receive_.clear();
    std::exchange(receiveCallback_, {})(bytes, result.error, result.endOfStream);
}

void ScriptedSocket::receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done)
{
    receive_.start(buffers, false);
    receiveFromCallback_ = done;
    ++receiveCount;
    post(&ScriptedSocket::serveReceiveFrom);
}

void ScriptedSocket::serveReceiveFrom()
{
    if (!receiveFromCallback_ || arrivals_.empty())
        return;

    const Arrival arrival = std::move(arrivals_.front());
    arrivals_.pop_front();
    // One datagram serves one receive. What does not fit the buffers is lost, as the arrival has
    // left the queue.
    const std::size_t bytes = fillReceiveBuffers(arrival.datagram.bytes);
    receive_.clear();
    std::exchange(receiveFromCallback_, {})(arrival.datagram.address, bytes, arrival.error);
}

std::size_t ScriptedSocket::fillReceiveBuffers(std::string_view bytes)
{
    // Plays a non-blocking read: each call takes the next bytes from the shared view, and an empty
    // view reports that it would block.
    auto copy = [&bytes](void* data, std::size_t size, bool& wouldBlock, int&) -> std::int64_t {
        const std::size_t count = bytes.copy(static_cast<char*>(data), size);
        bytes.remove_prefix(count);
        wouldBlock = count == 0;
        return wouldBlock ? -1 : static_cast<std::int64_t>(count);
    };
    const std::size_t before = receive_.bytesDone;
    receive_.transfer = PendingReceive::Transfer::referTo(copy);
    receive_.perform();
    // `transfer` refers to the local function, so it must not stay set after the return.
    receive_.transfer = {};
    // Only the bytes added now are returned, as `bytesDone` adds up over several steps of one
    // receive.
    return receive_.bytesDone - before;
}

int ScriptedSocket::setSockOpt(int level, int option, const void* value, int length)
{
    if (failOptions)
        throw SocketError(-1, "setsockopt failed");
    options.push_back({level, option, std::string(static_cast<const char*>(value), static_cast<std::size_t>(length))});
    return 0;
}

int ScriptedSocket::getSockOpt(int level, int option, void* value, int length)
{
    // Settings are appended, never replaced, so the search runs from the back to find the latest
    // value. An option that was never set throws.
    const auto latest = std::find_if(options.rbegin(), options.rend(),
                                     [&](const Option& set) { return set.level == level && set.option == option; });
    if (failOptions || latest == options.rend())
        throw SocketError(-1, "getsockopt failed");
    return static_cast<int>(latest->value.copy(static_cast<char*>(value), static_cast<std::size_t>(length)));
}

void ScriptedSocket::cancel()
{
    ++cancelCount;
    // Renewing the token cuts off the steps posted so far. Pending callbacks are dropped without a
    // call, while unread input, queued datagrams and a fed end remain for later receives.
    token_.renew();
    connecting_ = false;
    connectCallback_ = {};
    send_.clear();
    sendCallback_ = {};
    receive_.clear();
    receiveCallback_ = {};
    receiveFromCallback_ = {};
}

ScriptedSocketFactory::ScriptedSocketFactory(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

std::shared_ptr<AsyncSocket> ScriptedSocketFactory::createSocket(int family, int type, int protocol)
{
    requests.push_back({family, type, protocol});
    auto socket = std::make_shared<ScriptedSocket>(reactor_);
    // The hook runs before the caller gets the socket, so a test can set its modes ahead of the
    // first operation.
    if (onCreate)
        onCreate(*socket);
    sockets.push_back(socket);
    return socket;
}

std::shared_ptr<AsyncListener> ScriptedSocketFactory::createListener(int, int, int)
{
    throw std::logic_error("Scripted listeners are not supported");
}

} // namespace tervane::test
