/*
 * Exercises plain TCP and UDP sockets over loopback on a real event loop, with TLS joining in for
 * one socket option. The Tcp fixture holds a connected pair and its listener, the Udp fixture two
 * bound sockets. Tests start operations through a Probe, run the loop until its records fill, and
 * compare counts, errors and data. Many check what must not happen: a completion after a cancel, a
 * stop or the loss of the socket, even where the system has already moved the bytes.
 */
#include "tests/net/net_fixture.h"
#include "tests/support/net/tcp_option.h"
#include "tests/support/net/test_certificates.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/net/socket_api.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/net/socket_options.h"

#include <mutex>

namespace tervane::test {
namespace {

using namespace std::string_view_literals;

class Tcp : public RealLoopTest {
protected:
    void SetUp() override { connectPair(kFamilyIpv4); }

    // Replaces the listener and both ends, so a test can call it again for another family. On
    // return the one accept has completed and none is pending on the listener.
    void connectPair(int family)
    {
        address = loopback(freePort(), family);
        listener = listenOn(*plain, address);
        Probe acceptor;
        acceptor.accept(*listener);
        client = streamSocket(*plain, family);
        ASSERT_TRUE(connect(*client, address));
        run([&] { return !acceptor.accepted.empty(); });
        server = acceptor.accepted[0];
        ASSERT_TRUE(server);
        // Shows that the accepted socket is the far end of this client and not of some other
        // connection.
        EXPECT_EQ(acceptor.peer, client->localAddress());
    }

    void serverSends(std::string_view bytes)
    {
        // Waiting for the completion keeps the local probe and the caller's bytes alive for as
        // long as the send needs them.
        Probe sender;
        sender.send(*server, ConstBuffer(bytes));
        run([&] { return !sender.sends.empty(); });
    }

