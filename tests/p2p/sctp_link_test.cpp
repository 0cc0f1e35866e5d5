/*
 * Exercises sockets carried over a peer-to-peer link with SCTP. Most tests keep both ends on one
 * reactor, joined by a virtual network whose carry hook can lose, delay or swallow datagrams; the
 * last one uses real sockets and two threads. Endpoint starts operations and keeps their results
 * in optionals that stay empty until the callback runs, so a test starts its operations and then
 * turns the loop until the optionals fill. Pair must be connected before its two endpoints have
 * sockets, which the fixture does in SetUp().
 */
#include "tests/p2p/helpers.h"
#include "tests/p2p/skipping_clock.h"
#include "tests/p2p/virtual_network.h"
#include "tests/support/p2p/link_end.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/net/socket_options.h"
#include "tvcore/p2p/sctp/sctp_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include <usrsctp.h>

namespace tervane::test {
namespace {

constexpr std::uint16_t kPort = 8887;

SocketAddress port(std::uint16_t number)
{
    // The host part stays empty: a link has just one peer, so a port is enough to name a socket on
    // it.
    return {kFamilyPortOnly, "", number};
}

std::string randomBytes(std::size_t size)
{
    // Seeding with the size gives the same bytes on every run, and different ones for transfers of
    // different sizes, so mixed-up directions would show.
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, 0);
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

/// A socket with the results of its latest operations.
struct Endpoint {
    struct Outcome {
        // The defaults let a test write Outcome{30} for thirty bytes with no error and no end of
        // stream.
        std::size_t bytes = 0;
        int error = 0;
        bool endOfStream = false;

        bool operator==(const Outcome&) const = default;
    };

    void connect(PeerToPeerLink& link, std::uint16_t number = kPort)
    {
        socket = link.createSocket(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
        // The delegate refers to this endpoint, which must therefore neither move nor die while an
        // operation is pending. The same holds for send() and receive().
        socket->connect(port(number), makeDelegate<&Endpoint::onConnect>(this));
    }

    void send(const BufferVector<ConstBuffer>& buffers)
    {
        // Clears the last result, so that a wait on it cannot be satisfied by an earlier
        // operation.
        sent.reset();
        socket->send(buffers, makeDelegate<&Endpoint::onSend>(this));
    }

    void receive(std::size_t size, bool readAll)
    {
        received.reset();
        data.assign(size, 0);
        // Splits the target around an empty buffer, so each receive also tests scattering: a size
        // of 10 gives pieces of 5, 0 and 5 bytes. They point into data, which must keep its
        // storage until the callback.
        const MutableBuffer buffers[] = {{data.data(), size / 2}, {}, {data.data() + size / 2, size - size / 2}};
        socket->receive(buffers, readAll, makeDelegate<&Endpoint::onReceive>(this));
    }

    void onConnect(bool ok) { connected = ok; }
    void onSend(std::size_t bytes, int error)
    {
        // Stored before the hook runs, since the hook may drop the socket.
        sent = {bytes, error, false};
        if (afterSend)
            afterSend();
    }
    void onReceive(std::size_t bytes, int error, bool endOfStream)
    {
        received = {bytes, error, endOfStream};
        // Cuts the buffer to what arrived, so that tests can compare it directly with the text
        // sent.
        data.resize(bytes);
    }

    std::shared_ptr<AsyncSocket> socket;
    std::optional<bool> connected;
    std::optional<Outcome> sent;
    std::optional<Outcome> received;
    std::string data;
    std::function<void()> afterSend;
};

using Outcome = Endpoint::Outcome;

/// A lost retransmission would otherwise stall a test for a second at a time.
void shortenTimeouts(AsyncSocket& socket)
{
    // In milliseconds, after the association id: an initial timeout of 20, a maximum of 200 and a
    // minimum of 10.
    const sctp_rtoinfo rto{0, 20, 200, 10};
    socket.setSockOpt(IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof(rto));
    sctp_assocparams limits{};
    // Short timeouts use up the allowed retransmissions quickly, so the limit is raised to keep
    // the association from being given up under loss.
    limits.sasoc_asocmaxrxt = 10000;
    socket.setSockOpt(IPPROTO_SCTP, SCTP_ASSOCINFO, &limits, sizeof(limits));
}

/// Two ends with one association between them.
struct Pair {
    Pair(const P2pStack& nearStack, const P2pStack& farStack)
        : nearEnd(nearStack, LinkEnd::Role::Controlling), farEnd(farStack, LinkEnd::Role::Controlled)
    {
        // The far end listens from the start, so the port is open by the time the client connects.
        // The callback holds this, so a Pair must stay where it was built.
        farEnd.listen(kPort, [this](std::shared_ptr<AsyncSocket> socket) { server.socket = std::move(socket); });
    }

