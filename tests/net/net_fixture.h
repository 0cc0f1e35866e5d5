/*
 * Gives the network tests a recorder for socket completions, small address and data helpers, and a
 * fixture with a real event loop. A Probe starts an operation with itself as the target of the
 * completion, stores the result and then calls a hook, from which a test can start the next
 * operation or drop a socket. RealLoopTest::run turns the loop until a condition on such records
 * holds. A Probe has to stay in place while an operation it started can still complete.
 */
#pragma once

#include "tests/support/peer_process.h"
#include "tests/support/run_until.h"
#include "tvcore/net/asio_socket_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tervane::test {

/// What a send or a receive completed with.
struct Result {
    // With these defaults {5} means five bytes, no error and no end of stream, which keeps
    // expected lists short.
    std::size_t bytes = 0;
    int error = 0;
    bool endOfStream = false;

    bool operator==(const Result&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Result& result)
    {
        return out << '(' << result.bytes << ", " << result.error << ", " << result.endOfStream << ')';
    }
};
using Results = std::vector<Result>;

/// Starts operations on a socket and records their completions.
class Probe {
public:
    AsyncSocket::ConnectCallback connectCallback() { return makeDelegate<&Probe::onConnect>(this); }

    void send(AsyncSocket& socket, const BufferVector<ConstBuffer>& buffers)
    {
        socket.send(buffers, makeDelegate<&Probe::onSend>(this));
    }

    void receive(AsyncSocket& socket, std::size_t size, bool readAll = false)
    {
        // All receives of a probe share this buffer, and resizing can move it, so another one must
        // not start while the last is pending.
        buffer_.resize(size);
        socket.receive(MutableBuffer(buffer_), readAll, makeDelegate<&Probe::onReceive>(this));
    }

    void receiveFrom(AsyncSocket& socket, std::size_t size)
    {
        buffer_.resize(size);
        socket.receiveFrom(MutableBuffer(buffer_), makeDelegate<&Probe::onReceiveFrom>(this));
    }

    /// Receives again and again, up to an error or the end of the stream.
    void drain(AsyncSocket& socket, std::size_t size)
    {
        // Takes over the afterReceive hook and keeps a reference to the socket, which therefore
        // has to outlive the chain.
        afterReceive = [this, &socket, size] {
            if (!hasEnded())
                receive(socket, size);
        };
        receive(socket, size);
    }

    void accept(AsyncListener& listener) { listener.accept(makeDelegate<&Probe::onAccept>(this)); }

    // An empty datagram gives zero bytes without the flag and so does not count as an end.
    bool hasEnded() const { return !receives.empty() && (receives.back().error != 0 || receives.back().endOfStream); }

    std::vector<bool> connects;
    Results sends;
    Results receives;
    std::string received;
    /// Of the latest datagram or accepted connection.
    SocketAddress peer;
    std::vector<std::shared_ptr<AsyncSocket>> accepted;
    int acceptError = 0;

    /// These run inside the completions.
    std::function<void()> afterConnect = [] {};
    // Calling an empty std::function throws, so the hooks start out as functions that do nothing.
    std::function<void()> afterSend = [] {};
    std::function<void()> afterReceive = [] {};
    std::function<void()> afterAccept = [] {};

private:
    void onConnect(bool ok)
    {
        // The result is stored before the hook runs, here and in the other completions, so a hook
        // finds its own result at the back.
        connects.push_back(ok);
        afterConnect();
    }

    void onSend(std::size_t bytes, int error)
    {
        sends.push_back({bytes, error});
        afterSend();
    }

    void onReceive(std::size_t bytes, int error, bool endOfStream)
    {
        receives.push_back({bytes, error, endOfStream});
        // Only the first bytes of the buffer are new. They are copied before the hook, which may
        // start a receive into the same buffer.
        received.append(buffer_, 0, bytes);
        afterReceive();
    }

    void onReceiveFrom(const SocketAddress& sender, std::size_t bytes, int error)
    {
        peer = sender;
        onReceive(bytes, error, false);
    }

    void onAccept(const SocketAddress& address, std::shared_ptr<AsyncSocket> socket, int error)
    {
        peer = address;
        // The pointer is stored even when it is null, so tests wait for the list to grow and then
        // check the entry.
        accepted.push_back(std::move(socket));
        acceptError = error;
        afterAccept();
    }

    std::string buffer_;
};

inline SocketAddress loopback(std::uint16_t port, int family = kFamilyIpv4)
{
    return SocketAddress(family, SpecialAddress::Loopback, port);
}

inline std::string randomBytes(std::size_t size)
{
    // The size is the seed, so the same size gives the same bytes on each run.
    std::minstd_rand random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() >> 8);
    return bytes;
}

/// The text of the exception of that type which the action throws.
template <typename Exception, typename Action>
std::string thrownText(Action action)
{
    try {
        // An exception of another type passes through and fails the test.
        action();
    } catch (const Exception& exception) {
        return exception.what();
    }
    return "(nothing thrown)";
}

/// A real event loop with real sockets.
class RealLoopTest : public testing::Test {
protected:
    /// Throws when the condition does not come true.
    void run(const Condition& condition)
    {
        // An exception ends the whole test body, where a failed ASSERT would leave only this
        // function.
        if (!runUntil(*reactor, condition))
            throw std::runtime_error("Timed out");
    }

    bool connect(AsyncSocket& socket, const SocketAddress& address)
    {
        // The probe is local, so the function waits for the callback before it returns.
        Probe probe;
        socket.connect(address, probe.connectCallback());
        run([&] { return !probe.connects.empty(); });
        return probe.connects[0];
    }

    static std::shared_ptr<AsyncSocket> streamSocket(AsyncSocketFactory& factory, int family = kFamilyIpv4)
    {
        return factory.createSocket(family, kSocketTypeStream, kProtocolDefault);
    }

    static std::shared_ptr<AsyncListener> listenOn(AsyncSocketFactory& factory, const SocketAddress& address)
    {
        auto listener = factory.createListener(address.family(), kSocketTypeStream, kProtocolTcp);
        listener->bind(address);
        listener->listen(64);
        return listener;
    }

    std::shared_ptr<AsioReactor> reactor = makeAsioReactor();
    // Declared after the reactor because its initializer uses it.
    std::shared_ptr<AsioSocketFactory> plain = std::make_shared<AsioSocketFactory>(reactor);
};

} // namespace tervane::test
