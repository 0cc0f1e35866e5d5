// Our client against our listener over scripted sockets, where the test decides what the transport does and when.

#include "tests/net/net_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/net/scripted_socket.h"
#include "tests/support/net/test_certificates.h"
#include "tvcore/net/async_ssl_socket_factory.h"

namespace tervane::test {
namespace {

using namespace std::string_view_literals;

// The first code is what requests get once the TLS stream cannot go on, for example after rubbish
// or a half-written send. The second is arbitrary and has to come through the TLS layer unchanged.
constexpr int kTlsProtocolError = 1;
constexpr int kSomeError = 4242;

/// Its one listener hands out whatever the test gives to the waiting accept.
class ManualListenerFactory : public ScriptedSocketFactory {
public:
    using ScriptedSocketFactory::ScriptedSocketFactory;

    std::shared_ptr<AsyncListener> createListener(int, int, int) override { return std::make_shared<Listener>(*this); }

    // Empty while no accept waits. Tests read it to see whether the TLS listener wants another raw
    // connection.
    AsyncListener::AcceptCallback waitingAccept;

private:
    struct Listener : AsyncListener {
        explicit Listener(ManualListenerFactory& owner) : factory(owner) {}
        // Clearing the callback drops what it holds and keeps a later arrival from reaching a
        // listener that is gone.
        ~Listener() override { factory.waitingAccept = {}; }

        void bind(const SocketAddress&) override {}
        void listen(int) override {}
        // The exchange returns the previous callback, which must be empty: a second accept while
        // one waits fails the test.
        void accept(AcceptCallback done) override { EXPECT_FALSE(std::exchange(factory.waitingAccept, done)); }
        int setSockOpt(int, int, const void*, int) override { return 0; }
        int getSockOpt(int, int, void*, int) override { return 0; }

        ManualListenerFactory& factory;
    };
};

// One factory makes both ends. startClient() joins two scripted sockets and starts the handshake,
// but nothing moves until a test runs the reactor, so a test can change or cut the transport in
// between. establish() goes on to a finished connection, and encrypt() then gives the test real
// ciphertext to feed to the client as it likes.
class Tls : public testing::Test {
protected:
    Tls()
    {
        const auto identity = certificates.selfSigned();
        factory->loadCertificateChainFile(identity.certificateFile);
        factory->loadPrivateKeyFile(identity.keyFile);
        listener = factory->createListener(kFamilyIpv4, kSocketTypeStream, 0);
    }

    /// A raw connection reaches the listener.
    std::shared_ptr<ScriptedSocket> arrive(std::uint16_t port = 1)
    {
        // The waiting callback is taken out before it is called, because the listener may ask for
        // the next connection from inside it. An accept has to be waiting when this is called. The
        // port becomes the peer address, by which tests tell connections apart.
        auto raw = std::make_shared<ScriptedSocket>(reactor);
        std::exchange(base->waitingAccept, {})(loopback(port), raw, 0);
        return raw;
    }

    /// Makes a client and the raw connection to the listener, but does not run the loop.
    void startClient(std::uint16_t port = 1)
    {
        // Each call replaces the client and both raw sockets. A test that needs the earlier ones
        // must copy the pointers first.
        rawServer = arrive(port);
        rawClient = std::make_shared<ScriptedSocket>(reactor);
        ScriptedSocket::link(rawClient, rawServer);
        client = factory->wrapSocket(rawClient);
        client->startHandshake(probe.connectCallback());
    }

    void establish()
    {
        // Fresh probes drop old results and hooks, so a test can call this repeatedly, even after
        // a hook that destroys the client.
        probe = {};
        serverProbe = {};
        serverProbe.accept(*listener);
        startClient();
        reactor->runPending();
        // A failed ASSERT leaves this function but not the test that called it.
        ASSERT_EQ(probe.connects, std::vector{true});
        // Moving makes `server` the sole owner, so that encrypt() can destroy the socket by
        // resetting it.
        server = std::move(serverProbe.accepted.at(0));
    }