    [[nodiscard]] bool connect(AsioReactor& reactor)
    {
        if (!connectEnds(reactor, nearEnd, farEnd))
            return false;
        client.connect(*nearEnd.link());
        // Inside the wait, client.connected only tells that an answer has come; the dereference
        // afterwards tells whether it was a yes.
        return runUntil(reactor, [&] { return client.connected && server.socket; }) && *client.connected;
    }

    LinkEnd nearEnd;
    LinkEnd farEnd;
    Endpoint client;
    Endpoint server;
};

class SctpLink : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pair.connect(*reactor)); }
    void TearDown() override
    {
        // Swallows all later traffic. A test's own hook may refer to its locals, which are gone by
        // now, while the ends can still send as they are destroyed.
        network->carry = [](const auto&, const auto&) {};
    }

    [[nodiscard]] bool until(const Condition& condition) { return runUntil(*reactor, condition); }

    // The order of these members matters: each is built from those above it, and destruction runs
    // backwards, so the pair goes while its stack, network and reactor still exist.
    const std::shared_ptr<SkippingClock> clock = std::make_shared<SkippingClock>();
    const std::shared_ptr<AsioReactor> reactor = std::make_shared<AsioReactor>(clock);
    const std::shared_ptr<VirtualNetwork> network = std::make_shared<VirtualNetwork>(reactor);
    const P2pStack stack{reactor, network, std::make_shared<FixedNetworkInfo>()};
    Pair pair{stack, stack};
    Endpoint& client = pair.client;
    Endpoint& server = pair.server;
};