    Probe probe;
    SocketAddress address;
    std::shared_ptr<AsyncListener> listener;
    std::shared_ptr<AsyncSocket> client;
    std::shared_ptr<AsyncSocket> server;
};

TEST_F(Tcp, LongListOfBuffersArrivesWholeInBothFamilies)
{
    // More than the system buffers, in more pieces than one call takes, behind a long run of empty ones.
    const std::string data = randomBytes(8'000'000);
    // A hundred empty buffers come first, then 8,000,000 / 40,000 = 200 full ones, 300 in all.
    std::vector<ConstBuffer> pieces(100);
    for (std::size_t offset = 0; offset < data.size(); offset += 40'000)
        pieces.emplace_back(data.data() + offset, 40'000);

    for (const int family : {kFamilyIpv4, kFamilyIpv6}) {
        connectPair(family);
        EXPECT_EQ(client->peerAddress(), address);
        EXPECT_EQ(server->transportPeerAddress(), client->localAddress());

        Probe transfer;
        // The copied list is a temporary that is gone while the send is still pending; only the
        // bytes it points to stay.
        transfer.send(*client, std::vector(pieces));
        transfer.receive(*server, data.size(), true);
        // Both directions have to progress together, since the send cannot finish until the far
        // end takes bytes out.
        run([&] { return !transfer.sends.empty() && !transfer.receives.empty(); });
        EXPECT_EQ(transfer.sends, (Results{{data.size()}}));
        EXPECT_EQ(transfer.receives, (Results{{data.size()}}));
        // Compared as a truth value so that a failure does not print eight million bytes.
        EXPECT_TRUE(transfer.received == data);
    }
}

TEST_F(Tcp, ReceiveEndsEarlyWithWhatHasArrived)
{
    const auto receive = [&](std::size_t size, bool readAll) {
        probe.receives.clear();
        probe.receive(*client, size, readAll);
        // A receive must not complete inside the call that starts it, even when its size is zero
        // or the bytes are already there.
        EXPECT_TRUE(probe.receives.empty());
        run([&] { return !probe.receives.empty(); });
        return probe.receives[0];
    };
    // A read of size zero completes although nothing has arrived, and does not report an end of
    // stream.
    EXPECT_EQ(receive(0, true), Result{});
    serverSends("abcd");
    EXPECT_EQ(receive(100, false), Result{4});

    serverSends("efg");
    server.reset();
    // The read wants 100 bytes but the stream closes after "efg", so the three bytes and the end
    // come in one result. Asking again gives the end once more, with zero bytes.
    EXPECT_EQ(receive(100, true), (Result{3, kErrorEndOfStream, true}));
    EXPECT_EQ(receive(100, false), (Result{0, kErrorEndOfStream, true}));
    EXPECT_EQ(probe.received, "abcdefg");
}

TEST_F(Tcp, ResetFailsAReceiveAndLaterSends)
{
    probe.receive(*client, 10);
    // Lingering switched on with a time of zero makes the close send a reset instead of an orderly
    // end of stream.
    const linger abort{1, 0};
    server->setSockOpt(SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    server.reset();
    run([&] { return probe.hasEnded(); });
    EXPECT_NE(probe.receives[0].error, 0);

    // A send may still be taken before the loss shows, so each success starts another until one
    // fails.
    probe.afterSend = [&] {
        if (probe.sends.back().error == 0)
            probe.send(*client, ConstBuffer("x"sv));
    };
    probe.send(*client, ConstBuffer("x"sv));
    run([&] { return !probe.sends.empty() && probe.sends.back().error != 0; });
    EXPECT_TRUE(isConnectionLostError(probe.sends.back().error)) << probe.sends.back();
}

TEST_F(Tcp, CancelBetweenTwoStepsOfAReadAllLeavesLaterBytesToTheNextReceive)
{
    serverSends("abcd");
    Probe first;
    // Taking one byte of the four proves that data has arrived and leaves "bcd" for the next read
    // to find at once.
    first.receive(*client, 1);
    run([&] { return !first.receives.empty(); });

    // The system has done the first step at once, and its handler is queued when the cancel comes.
    Probe cancelled;
    cancelled.receive(*client, 100, true);
    client->cancel();
    runPending(*reactor);

    // Had the cancelled read carried on towards its 100 bytes, it would swallow "later". The "bcd"
    // it had already taken is lost and must not turn up here.
    probe.receive(*client, 5, true);
    serverSends("later");
    run([&] { return !probe.receives.empty(); });
    EXPECT_EQ(probe.received, "later");
    EXPECT_TRUE(cancelled.receives.empty());
}

TEST_F(Tcp, HeldObjectOutlivesTheSocketUntilItsCancelledOperationHasEnded)
{
    auto object = std::make_shared<int>();
    const std::weak_ptr<int> watched = object;
    probe.receive(*client, 10);
    client->cancel();
    // Moves the last strong reference into the socket, so from here on the object lives only as
    // long as the socket's inner state.
    client->holdReference(std::exchange(object, nullptr));
    cancelAndRelease(client);
    // The cancelled receive still has its handler queued, and the object must last until the loop
    // has run it.
    EXPECT_FALSE(watched.expired());

    run([&] { return watched.expired(); });
    EXPECT_TRUE(probe.receives.empty());
}

TEST_F(Tcp, SocketCanBeDroppedInsideItsCompletion)
{
    serverSends("abcd");
    // Whichever completion comes first destroys the client, and the other must then stay silent,
    // hence the total of one below.
    probe.afterSend = probe.afterReceive = [&] { client.reset(); };
    probe.send(*client, ConstBuffer("x"sv));
    probe.receive(*client, 10);

    Probe farEnd;
    // Drains instead of receiving once, because the "x" may arrive ahead of the end that shows the
    // client was really closed.
    farEnd.drain(*server, 10);
    run([&] { return farEnd.hasEnded(); });
    EXPECT_EQ(probe.sends.size() + probe.receives.size(), 1u);
}

TEST_F(Tcp, AnotherThreadCanCancelAndDropSocketsUnderTheLock)
{
    const std::string data = randomBytes(100'000);
    Probe sender;
    // Each completed send starts the next, so the client never runs out of data. The direct call
    // below starts the chain.
    sender.afterSend = [&] { sender.send(*server, ConstBuffer(data)); };
    sender.afterSend();
    probe.drain(*client, 1000);

    // From here the loop runs on another thread, so this one touches the sockets and the probe
    // only while holding the reactor's lock.
    const LoopThread loop(reactor);
    for (std::size_t round = 1; round <= 20; ++round) {
        // Each round waits for ten more results than the last, 200 by the end. The lock is taken
        // afresh for each look, which lets the loop work in between.
        ASSERT_TRUE(waitUntil([&] {
            const std::lock_guard lock(*reactor);
            return probe.receives.size() >= round * 10;
        }));
        const std::lock_guard lock(*reactor);
        client->cancel();
        // The cancel broke the drain's chain. This read picks it up again, as the drain's hook is
        // still in place and runs when the read completes.
        probe.receive(*client, 1000, true);
    }
    // Declared after the loop thread, so it is released before that object is destroyed.
    const std::lock_guard lock(*reactor);
    cancelAndRelease(client);
    cancelAndRelease(server);
}

// On Windows the I/O context goes on to run what was queued by the time that it stopped.
TEST_F(Tcp, CompletionsQueuedBehindTheStopAreNotDelivered)
{
    serverSends("abcd");
    Probe first;
    first.receive(*client, 1);
    run([&] { return !first.receives.empty(); });

    // The stop comes before both operations, and "bcd" is already waiting, so the receive could
    // finish at once. Running the loop must still deliver nothing.
    reactor->stop();
    probe.receive(*client, 10);
    probe.send(*client, ConstBuffer("x"sv));
    reactor->run();
    EXPECT_EQ(probe.receives, Results());
    EXPECT_EQ(probe.sends, Results());
}

TEST_F(Tcp, StoppedLoopIsFreedAndClosesSocketsWithOperationsPending)
{
    auto stopped = makeAsioReactor();
    const std::weak_ptr<AsioReactor> watched = stopped;
    Probe abandoned;
    {
        // The factory, socket and listener live in this inner scope so that they are gone before
        // the last reference to the reactor is dropped. What expires afterwards then depends on
        // the pending operations alone.
        AsioSocketFactory factory(stopped);
        const auto socket = streamSocket(factory);
        socket->connect(address, abandoned.connectCallback());
        ASSERT_TRUE(runUntil(*stopped, [&] { return !abandoned.connects.empty(); }));
        abandoned.receive(*socket, 10);
        const auto otherListener = listenOn(factory, loopback(freePort()));
        abandoned.accept(*otherListener);
        stopped->stop();
        stopped->run();
    }
    stopped.reset();
    EXPECT_TRUE(watched.expired());

    // The fixture's listener takes the abandoned connection from its backlog only now. Reading to
    // the end of it proves that the stopped loop's socket was closed.
    probe.accept(*listener);
    run([&] { return !probe.accepted.empty(); });
    probe.receive(*probe.accepted[0], 10);
    run([&] { return probe.hasEnded(); });
    EXPECT_TRUE(abandoned.receives.empty());
}

TEST_F(Tcp, DestroyedListenerDeliversNothingAndRefusesConnections)
{
    // Leaves an accept pending when the listener goes, and its callback must not be called, not
    // even with an error.
    probe.accept(*listener);
    listener.reset();
    runPending(*reactor);
    const auto socket = streamSocket(*plain);
    // A socket that is neither bound nor connected reports an invalid address for both ends and
    // does not throw.
    EXPECT_EQ(socket->localAddress(), SocketAddress());
    EXPECT_EQ(socket->peerAddress(), SocketAddress());
    EXPECT_FALSE(connect(*socket, address));
    EXPECT_TRUE(probe.accepted.empty());
}

TEST_F(Tcp, CallsThatCannotStartThrow)
{
    // The fixture's listener still holds this address, so both binds fail. The socket's error
    // names the address; the listener's begins with the name of the call.
    const std::string bindText = thrownText<SocketBindError>([&] { streamSocket(*plain)->bind(address); });
    EXPECT_TRUE(bindText.starts_with("Failed to bind to address " + address.toString() + " (")) << bindText;
    EXPECT_TRUE(thrownText<SocketError>([&] { listenOn(*plain, address); }).starts_with("bind"));

    int value = 0;
    // The system knows no option of this number, so the call itself fails and the text names it.
    EXPECT_EQ(thrownText<SocketError>([&] { client->setSockOpt(SOL_SOCKET, 9999, &value, 4); }),
              "setsockopt failed (-1)");
    EXPECT_EQ(thrownText<SocketError>([&] { listener->getSockOpt(SOL_SOCKET, 9999, &value, 4); }),
              "getsockopt failed (-1)");
    // Calls that carry an address are for datagram sockets, and on a stream they throw at once
    // instead of completing with an error.
    EXPECT_THROW(client->sendTo(address, ConstBuffer("x"sv)), std::logic_error);
    EXPECT_THROW(probe.receiveFrom(*client, 1), std::logic_error);
}

using StreamSockets = RealLoopTest;

TEST_F(StreamSockets, BothEndsOfEveryConnectionSendSmallWritesAtOnce)
{
    // Otherwise the second write of a request waits for the peer's acknowledgement of the first, which it delays.
    TestCertificates certificates;
    const TestCertificates::Identity identity = certificates.selfSigned();
    AsyncSslSocketFactory tls(reactor, plain, false, false);
    tls.loadCertificateChainFile(identity.certificateFile);
    tls.loadPrivateKeyFile(identity.keyFile);

    // Both kinds are used through the same interface, with the TLS factory layered over the plain
    // one.
    const struct {
        const char* name;
        AsyncSocketFactory& factory;
    } kinds[] = {{"TCP", *plain}, {"TLS", tls}};
    for (const auto& kind : kinds) {
        for (const int family : {kFamilyIpv4, kFamilyIpv6}) {
            const SocketAddress address = loopback(freePort(), family);
            SCOPED_TRACE(std::string(kind.name) + " to " + address.toString());
            const auto listener = listenOn(kind.factory, address);
            Probe acceptor;
            acceptor.accept(*listener);
            const auto client = streamSocket(kind.factory, family);
            ASSERT_TRUE(connect(*client, address));
            run([&] { return !acceptor.accepted.empty(); });
            ASSERT_TRUE(acceptor.accepted[0]);
            EXPECT_TRUE(sendsSmallWritesAtOnce(*client));
            // The option belongs to each end's own socket, and this one came from the listener,
            // not from createSocket, so it needs its own check.
            EXPECT_TRUE(sendsSmallWritesAtOnce(*acceptor.accepted[0]));
        }
    }
}

using SocketFactory = RealLoopTest;

TEST_F(SocketFactory, UnsupportedCombinationsAreRefused)
{
    // The family is checked first: the first case would also fail a listener on its datagram type,
    // yet both texts name the family. A listener then refuses any type but a stream, where
    // createSocket goes on to look at the protocol.
    const struct {
        int family, type, protocol;
        const char* socketText;
        const char* listenerText;
    } cases[] = {
        {kFamilyPortOnly, kSocketTypeDatagram, 0, "Unsupported protocol family", "Unsupported protocol family"},
        {kFamilyIpv6, kSocketTypeStream, kProtocolUdp, "Unsupported stream protocol", "Unsupported stream protocol"},
        {kFamilyIpv4, kSocketTypeDatagram, kProtocolTcp, "Unsupported datagram protocol", "Unsupported socket type"},
        {kFamilyIpv4, SOCK_RAW, 0, "Unsupported protocol", "Unsupported socket type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownText<std::logic_error>([&] { plain->createSocket(c.family, c.type, c.protocol); }),
                  c.socketText);
        EXPECT_EQ(thrownText<std::logic_error>([&] { plain->createListener(c.family, c.type, c.protocol); }),
                  c.listenerText);
    }
}

class Udp : public RealLoopTest {
protected:
    std::shared_ptr<AsyncSocket> boundSocket()
    {
        auto socket = plain->createSocket(kFamilyIpv4, kSocketTypeDatagram, kProtocolUdp);
        // Port 0 lets the system choose, and tests read the real port back through localAddress.
        socket->bind(loopback(0));
        return socket;
    }

    Probe probe;
    // The base class is complete before these initializers run, so the factory they use already
    // exists.
    std::shared_ptr<AsyncSocket> sender = boundSocket();
    std::shared_ptr<AsyncSocket> receiver = boundSocket();
};

TEST_F(Udp, SendToIsDoneWithTheBytesWhenItReturns)
{
    std::string scratch, expected;
    // The hook starts the next receive, and calling it once by hand starts the chain.
    probe.afterReceive = [&] { probe.receiveFrom(*receiver, 2000); };
    probe.afterReceive();
    // In bursts that fit the receiver's buffer, so that none is lost.
    for (std::size_t count = 1; count <= 1000; ++count) {
        // Each datagram is filled with the low byte of its number, so a lost or swapped one shows
        // in the comparison.
        scratch.assign(100, static_cast<char>(count));
        expected += scratch;
        // Two pieces of 4 and 96 bytes must leave as one datagram of 100.
        const ConstBuffer pieces[] = {{scratch.data(), 4}, {scratch.data() + 4, 96}};
        sender->sendTo(receiver->localAddress(), pieces);
        // Overwritten as soon as the call returns; if the bytes were still needed, question marks
        // would arrive.
        scratch.assign(100, '?');
        if (count % 25 == 0)
            run([&] { return probe.receives.size() == count; });
    }
    // The hook has started one receive more than there are datagrams, and it is still pending.
    cancelAndRelease(receiver);
    EXPECT_EQ(probe.receives, Results(1000, {100}));
    EXPECT_TRUE(probe.received == expected);
    EXPECT_EQ(probe.peer, sender->localAddress());
}

TEST_F(Udp, EachReceiveTakesOneDatagramCutToItsBuffers)
{
    const std::string data = randomBytes(1500);
    // Connecting a datagram socket only fixes its destination, which lets send work without an
    // address.
    ASSERT_TRUE(connect(*sender, receiver->localAddress()));
    probe.send(*sender, ConstBuffer(data));
    run([&] { return !probe.sends.empty(); });
    sender->sendTo(receiver->localAddress(), ConstBuffer("abc"sv));
    // An empty datagram has to arrive as a receive of zero bytes, not as an end of stream.
    sender->sendTo(receiver->localAddress(), {});
    sender->sendTo(receiver->localAddress(), ConstBuffer(data));

    for (std::size_t count = 1; count <= 3; ++count) {
        // Even with readAll, one receive takes one datagram. The first gets 1000 of 1500 bytes and
        // the other 500 are dropped, so the second gets "abc" and not the rest.
        probe.receive(*receiver, 1000, true);
        run([&] { return probe.receives.size() == count; });
    }
    probe.receiveFrom(*receiver, 10);
    run([&] { return probe.receives.size() == 4; });
    // Lets any stray completion show up before the results are compared.
    runPending(*reactor);

    EXPECT_EQ(probe.sends, Results{{1500}});
    EXPECT_EQ(probe.receives, (Results{{1000}, {3}, {0}, {10}}));
    EXPECT_EQ(probe.received, data.substr(0, 1000) + "abc" + data.substr(0, 10));
}

TEST_F(Udp, UnreachablePortIsARecoverableError)
{
    const SocketAddress address = loopback(freePort());
    ASSERT_TRUE(connect(*sender, address));
    // Starts out valid, so the check below proves that the failed receive overwrote it with an
    // invalid address.
    probe.peer = address;
    probe.receiveFrom(*sender, 10);
    probe.send(*sender, ConstBuffer("x"sv));
    run([&] { return !probe.receives.empty(); });
    // The port's refusal concerns one datagram and leaves the socket usable, unlike an aborted
    // connection.
    EXPECT_TRUE(isRecoverableSocketError(probe.receives[0].error)) << probe.receives[0];
    EXPECT_FALSE(probe.peer.isValid());
    EXPECT_FALSE(isRecoverableSocketError(kErrorConnectionAborted));
}

TEST_F(Udp, NamedOptionsAreAcceptedByTheSystem)
{
    EXPECT_EQ(allowFragmentation(*receiver), 0);
    EXPECT_EQ(setReceiveBufferSize(*receiver, 786432), 0);
    int size = 0;
    EXPECT_EQ(receiver->getSockOpt(kOptionLevelSocket, kOptionReceiveBufferSize, &size, sizeof size), 4);
    // The system may adjust the size it was asked for, so only its presence is checked.
    EXPECT_GT(size, 0);

    const SocketAddress group(kFamilyIpv4, "239.255.0.1", 0);
    EXPECT_EQ(joinMulticastGroup(*receiver, group, loopback(0)), 0);
    EXPECT_EQ(leaveMulticastGroup(*receiver, group, loopback(0)), 0);
    // The membership is already gone, so the system refuses the second leave and the helper throws
    // instead of returning a code.
    EXPECT_THROW(leaveMulticastGroup(*receiver, group, loopback(0)), SocketError);
    // The group is IPv6 and the interface IPv4 here.
    EXPECT_EQ(thrownText<std::logic_error>([&] { joinMulticastGroup(*receiver, loopback(0, kFamilyIpv6), group); }),
              "joinMulticastGroup: Address types not supported");
}

} // namespace
} // namespace tervane::test