    /// The ciphertext that the server makes of these bytes, kept from the client.
    std::string encrypt(const std::string& bytes, bool thenCloseNotify)
    {
        // Without this hook the server's output stays in the raw socket instead of reaching the
        // client, and older output is thrown away. TLS numbers its records implicitly, so the
        // results of several calls must be fed in the order they were made. After a close-notify
        // there is no server left, and establish() must come before the next call.
        rawServer->onSend = nullptr;
        rawServer->takeSent();
        serverProbe.send(*server, ConstBuffer(bytes));
        reactor->runPending();
        if (thenCloseNotify) {
            // The alert is only queued, and a scripted socket would drop it at the cancel that follows.
            rawServer->sendsAtOnce = true;
            server.reset();
        }
        return rawServer->takeSent();
    }

    // Declared first and so destroyed last, after the sockets and the listener that work on it.
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<ManualListenerFactory> base = std::make_shared<ManualListenerFactory>(reactor);
    std::shared_ptr<AsyncSslSocketFactory> factory =
        std::make_shared<AsyncSslSocketFactory>(reactor, base, false, false);
    TestCertificates certificates;
    Probe probe;
    Probe serverProbe;
    std::shared_ptr<AsyncListener> listener;
    std::shared_ptr<ScriptedSocket> rawClient;
    std::shared_ptr<ScriptedSocket> rawServer;
    std::shared_ptr<SecureSocket> client;
    std::shared_ptr<AsyncSocket> server;
};

TEST_F(Tls, BothDirectionsFlowAtOnceThroughAnOddlyCutTransport)
{
    establish();
    // Raw reads of at most 1237 bytes cut the records at places that have nothing to do with their
    // borders.
    rawClient->maxReceiveSize = 1237;
    const std::string up = randomBytes(200'000), down = randomBytes(300'000);
    // An empty buffer is allowed inside a list that has bytes elsewhere. The pieces of 1, 0 and
    // 199'999 bytes count as one send of 200'000.
    probe.send(*client, std::vector<ConstBuffer>{{up.data(), 1}, {}, {up.data() + 1, up.size() - 1}});
    serverProbe.send(*server, ConstBuffer(down));
    probe.receive(*client, down.size(), true);
    serverProbe.receive(*server, up.size(), true);
    // Even a send that could finish at once reports from the loop, not from inside the call.
    EXPECT_TRUE(probe.sends.empty());
    reactor->runPending();

    EXPECT_EQ(probe.sends, Results{{up.size()}});
    EXPECT_EQ(probe.receives, Results{{down.size()}});
    EXPECT_TRUE(probe.received == down);
    EXPECT_TRUE(serverProbe.received == up);
}

TEST_F(Tls, LastBytesComeApartFromTheEndUnlessAllWereAskedFor)
{
    for (const bool readAll : {false, true}) {
        establish();
        // The bytes, the close-notify and the raw end are all there before the first receive.
        rawClient->feed(encrypt("tail", true));
        rawClient->feedEnd();
        reactor->runPending();
        for (int i = 0; i < 3; ++i) {
            probe.receive(*client, 100, readAll);
            reactor->runPending();
        }
        // A plain receive gets its 4 bytes without the end flag, and the next one reports the end.
        // With readAll the request for 100 bytes can only finish because of the end, so its result
        // carries both. Asking again repeats the end.
        EXPECT_EQ(probe.receives, (Results{{4, 0, readAll}, {0, 0, true}, {0, 0, true}}));
    }
}

TEST_F(Tls, TransportThatEndsWithoutCloseNotifyGivesEveryByteAndThenAnError)
{
    const std::string data = randomBytes(10'000);
    const struct {
        int rawError;
        bool rawEndOfStream;
        bool withLastBytes;
        int expected;
    } cases[] = {
        {kErrorEndOfStream, true, false, kErrorEndOfStream},
        {kErrorConnectionReset, false, false, kErrorConnectionReset},
        {0, true, true, kErrorEndOfStream},
    };
    for (const auto& c : cases) {
        for (const bool readerIsLate : {false, true}) {
            establish();
            rawClient->endComesWithLastBytes = c.withLastBytes;
            rawClient->feed(encrypt(data, false));
            // Twenty bytes of a longer record cannot be decrypted, so they must neither reach the
            // reader nor hide the end behind them.
            rawClient->feed(encrypt("this record is cut short", false).substr(0, 20));
            rawClient->feedError(c.rawError, c.rawEndOfStream);
            // Running the loop first lets the client meet the end of the transport before a
            // request exists. The results must be the same.
            if (readerIsLate)
                reactor->runPending();
            probe.drain(*client, 6000);
            reactor->runPending();
            probe.receive(*client, 1);
            reactor->runPending();

            // 10'000 bytes in steps of 6000 give 6000 and 4000. The error comes after them and
            // stays for the extra receive.
            EXPECT_EQ(probe.receives, (Results{{6000}, {4000}, {0, c.expected}, {0, c.expected}}));
            EXPECT_TRUE(probe.received == data);
        }
    }
}

TEST_F(Tls, RubbishAfterGoodRecordsIsAnErrorFromThenOn)
{
    establish();
    // The rubbish directly follows a whole record in one feed. The good record must still be
    // delivered before the error.
    rawClient->feed(encrypt("good", false) + randomBytes(100));
    for (int i = 0; i < 3; ++i) {
        probe.receive(*client, 100);
        reactor->runPending();
    }
    probe.send(*client, ConstBuffer("x"sv));
    reactor->runPending();
    EXPECT_EQ(probe.receives, (Results{{4}, {0, kTlsProtocolError}, {0, kTlsProtocolError}}));
    EXPECT_NE(probe.sends.at(0).error, 0);
}

TEST_F(Tls, HandshakeThatIsCutOrGarbledAnywhereFailsOnce)
{
    // This first handshake only shows how much the server sends. The loop below uses fresh output
    // from each new handshake, since bytes of another one would not fit.
    establish();
    // The session tickets at the end are not part of the handshake.
    const std::size_t handshakeSize = 600;
    ASSERT_GT(rawServer->sent.size(), handshakeSize);

    // The cuts run from 0 to 598 in steps of 23, so they fall inside records as well as before the
    // first byte.
    for (std::size_t cut = 0; cut < handshakeSize; cut += 23) {
        for (const bool garble : {false, true}) {
            probe = {};
            startClient();
            // The link must be cut before the loop runs, or the whole answer of the server would
            // reach the client.
            rawServer->onSend = nullptr;
            reactor->runPending();
            rawClient->feed(rawServer->sent.substr(0, cut));
            // This is longer than any TLS record, so a record cut in the middle is filled up with
            // garbage and fails, instead of waiting for more.
            if (garble)
                rawClient->feed(std::string(20'000, '\xff'));
            else
                rawClient->feedEnd();
            reactor->runPending();
            EXPECT_EQ(probe.connects, std::vector{false}) << cut << ' ' << garble;
            // Ending the server's side finishes its handshake too. The listener takes sixteen at a
            // time, and abandoned ones would soon leave it with no accept waiting for arrive().
            rawServer->feedEnd();
            reactor->runPending();
        }
    }
}

TEST_F(Tls, ConnectCanBeRepeatedAfterTheTransportRefused)
{
    const auto socket = factory->createSocket(kFamilyIpv4, kSocketTypeStream, 0);
    base->last().connectMode = ScriptedSocket::ConnectMode::Fail;
    socket->connect(loopback(1), probe.connectCallback());
    // The second call throws and leaves the first one in progress, which still reports its own
    // failure once.
    EXPECT_EQ(thrownText<std::logic_error>([&] { socket->connect(loopback(1), probe.connectCallback()); }),
              "Connect already in progress");
    reactor->runPending();

    serverProbe.accept(*listener);
    ScriptedSocket::link(base->sockets[0], arrive());
    // arrive() makes its socket without the factory, so last() is still the client's raw socket.
    // The retry uses that same one.
    base->last().connectMode = ScriptedSocket::ConnectMode::Succeed;
    socket->connect(loopback(1), probe.connectCallback());
    reactor->runPending();
    EXPECT_EQ(probe.connects, (std::vector{false, true}));
}

TEST_F(Tls, HandshakeNeverCompletesInsideTheCallOrAfterCancel)
{
    serverProbe.accept(*listener);
    startClient();
    rawClient->feed("no TLS at all");
    reactor->runPending();
    ASSERT_EQ(probe.connects.size(), 1u);

    // On a broken connection the very first step fails.
    client->startHandshake(probe.connectCallback());
    // The failure is reported from the loop, so the caller never meets its callback while still
    // inside startHandshake().
    EXPECT_EQ(probe.connects.size(), 1u);
    reactor->runPending();
    EXPECT_EQ(probe.connects, (std::vector{false, false}));

    startClient();
    client->cancel();
    reactor->runPending();
    // A cancelled handshake gives no callback at all, not even a failure.
    EXPECT_EQ(probe.connects.size(), 2u);
}

TEST_F(Tls, AfterARawSendErrorNothingIsSentAgain)
{
    establish();
    const std::string data = randomBytes(100'000);
    rawClient->failSends(kSomeError);
    probe.receive(*client, 10);
    probe.send(*client, ConstBuffer(data));
    reactor->runPending();
    // Counted after the first failure. Neither the second send nor the close-notify at destruction
    // may raise it, which is why the client is reset before the check.
    const int rawSends = rawClient->sendCount;
    probe.send(*client, ConstBuffer("x"sv));
    reactor->runPending();
    client.reset();

    EXPECT_EQ(probe.sends, (Results{{0, kSomeError}, {0, kSomeError}}));
    EXPECT_EQ(probe.receives, (Results{{0, kSomeError}}));
    EXPECT_EQ(rawClient->sendCount, rawSends);
}

TEST_F(Tls, ReplyOfAPeerThatResetsDuringASendStillArrives)
{
    establish();
    rawClient->failSends(kErrorConnectionReset);
    probe.drain(*client, 100);
    probe.send(*client, ConstBuffer("request"sv));
    reactor->runPending();
    rawClient->feed(encrypt("refused", false));
    rawClient->feedEnd();
    reactor->runPending();
    // The failed send does not end the pending drain: the 7 bytes of "refused" still arrive. After
    // them comes the reset that the send met, not the plain end of the transport.
    EXPECT_EQ(probe.receives, (Results{{7}, {0, kErrorConnectionReset}}));
}

TEST_F(Tls, BlockedSendEndsWhenThePeerCloses)
{
    establish();
    const std::string data = randomBytes(100'000);
    rawClient->holdSends(true);
    probe.send(*client, ConstBuffer(data));
    reactor->runPending();
    // No receive is pending, so the socket must be watching the transport by itself to notice that
    // the peer has gone.
    rawClient->feedEnd();
    reactor->runPending();
    EXPECT_EQ(probe.sends, (Results{{0, kErrorEndOfStream}}));
}

TEST_F(Tls, CancelSpoilsLaterSendsOnlyIfOneWasHalfWritten)
{
    establish();
    std::string data = randomBytes(100'000);
    serverProbe.drain(*server, 1000);
    probe.send(*client, ConstBuffer(data));
    probe.receive(*client, 10);
    // The loop has not run since the send, so none of its bytes have left and the stream is
    // intact. "kept" therefore arrives as if nothing had come before it.
    client->cancel();
    probe.send(*client, ConstBuffer("kept"sv));
    reactor->runPending();
    EXPECT_EQ(serverProbe.received, "kept");

    rawClient->holdSends(true);
    probe.send(*client, ConstBuffer(data));
    // Now part of the data is already encrypted and stuck in the transport. After the cancel the
    // peer could not tell where the next send begins, so later sends fail.
    reactor->runPending();
    client->cancel();
    rawClient->holdSends(false);
    probe.send(*client, ConstBuffer(data));
    reactor->runPending();
    // Cancelled requests leave no result. The two entries are "kept" and the send after the second
    // cancel.
    EXPECT_EQ(probe.sends, (Results{{4}, {0, kTlsProtocolError}}));
    EXPECT_TRUE(probe.receives.empty());
}

TEST_F(Tls, SocketCanBeDroppedInsideEachCallback)
{
    const std::string data = randomBytes(100'000);
    const auto dropInside = [&](std::function<void()> Probe::*hook) {
        probe.*hook = [&] { client.reset(); };
        reactor->runPending();
        EXPECT_FALSE(client);
        // The fixture holds the one remaining reference, so no leftover callback keeps the raw
        // socket alive.
        EXPECT_EQ(rawClient.use_count(), 1);
    };

    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        establish();
        startClient();
        if (fails)
            rawClient->feedEnd();
        dropInside(&Probe::afterConnect);
        rawServer->feedEnd();
        reactor->runPending();

        establish();
        probe.send(*client, ConstBuffer(data));
        probe.receive(*client, 10);
        if (fails)
            rawClient->feedEnd();
        dropInside(&Probe::afterSend);
        // The receive was pending when the send callback destroyed the socket. It must not be
        // called afterwards.
        EXPECT_TRUE(probe.receives.empty());

        establish();
        probe.receive(*client, 10);
        reactor->runPending();
        if (fails)
            rawClient->feedEnd();
        else
            rawClient->feed(encrypt(data, false));
        dropInside(&Probe::afterReceive);
    }
}

TEST_F(Tls, CallbackThatThrowsDoesNotStrandTheOtherRequest)
{
    establish();
    const std::string data = randomBytes(100'000);
    rawClient->holdSends(true);
    probe.afterSend = [] { throw std::runtime_error("rude"); };
    probe.send(*client, ConstBuffer(data));
    probe.receive(*client, 10);
    reactor->runPending();

    rawClient->feedEnd();
    EXPECT_THROW(reactor->runPending(), std::runtime_error);
    // The exception left the loop before the receive had its turn. Its result must still be queued
    // for the next run.
    reactor->runPending();
    EXPECT_EQ(probe.receives, (Results{{0, kErrorEndOfStream}}));
}

TEST_F(Tls, RingsAreLeftWithTheRawSocketAtDestruction)
{
    establish();
    // No request is open, yet a raw receive is pending, because the socket reads ahead.
    ASSERT_TRUE(rawClient->isReceivePending());
    client.reset();
    // The raw operation may still use the buffers after the TLS socket is gone, so the raw socket
    // takes them over.
    EXPECT_EQ(rawClient->heldReferences.size(), 1u);
    EXPECT_FALSE(rawClient->isReceivePending());
}

TEST_F(Tls, MisuseThrowsAndDisturbsNothing)
{
    establish();
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { probe.send(*client, ConstBuffer()); }), "Empty send call");
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { probe.receive(*client, 0); }), "Empty recv call");
    // Both requests stay open until the loop runs, so the calls below meet a busy socket. Each
    // must throw without touching the request that is already there.
    probe.send(*client, ConstBuffer("abc"sv));
    serverProbe.receive(*server, 10);
    Probe second;
    EXPECT_EQ(thrownText<std::logic_error>([&] { second.send(*client, ConstBuffer("x"sv)); }), "Unexpected send call");
    EXPECT_EQ(thrownText<std::logic_error>([&] { second.receive(*server, 1); }), "Unexpected recv call");
    EXPECT_THROW(client->sendTo(loopback(1), ConstBuffer("x"sv)), std::logic_error);
    EXPECT_THROW(second.receiveFrom(*client, 1), std::logic_error);
    reactor->runPending();
    EXPECT_EQ(probe.sends, Results{{3}});
    EXPECT_EQ(serverProbe.received, "abc");

    EXPECT_THROW(listener->accept({}), std::logic_error);
    second.accept(*listener);
    EXPECT_EQ(thrownText<std::logic_error>([&] { second.accept(*listener); }), "Async accept already in progress");
}

TEST_F(Tls, DebugLogTracesTheHandshakeButNoPlaintext)
{
    const LogCapture log;
    establish();
    probe.send(*client, ConstBuffer("secret"sv));
    serverProbe.receive(*server, 10);
    reactor->runPending();
    EXPECT_EQ(serverProbe.received, "secret");
    // 0x304 is TLS 1.3 in the protocol's own numbering.
    EXPECT_TRUE(log.contains("[sslmsg] [unconnected] >>> 0x304 HANDSHAKE ("));
    EXPECT_TRUE(log.contains("<<< 0x304 0x101 (1 bytes)"));
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_FALSE(log.contains("log formatting error"));
}

TEST_F(Tls, ListenerTakesSixteenHandshakesAndGoesOnWhenOneFails)
{
    serverProbe.accept(*listener);
    std::vector<std::shared_ptr<ScriptedSocket>> silent;
    // The listener stops asking when it has enough unfinished handshakes. The limit of 100 ends
    // the loop if it never stops.
    while (base->waitingAccept && silent.size() < 100)
        silent.push_back(arrive());
    ASSERT_EQ(silent.size(), 16u);

    silent[3]->feedEnd();
    silent[4]->feed("GET / HTTP/1.1\r\n\r\n");
    reactor->runPending();
    // Only the vector still holds these two, so the listener has let go of the failed handshakes.
    // It reports neither of them to the waiting accept.
    EXPECT_EQ(silent[3].use_count(), 1);
    EXPECT_EQ(silent[4].use_count(), 1);
    EXPECT_TRUE(serverProbe.accepted.empty());

    // This arrival needs a waiting accept, so it also shows that the failures made room for a new
    // handshake.
    startClient(77);
    reactor->runPending();
    EXPECT_EQ(serverProbe.peer, loopback(77));
}

TEST_F(Tls, ListenerKeepsEstablishedConnectionsInOrderOfArrival)
{
    establish();
    factory.reset(); // The listener does not depend on it.
    // The new factory only wraps clients here, so it needs no certificate.
    factory = std::make_shared<AsyncSslSocketFactory>(reactor, base, false, false);

    startClient(10);
    const auto older = client;
    const auto rawOlder = rawClient;
    // Holding back the older client lets the one on port 11 finish its handshake first, although
    // it arrived second.
    rawOlder->holdSends(true);
    startClient(11);
    reactor->runPending();
    rawOlder->holdSends(false);
    reactor->runPending();

    for (const std::uint16_t port : {10, 11}) {
        serverProbe.accept(*listener);
        // The connection is ready, but accept still reports it from the loop and not from inside
        // the call.
        EXPECT_NE(serverProbe.peer, loopback(port));
        reactor->runPending();
        EXPECT_EQ(serverProbe.peer, loopback(port));
    }
}

TEST_F(Tls, ListenerReportsAcceptErrorsAndCanBeDroppedInsideItsCallback)
{
    serverProbe.accept(*listener);
    std::exchange(base->waitingAccept, {})({}, nullptr, kSomeError);
    EXPECT_EQ(serverProbe.acceptError, kSomeError);
    // After an error the listener does not ask for another raw connection until the next accept.
    EXPECT_FALSE(base->waitingAccept);

    serverProbe.afterAccept = [&] { listener.reset(); };
    serverProbe.accept(*listener);
    const auto unfinished = arrive();
    startClient();
    reactor->runPending();
    EXPECT_FALSE(listener);
    // Dropping the listener also drops the handshake that had not finished, whereas the connection
    // already handed out goes on working below.
    EXPECT_EQ(unfinished.use_count(), 1);

    serverProbe.send(*serverProbe.accepted.at(1), ConstBuffer("alive"sv));
    probe.receive(*client, 10);
    reactor->runPending();
    EXPECT_EQ(probe.received, "alive");
}

} // namespace
} // namespace tervane::test
