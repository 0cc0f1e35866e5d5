/*
 * Checks a connection over a plain socket and over one channel of the HTTP multiplex client,
 * mostly with the same tests. A scripted peer feeds bytes in, and a recording handler notes each
 * object that arrives, so a test compares lines of text. open() tears down the old connection,
 * connects again and clears the record, which lets one test go through many cases. run() drives
 * the reactor, and results that arrive later are looked at after it. The last tests cover what is
 * special to the socket: blocking, send order, cancelling, policy requests and connecting.
 */
#include "tests/zel/scripted_network.h"
#include "tests/zel/wire.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/http_zel_client_transport.h"
#include "tvcore/zel/socket_zel_connect_client.h"
#include "tvcore/zel/socket_zel_connection.h"

namespace tervane::test {
namespace {

enum class Carrier { Socket, Channel };

/// A connection on either carrier, with a handler that writes down what arrives.
class ConnectionFixture : public ScriptedNetwork {
protected:
    void open(Carrier chosen)
    {
        carrier = chosen;
        connection.reset();
        client.reset();
        // Lets whatever the old connection left behind finish before the record is cleared, so it
        // cannot show up in the new one.
        run();
        handler = {};
        losses = 0;

        if (carrier == Carrier::Socket) {
            client = std::make_shared<SocketZelConnectClient>(reactor, sockets, samples, address);
        } else {
            auto transport = std::make_shared<HttpZelClientTransport>(reactor, service, buffers, random);
            // The multiplex client is a temporary, so the connect client has to work after it is
            // gone.
            client = GenericZelMultiplexClient(reactor, transport, buffers, samples).createConnectClient();
        }
        client->connect([this](auto made) { connection = made; });
        run();
        if (carrier == Carrier::Socket) {
            peer = sockets->sockets.back();
        } else {
            // The endless GET response carries what the peer sends, so its socket is the one to
            // feed. The POST gets its own answer.
            peer = answer("GET /streaming", kEndlessOk).socket;
            answer("POST /streaming", kEmptyOk);
        }
        connection->setHandler(&handler);
        connection->setDisconnectCallback([this] { ++losses; });
    }

    void receive(const std::string& object) { feed(*peer, carrier == Carrier::Socket ? object : onChannel(1, object)); }

    SampleRef makeSample(std::string_view payload) { return samples->wrap(1, makeBufferChain(payload, *buffers)); }