TEST_F(SctpLink, CarriesStreamsIntactThroughLossAndReordering)
{
    std::mt19937 dice(1);
    std::size_t lost = 0;
    std::size_t largest = 0;
    // Ties the delayed deliveries below to this scope, so that none is left over for later.
    LivenessToken inFlight;
    network->carry = [&](const SocketAddress& source, const ScriptedSocket::Datagram& datagram) {
        largest = std::max(largest, datagram.bytes.size());
        // Rolls 0 to 4 lose the datagram, 5 to 9 hold it back for a millisecond so that later ones
        // overtake it, and the other 90 pass at once. The delayed delivery copies the source and
        // datagram, as the references end with this call.
        const unsigned roll = dice() % 100;
        if (roll < 5)
            ++lost;
        else if (roll < 10)
            reactor->schedule(inFlight, ms(1), [=, this] { network->deliver(source, datagram); });
        else
            network->deliver(source, datagram);
    };
    shortenTimeouts(*client.socket);
    shortenTimeouts(*server.socket);
    setReceiveBufferSize(*client.socket, 786432);

    // One buffer far beyond the library's send buffer, and an empty one in the middle.
    const std::string down = randomBytes(1'000'000);
    const std::string up = randomBytes(200'000);
    const ConstBuffer pieces[] = {{down.data(), 10}, {}, {down.data() + 10, down.size() - 10}};
    server.send(pieces);
    client.send(ConstBuffer(up));
    client.receive(down.size(), true);
    server.receive(up.size(), true);
    ASSERT_TRUE(until([&] { return client.received && server.received; }));

    // The wait covered only the receives, but the client has read every byte by now, so the send
    // must have reported too.
    EXPECT_EQ(server.sent, (Outcome{down.size()}));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(client.data == down);
    EXPECT_TRUE(server.data == up);
    // Makes sure that the transfer really had to recover from losses.
    EXPECT_GT(lost, 30u);
    // Equality shows both that no datagram exceeds the limit and that full-sized ones are sent. If
    // the limit reads as zero, 1280 is expected.
    EXPECT_EQ(largest, sctpPacketSizeLimit() ? sctpPacketSizeLimit() : 1280);
}

TEST_F(SctpLink, ReceivesEndEarlyOnlyWithoutReadAllOrAtTheEndOfTheStream)
{
    const std::int64_t before = pair.nearEnd.link()->lastReceiveTime();
    // Moves time on, so that the strict comparison below holds however quickly the data arrives.
    clock->skip(ms(1));
    server.send(ConstBuffer(std::string_view("thirty bytes of the first part")));
    client.receive(200, false);
    // The result comes through the loop, never from within send() itself.
    EXPECT_FALSE(server.sent);
    ASSERT_TRUE(until([&] { return client.received.has_value(); }));
    // Without readAll, a receive for 200 bytes ends with the 30 that are there.
    EXPECT_EQ(client.received, Outcome{30});
    EXPECT_GT(pair.nearEnd.link()->lastReceiveTime(), before);

    // The send's completion lets go of the socket while a receive is pending on it.
    server.receive(10, true);
    server.afterSend = [&] { server.socket.reset(); };
    server.send(ConstBuffer(std::string_view("the rest")));
    // This one asks for all 200 bytes, so it ends after 8 only because the far socket's release
    // ends the stream.
    client.receive(200, true);
    ASSERT_TRUE(until([&] { return client.received.has_value(); }));
    EXPECT_EQ(client.received, (Outcome{8, 0, true}));
    EXPECT_EQ(client.data, "the rest");
    // The server's own pending receive went away with its socket and must not report.
    EXPECT_FALSE(server.received);
}

TEST_F(SctpLink, ACancelledReceiveNeitherCompletesNorTakesData)
{
    // A second endpoint on the same socket keeps the cancelled operation's result apart from that
    // of the next receive.
    Endpoint cancelled;
    cancelled.socket = client.socket;
    cancelled.receive(10, false);
    client.socket->cancel();

    server.send(ConstBuffer(std::string_view("data")));
    // If the cancelled receive still held its place, it would take these four bytes first.
    client.receive(10, false);
    ASSERT_TRUE(until([&] { return client.received.has_value(); }));
    EXPECT_EQ(client.data, "data");
    EXPECT_FALSE(cancelled.received);
}

TEST_F(SctpLink, AddressesArePortsAndMisuseThrows)
{
    EXPECT_EQ(client.socket->peerAddress(), port(kPort));
    EXPECT_EQ(server.socket->peerAddress().family(), kFamilyPortOnly);
    EXPECT_EQ(client.socket->transportPeerAddress(), ipv4("127.0.0.1", 50001));
    EXPECT_EQ(server.socket->transportPeerAddress(), ipv4("127.0.0.1", 50000));

    PeerToPeerLink& link = *pair.farEnd.link();
    EXPECT_THROW(link.createSocket(kFamilyIpv4, kSocketTypeStream, kProtocolDefault), std::invalid_argument);
    const auto fresh = link.createSocket(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
    EXPECT_THROW(fresh->connect(ipv4("127.0.0.1", 1), {}), std::invalid_argument);
    // The far end already listens on this port.
    EXPECT_THROW(fresh->bind(port(kPort)), SocketBindError);
    EXPECT_THROW(fresh->setSockOpt(SOL_SOCKET, -1, "", 1), SocketError);
    EXPECT_THROW(client.socket->connect(port(kPort), {}), std::logic_error);
}

TEST_F(SctpLink, AConnectToAClosedPortFails)
{
    Endpoint refused;
    refused.connect(*pair.nearEnd.link(), kPort + 1);
    // The loop has not turned since the connect began, so there is no peer to name yet.
    EXPECT_FALSE(refused.socket->peerAddress().isValid());
    ASSERT_TRUE(until([&] { return refused.connected.has_value(); }));
    EXPECT_EQ(refused.connected, false);
}

TEST_F(SctpLink, ADeadPeerFailsEverythingThatIsPending)
{
    // The near end listens too, so that it has an accepted socket and a listener to be told.
    PeerToPeerLink& link = *pair.nearEnd.link();
    const auto listener = link.createListener(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
    listener->bind(port(kPort));
    listener->listen(1);
    Endpoint accepted;
    int acceptError = 0;
    auto onAccept = [&](const SocketAddress&, std::shared_ptr<AsyncSocket> socket, int error) {
        acceptError = error;
        if (socket)
            accepted.socket = std::move(socket);
    };
    listener->accept(AsyncListener::AcceptCallback::referTo(onAccept));
    Endpoint caller;
    caller.connect(*pair.farEnd.link());
    ASSERT_TRUE(until([&] { return accepted.socket != nullptr; }));

    network->carry = [](const auto&, const auto&) {};
    int downs = 0;
    auto onDown = [&] { ++downs; };
    link.setLinkDownCallback(Delegate<void()>::referTo(onDown));
    // Created while the link is up, because createSocket() throws once it is down.
    const auto unused = link.createSocket(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
    // More than can be taken in while nothing is acknowledged, so the send is still pending when
    // the link dies.
    const std::string tooMuch(1'000'000, 'x');
    client.send(ConstBuffer(tooMuch));
    client.receive(10, false);
    accepted.receive(10, false);
    // The first accept was used up by the caller's connection; this one stays pending to be
    // failed.
    listener->accept(AsyncListener::AcceptCallback::referTo(onAccept));
    Endpoint connecting;
    connecting.connect(link);

    ASSERT_TRUE(clock->raceUntil(*reactor, [&] { return downs > 0; }));
    // Runs the callbacks still queued, which would also bring out a second report of the link
    // going down.
    runPending(*reactor);
    EXPECT_EQ(downs, 1);
    EXPECT_FALSE(link.isUp());
    // Only the error is compared, as the number of bytes taken before the failure is not fixed. An
    // empty result makes value() throw, which fails the test.
    EXPECT_EQ(client.sent.value().error, kErrorLinkDown);
    EXPECT_EQ(client.received, (Outcome{0, kErrorLinkDown, true}));
    EXPECT_EQ(accepted.received, (Outcome{0, kErrorLinkDown, true}));
    EXPECT_EQ(acceptError, kErrorLinkDown);
    EXPECT_EQ(connecting.connected, false);

    EXPECT_THROW(link.createSocket(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault), SocketError);
    EXPECT_THROW(setReceiveBufferSize(*unused, 65536), SocketError);
    // Without the reset, the old false would pass for the new answer. On a dead link, connect()
    // reports failure through its callback, while creating a socket or setting an option throws.
    connecting.connected.reset();
    unused->connect(port(kPort), makeDelegate<&Endpoint::onConnect>(&connecting));
    runPending(*reactor);
    EXPECT_EQ(connecting.connected, false);
}

TEST_F(SctpLink, APacketThatAnotherLoopsTickResendsLeavesOnTheLinksOwnLoop)
{
    shortenTimeouts(*client.socket);
    // The library keeps one set of timers for the whole process, so a tick on another loop can be
    // the one that resends this link's packet. The counter is atomic because a wrong thread might
    // reach the hook.
    std::atomic<int> sent = 0;
    const auto thread = std::this_thread::get_id();
    network->carry = [&](const SocketAddress& source, const ScriptedSocket::Datagram& datagram) {
        EXPECT_EQ(std::this_thread::get_id(), thread);
        // Swallows the first four datagrams, counting both ends, and lets the fifth through, so
        // the data arrives only by being resent.
        if (++sent > 4)
            network->deliver(source, datagram);
    };

    // Several services, so that theirs is the tick that finds most timers due.
    const auto other = makeAsioReactor();
    const P2pStack others[] = {P2pStack(other), P2pStack(other), P2pStack(other)};
    // Declared after the stacks, so it is destroyed before them.
    const LoopThread otherThread(other);

    client.send(ConstBuffer(std::string_view("persistent")));
    server.receive(10, true);
    ASSERT_TRUE(until([&] { return server.received.has_value(); }));
    EXPECT_EQ(server.data, "persistent");
}

TEST(SctpLoops, ASecondStackStartsAndTransfersWhileTheFirstIsBusy)
{
    const std::string payload = randomBytes(100'000);
    std::atomic<bool> firstIsBusy = false;
    std::atomic<bool> secondIsDone = false;

    // Transfers again and again until told that it may stop. The sockets are real, which is slow under Wine.
    const auto transfer = [&](std::atomic<bool>& progress, const std::atomic<bool>& mayStop) {
        const auto reactor = makeAsioReactor();
        Pair pair{P2pStack(reactor), P2pStack(reactor)};
        ASSERT_TRUE(pair.connect(*reactor));
        // Progress is set before the stop flag is read, so at least one full transfer takes place.
        do {
            pair.server.send(ConstBuffer(payload));
            pair.client.receive(payload.size(), true);
            ASSERT_TRUE(runUntil(*reactor, [&] { return pair.client.received && pair.server.sent; }));
            ASSERT_TRUE(pair.client.data == payload);
            progress = true;
        } while (!mayStop);
    };

    std::thread first([&] { transfer(firstIsBusy, secondIsDone); });
    // Not an ASSERT, which would return with the thread still joinable and so end the whole
    // process.
    EXPECT_TRUE(waitUntil([&] { return firstIsBusy.load(); }));
    std::atomic<bool> once = false;
    // One flag serves as both progress and permission to stop, which makes this exactly one round.
    transfer(once, once);
    // Reached even if an ASSERT inside transfer() failed, as that leaves only the lambda.
    // Otherwise the first thread would loop on and join() would hang.
    secondIsDone = true;
    first.join();
}

} // namespace
} // namespace tervane::test