    // The loopback address is what makes isLocal() true in the client test.
    const SocketAddress address{kFamilyIpv6, "::1", 8887};
    Carrier carrier = Carrier::Socket;
    // Declared ahead of the connection, which is given its address, and so destroyed after it.
    RecordingHandler handler;
    int losses = 0;
    std::shared_ptr<ScriptedSocket> peer;
    std::shared_ptr<ZelConnectClient> client;
    std::shared_ptr<ZelConnection> connection;
};

class EitherConnection : public ConnectionFixture, public testing::WithParamInterface<Carrier> {
    void SetUp() override { open(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(, EitherConnection, testing::Values(Carrier::Socket, Carrier::Channel),
                         [](const auto& info) { return info.param == Carrier::Socket ? "Socket" : "Channel"; });

TEST_P(EitherConnection, ObjectsArriveWholeHoweverTheyAreCut)
{
    std::string large;
    // Running numbers rather than one repeated letter, so that a piece lost, doubled or swapped
    // changes the text.
    for (int i = 0; i < 1000; ++i)
        large += std::to_string(i);
    std::string stream;
    for (const std::string& object :
         {section(9), track(1), videoInfo(1, 2, 3), audioInfo(2, 0, 0, 0), sample(1, 0, large), ack(4),
          sample(1, 0, ""), sample(1, 0, "skipkept", 40), response(5)})
        stream += carrier == Carrier::Socket ? object : onChannel(1, object);

    // A step of 1 cuts through every head, and the last step is longer than the stream and
    // delivers it whole.
    for (const std::size_t step : {1, 7, 11, 1500, 100'000}) {
        handler.lines.clear();
        for (std::size_t offset = 0; offset < stream.size(); offset += step)
            feed(*peer, stream.substr(offset, step));
        EXPECT_EQ(handler.lines, (Lines{"section 9", "track 1", "video 1", "audio 2", "sample " + large, "ack 4",
                                        "sample ", "sample kept", "control 1 #5"}))
            << step;
    }
}

TEST_P(EitherConnection, SampleTakesOverItsHead)
{
    // Size 0x25 is 37: a head of 36 bytes, which is also the payload offset 0x24, and one byte of
    // payload. Flags 05 set the first and third of the three booleans. The 13 that ends the head
    // is not expected in the result.
    receive(fromHex("736D706C 00000025 0003 24 05 0000000A 000000000000000B 000000000000000C 0000000D 78"));
    ASSERT_TRUE(handler.lastSample);
    EXPECT_TRUE(handler.lastSample->header() == (SampleHeader{3, Time(11), 12, 10, true, false, true, 0}));
}

TEST_P(EitherConnection, HostileObjectIsSkippedOrEndsTheConnection)
{
    // Skipped means that the object is dropped and the next one still arrives. Lost means that the
    // connection ends, as it must when the start of the next object cannot be known.
    enum Outcome { Delivered, Skipped, Lost };
    // The two carriers differ just above 512 bytes: a message of 520 is delivered on a socket and
    // skipped on a channel, while 521 ends the socket connection. For samples with the payload "x"
    // the whole object is 37 bytes, so offset 35 lies inside the head and 38 past the end.
    const struct {
        const char* name;
        std::string bytes;
        Outcome onSocket;
        Outcome onChannel;
    } cases[] = {
        {"size 4", objectHead("ctrl", 4), Lost, Lost},
        {"noop", objectHead("noop", 8), Skipped, Skipped},
        {"no body", objectHead("ctrl", 8), Skipped, Skipped},
        {"unknown type", object("what", "ever"), Skipped, Skipped},
        {"512 bytes", controlOfSize(512), Delivered, Delivered},
        {"520 bytes", liveStatus({{"k", std::string(497, 'v')}}), Delivered, Skipped},
        {"521 bytes", liveStatus({{"k", std::string(498, 'v')}}), Lost, Skipped},
        {"string past the end", object("ssec", fromHex("0000 0001 FFFF")), Skipped, Skipped},
        {"sample without a whole head", object("smpl", std::string(27, '$')), Skipped, Skipped},
        {"payload inside the head", sample(1, 0, "x", 35), Skipped, Skipped},
        {"payload past the end", sample(1, 0, "x", 38), Skipped, Skipped},
        {"one byte too large", objectHead("smpl", zel::kMaxObjectSize + 1), Lost, Lost},
        {"4 GiB sample", objectHead("smpl", 0xFFFFFFFF), Lost, Lost},
        {"4 GiB message", objectHead("ctrl", 0xFFFFFFFF), Lost, Lost},
        {"endless policy request", std::string(512, '<'), Lost, Lost},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const Outcome outcome = carrier == Carrier::Socket ? hostile.onSocket : hostile.onChannel;
        receive(hostile.bytes);
        receive(ack(1));
        EXPECT_EQ(losses, outcome == Lost ? 1 : 0);
        EXPECT_EQ(connection->isConnected(), outcome != Lost);
        // The ack that follows shows the outcome: no line after a loss, the ack alone after a
        // skip, and two lines after a delivery.
        EXPECT_EQ(handler.lines.size(), outcome == Lost ? 0u : outcome == Skipped ? 1u : 2u);
        open(carrier);
    }
    // Sizes of 4 GiB were announced above, and no memory may be set aside on the strength of such
    // a claim.
    EXPECT_LT(buffers->totalBuffers(), 1000u);
}

TEST_P(EitherConnection, LargestSampleArrives)
{
    // Exactly at the limit; one byte more ends the connection in the test above.
    const std::size_t size = zel::kMaxObjectSize - zel::kSampleHeaderSize;
    receive(sample(1, 0, std::string(size, 'p')));
    ASSERT_TRUE(handler.lastSample);
    EXPECT_EQ(handler.lastSample->payload().size(), size);
}

TEST_P(EitherConnection, ShortageOfBuffersEndsTheConnection)
{
    // Leaves at most 100 buffers, too few to collect the sample below. The hoard has to stay alive
    // until then.
    const BufferChain hoard = buffers->allocate((kMaxBuffers - 100) * buffers->partitionSize());
    ASSERT_FALSE(hoard.empty());
    receive(sample(1, 0, std::string(200'000, 'p')));
    EXPECT_EQ(losses, 1);
}

TEST_P(EitherConnection, ThrowingHandlerDoesNotFreezeTheStream)
{
    handler.onObject = [] { throw 42; };
    for (const std::string& object : {section(1), sample(1, 0)}) {
        // open() resets the handler, so the throwing function is kept here and put back for the
        // next object.
        const auto throwing = handler.onObject;
        receive(object);
        handler.onObject = nullptr;
        receive(ack(1));
        // An exception costs a socket its connection, while a channel carries on and delivers the
        // ack.
        EXPECT_EQ(losses, carrier == Carrier::Socket ? 1 : 0);
        EXPECT_EQ(handler.lines.back() == "ack 1", carrier == Carrier::Channel);
        open(carrier);
        handler.onObject = throwing;
    }
}

TEST_P(EitherConnection, CallbacksMayDestroyEverything)
{
    const auto destroy = [this] {
        connection.reset();
        client.reset();
    };
    // The first two objects reach the handler, and the third reaches the disconnect callback.
    for (const std::string& object : {section(1), sample(1, 0), objectHead("ctrl", 4)}) {
        handler.onObject = destroy;
        connection->setDisconnectCallback(destroy);
        // The ack comes in the same piece as the object, so a loop that went on parsing after the
        // callback would touch a destroyed connection.
        receive(object + (carrier == Carrier::Socket ? ack(1) : onChannel(1, ack(1))));
        EXPECT_FALSE(connection);
        EXPECT_LE(handler.lines.size(), 1u);
        open(carrier);
    }
}

TEST_P(EitherConnection, ObjectThatCannotBeSentThrows)
{
    EXPECT_THROW(connection->handleSectionHeader({.text = std::string(1024, 'x')}), std::runtime_error);
    // Takes every buffer that is left, so the ack cannot be built. That failure belongs to the
    // caller and must not end the connection.
    const BufferChain hoard = buffers->allocate((kMaxBuffers - buffers->buffersInUse()) * buffers->partitionSize());
    EXPECT_THROW(connection->handleSampleAck({1}), std::runtime_error);
    EXPECT_TRUE(connection->isConnected());
}

TEST_P(EitherConnection, PeerThatNeverReadsIsGivenUp)
{
    peer->holdSends(true);
    std::size_t sent = 0;
    // The bound ends the loop even if the connection never gives up. The call that causes the loss
    // is counted too.
    for (; losses == 0 && sent < 2 * zel::kMaxQueueLength; ++sent)
        connection->handleSampleAck({1});
    // One is on its way, and the last one finds the queue full.
    EXPECT_EQ(sent, zel::kMaxQueueLength + 2);
    EXPECT_LT(buffers->buffersInUse(), 10u);
}

class SocketConnection : public ConnectionFixture {
    void SetUp() override { open(Carrier::Socket); }
};

TEST_F(SocketConnection, RefusedSampleStopsReadingUntilItIsTaken)
{
    handler.refuseSamples = true;
    receive(sample(1, 0, "a") + sample(1, 0, "b"));
    handler.unblock();
    run();
    EXPECT_EQ(handler.lines, (Lines{"refused a", "refused a"}));
    // The second sample must stay in the socket, because reading on would pile up data that the
    // handler has refused.
    EXPECT_EQ(peer->unreadBytes(), sample(1, 0, "b").size());

    // A start from inside the handler unblocks too, which must not offer the sample again or read twice.
    handler = {};
    connection->setHandler(&handler);
    handler.onObject = [this] { handler.unblock(); };
    handler.unblock();
    run();
    EXPECT_EQ(handler.lines, (Lines{"sample a", "sample b"}));
    EXPECT_EQ(losses, 0);
}

TEST_F(SocketConnection, SendsKeepTheirOrderWithOneSampleInFlight)
{
    int unblocks = 0;
    auto countUnblock = [&] { ++unblocks; };
    connection->setUnblockCallback(Delegate<void()>::referTo(countUnblock));
    const std::string payload(3000, 'p');

    connection->handleSampleAck({1});
    EXPECT_TRUE(connection->handleSample(makeSample(payload)));
    EXPECT_FALSE(connection->handleSample(makeSample("refused")));
    EXPECT_FALSE(connection->handleSample(makeSample("refused")));
    connection->handleVideoInfoHeader({1, 2, 3});
    run();
    EXPECT_TRUE(connection->handleSample(samples->wrap(1, {})));
    run();

    // Two refusals lead to one unblock, and the empty sample adds none because nothing was refused
    // after it.
    EXPECT_EQ(unblocks, 1);
    EXPECT_EQ(peer->sent, ack(1) + sample(1, 0, payload) + videoInfo(1, 2, 3) + sample(1, 0, ""));
}

TEST_F(SocketConnection, FailureIsReportedOnceAndLaterSendsThrow)
{
    // Only the head of an 18 byte object, so the end of the stream comes in the middle of it. The
    // failed send follows, and the two together may be reported only once.
    receive(objectHead("ctrl", 18));
    peer->feedEnd();
    peer->failSends(kErrorConnectionReset);
    connection->handleSampleAck({1});
    run();
    EXPECT_EQ(losses, 1);
    EXPECT_THROW(connection->handleSampleAck({2}), std::logic_error);

    open(Carrier::Socket);
    peer->failSends(kErrorConnectionReset);
    connection->handleSampleAck({1});
    run();
    EXPECT_EQ(losses, 1);
}

TEST_F(SocketConnection, MemoryOfPendingOperationsStaysWithTheSocket)
{
    peer->holdSends(true);
    connection->handleSampleAck({1});
    connection->handleSampleAck({2});
    receive(objectHead("smpl", 1000));
    connection.reset();

    EXPECT_FALSE(peer->isSendPending() || peer->isReceivePending());
    EXPECT_EQ(losses, 0);
    // The second ack was only queued, so its buffer is already free. The two left belong to the
    // send and the receive that were under way.
    EXPECT_EQ(buffers->buffersInUse(), 2u);
    peer->heldReferences.clear();
    EXPECT_EQ(buffers->buffersInUse(), 0u);
}

TEST_F(SocketConnection, PolicyRequestIsAnsweredOnlyWithAText)
{
    const std::string request = std::string("<policy-file-request/>") + '\0';
    // The closing zero is part of the request and is added by hand, since a string made from a
    // literal stops before it.
    receive(request);
    EXPECT_EQ(peer->sent, "");

    static_cast<SocketZelConnection&>(*connection).setPolicyText("<policy/>");
    // Cuts the requests into pieces of three bytes, so they must be recognised across several
    // reads.
    peer->maxReceiveSize = 3;
    receive(std::string("<other-request/>") + '\0');
    receive(request);
    receive(ack(1));
    EXPECT_EQ(peer->sent, std::string("<policy/>") + '\0');
    EXPECT_EQ(handler.lines, Lines{"ack 1"});
}

TEST_F(SocketConnection, SampleEndsAConnectionWithoutASamplePool)
{
    client = std::make_shared<SocketZelConnectClient>(reactor, sockets, buffers, address);
    client->connect([this](auto made) { connection = made; });
    run();
    feed(sockets->last(), sample(1, 0));
    EXPECT_FALSE(connection->isConnected());
}

TEST_F(SocketConnection, ClientAnswersEveryAttemptOnce)
{
    EXPECT_TRUE(connection->isLocal());
    EXPECT_EQ(sockets->requests.at(0).family, kFamilyIpv6);
    EXPECT_EQ(peer->options.at(0).option, kOptionReceiveBufferSize);

    std::vector<bool> results;
    const auto connect = [&](std::function<void(ScriptedSocket&)> prepare) {
        sockets->onCreate = std::move(prepare);
        const std::size_t before = results.size();
        client->connect([&](auto made) { results.push_back(made != nullptr); });
        // The callback must not come from inside connect(), only once the reactor runs.
        EXPECT_EQ(results.size(), before);
        run();
    };
    connect([](ScriptedSocket& socket) { socket.failOptions = true; });
    connect([](ScriptedSocket& socket) { socket.connectMode = ScriptedSocket::ConnectMode::Fail; });
    EXPECT_THROW(client->connect({}), std::logic_error);
    client->reset();
    connect([](ScriptedSocket&) { throw std::runtime_error("The link is down"); });
    // A refused socket option is no obstacle to connecting. A failed connect and an exception
    // while the socket is made both end in a null connection.
    EXPECT_EQ(results, (std::vector{true, false, false}));

    for (const bool destroy : {false, true}) {
        client->reset();
        connect([](ScriptedSocket& socket) { socket.connectMode = ScriptedSocket::ConnectMode::Hold; });
        // Both ways of giving up must cancel the connect that is still pending.
        destroy ? client.reset() : client->reset();
        EXPECT_FALSE(sockets->last().isConnectPending());
    }
}

} // namespace
} // namespace tervane::test
