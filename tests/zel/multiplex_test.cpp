/*
 * Checks how many channels share one transport session, with a fake transport in place of the
 * network. The first connect opens the session and later ones join it; answers come from the
 * transport's connect callback or, once the session is up, through the reactor. Objects going out
 * end in the fake's send(), and tests push incoming ones through its handler. Dropping a
 * connection gives up its channel, dropping the last ends the session, and a timed sweep repeats
 * closes and ends a session that nobody uses.
 */
#include "tests/zel/scripted_network.h"
#include "tests/zel/wire.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/zel_buffered_transport.h"
#include "tvcore/zel/zel_connection.h"

namespace tervane::test {
namespace {

/// Unlike the HTTP transport, it can refuse objects and carry samples.
struct FakeTransport final : ZelTransport {
    void setHandler(TransportHandler* newHandler) override { handler = newHandler; }
    void setUnblockCallback(Delegate<void()> callback) override { unblock = callback; }
    void connect(ConnectCallback callback) override
    {
        state = State::Connecting;
        connects.push_back(std::move(callback));
    }
    State getState() const override { return state; }
    void setMultiplexEnabled(bool) override {}
    bool send(int channel, const BufferChainPtr& object, const SampleRef& sample) override
    {
        if (throwOnSend)
            throw std::logic_error("Not carried");
        if (!refuse)
            sent.push_back(onChannel(channel, object->toString() + (sample ? sample->payload().toString() : "")));
        return !refuse;
    }
    void close(int channel) override
    {
        // Counted before the throw, so failed attempts show here while closed lists the successful
        // ones.
        ++closeAttempts;
        if (throwOnClose)
            throw std::runtime_error("Not logged in");
        closed.push_back(channel);
    }
    void disconnect() override
    {
        state = State::Disconnected;
        ++disconnects;
    }
    std::string getName() const override { return "fake"; }
    bool isLocal() const override { return false; }

    void completeConnect(bool ok)
    {
        // Set before the callback, which may call connect() and make the state Connecting again.
        // The callback is copied because that connect() adds to connects, and a vector that grows
        // would move the stored one while it runs.
        state = ok ? State::Connected : State::Disconnected;
        ConnectCallback(connects.back())(ok);
    }
    void lose()
    {
        state = State::Disconnected;
        handler->onDisconnected();
    }

    TransportHandler* handler = nullptr;
    Delegate<void()> unblock;
    State state = State::Disconnected;
    std::vector<ConnectCallback> connects;
    bool refuse = false;
    bool throwOnSend = false;
    bool throwOnClose = false;
    Lines sent;
    std::vector<int> closed;
    int closeAttempts = 0;
    int disconnects = 0;
};

class Multiplex : public ScriptedNetwork {
protected:
    // One user of the multiplexer. answers counts failures too: 1 without a connection is a failed
    // connect, 0 is one still waiting or withdrawn.
    struct Channel {
        void connect()
        {
            client->connect([this](auto made) {
                ++answers;
                connection = made;
                if (connection) {
                    connection->setHandler(&handler);
                    connection->setDisconnectCallback([this] { ++losses; });
                }
            });
        }

        std::shared_ptr<ZelConnectClient> client;
        std::shared_ptr<ZelConnection> connection;
        RecordingHandler handler;
        int answers = 0;
        int losses = 0;
    };

    Channel& add()
    {
        // The callbacks keep the address of their Channel, and tests keep references. A deque
        // leaves its elements in place when it grows at the end; a vector would not.
        Channel& channel = channels.emplace_back();
        channel.client = multiplex->createConnectClient();
        channel.connect();
        return channel;
    }

    Channel& addConnected()
    {
        Channel& channel = add();
        // Only a session that is still opening needs the transport's answer. On one already up,
        // the channel is handed out by run().
        if (transport->state == ZelTransport::State::Connecting)
            transport->completeConnect(true);
        run();
        return channel;
    }

    BufferChainPtr chain(const std::string& bytes) { return BufferChainPtr(makeBufferChain(bytes, *buffers)); }
    SampleRef makeSample(const std::string& payload) { return samples->wrap(1, chain(payload).release()); }

    const std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<ZelMultiplexClient> multiplex =
        std::make_shared<GenericZelMultiplexClient>(reactor, transport, buffers, samples);
    std::deque<Channel> channels;
};

TEST_F(Multiplex, ChannelsShareOneConnectAndGetTheirOwnObjects)
{
    Channel& first = add();
    Channel& second = add();
    EXPECT_EQ(transport->connects.size(), 1u);
    transport->completeConnect(true);
    Channel& third = add();
    EXPECT_EQ(third.answers, 0);
    run();

    // A refused sample is dropped, and holds up neither its own channel nor the others.
    first.handler.refuseSamples = true;
    transport->handler->onObject(1, chain(sample(1, 0)));
    transport->handler->onObject(1, chain("short"));
    // Only 1 to 3 have owners. Objects for the other numbers are dropped without disturbing
    // anyone.
    for (const int channel : {-1, 0, 1, 2, 3, 4, 256})
        transport->handler->onObject(channel, chain(ack(channel)));
    EXPECT_EQ(first.handler.lines, (Lines{"refused x", "ack 1"}));
    EXPECT_EQ(second.handler.lines, Lines{"ack 2"});
    EXPECT_EQ(third.handler.lines, Lines{"ack 3"});
    // The refused sample will not be offered again, so its handler was given no unblock callback.
    EXPECT_FALSE(first.handler.unblock);
}

TEST_F(Multiplex, LowestFreeChannelIsUsedUntilAllAreTaken)
{
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(addConnected().connection);
    Channel& surplus = addConnected();
    EXPECT_EQ(surplus.answers, 1);
    EXPECT_FALSE(surplus.connection);

    // Index 200 is channel 201 and index 6 is channel 7. With no unused number left, the lower one
    // is taken, though 201 was given up first.
    channels[200].connection.reset();
    channels[6].connection.reset();
    addConnected().connection->handleSampleAck({1});
    EXPECT_EQ(transport->sent, Lines{onChannel(7, ack(1))});
}

// The recorder may still get a late request of a channel that was given up, on another HTTP connection than its close.
// Taken again at once, the channel would take that for its own, with the pictures that the recorder sends in answer.
TEST_F(Multiplex, ChannelGivenUpIsTakenAgainOnlyAfterTheOthers)
{
    // Holds channel 1, so that giving up channel 2 does not end the session and start the
    // numbering afresh.
    Channel& kept = addConnected();
    addConnected().connection.reset();
    Channel& next = addConnected();
    next.connection->handleSampleAck({1});
    EXPECT_EQ(transport->sent, Lines{onChannel(3, ack(1))});
    transport->handler->onObject(2, chain(ack(2)));
    EXPECT_EQ(next.handler.lines, Lines{});
    EXPECT_EQ(kept.handler.lines, Lines{});
}

TEST_F(Multiplex, SweepRepeatsClosesWhileOtherChannelsLive)
{
    Channel& first = addConnected();
    addConnected().connection.reset();
    // Channel 2 was closed when it was dropped. Ten seconds are enough for a sweep, yet twenty
    // bring one repeat, not two.
    reactor->advance(Duration::seconds(20));
    EXPECT_EQ(transport->closed, (std::vector{2, 2}));
    EXPECT_FALSE(multiplex->isIdle());

    first.connection.reset();
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(transport->closed, (std::vector{2, 2, 1}));
    EXPECT_TRUE(multiplex->isIdle());

    transport->throwOnClose = true;
    // This close throws while the connection is being dropped. The exception must stay inside, and
    // the client does not count as idle yet.
    addConnected().connection.reset();
    EXPECT_FALSE(multiplex->isIdle());
}

TEST_F(Multiplex, CloseThatFailsStopsNeitherTheSweepNorTheOtherCloses)
{
    addConnected();
    addConnected().connection.reset();
    addConnected().connection.reset();
    transport->throwOnClose = true;
    const int attempts = transport->closeAttempts;
    EXPECT_NO_THROW(reactor->advance(Duration::seconds(10)));
    EXPECT_EQ(transport->closeAttempts, attempts + 2);

    transport->throwOnClose = false;
    addConnected().connection.reset();
    reactor->advance(Duration::seconds(10));
    // The failed repeat was the only one for 2 and 3. Channel 4 is closed when dropped and again
    // by the sweep, which therefore still runs.
    EXPECT_EQ(transport->closed, (std::vector{2, 3, 4, 4}));
}

// Nothing else would notice that the idle session has died on the way, and the next stream would get a channel of it.
TEST_F(Multiplex, SessionEndsWithItsLastChannelAndTheNextConnectOpensANewOne)
{
    Channel& first = addConnected();
    Channel& second = addConnected();
    first.connection.reset();
    EXPECT_EQ(transport->disconnects, 0);
    // Still waiting for the reactor when second goes, so for a moment the session has no
    // connection but must stay up.
    Channel& arriving = add();
    second.connection.reset();
    EXPECT_EQ(transport->disconnects, 0) << "a channel is about to be handed out";
    run();
    ASSERT_TRUE(arriving.connection);
    EXPECT_EQ(transport->connects.size(), 1u);

    arriving.connection.reset();
    EXPECT_EQ(transport->closed, (std::vector{1, 2, 3}));
    EXPECT_EQ(transport->disconnects, 1);
    Channel& next = add();
    ASSERT_EQ(transport->connects.size(), 2u);
    transport->completeConnect(true);
    next.connection->handleSampleAck({1});
    // Channel 1 is free again at once, because a new session forgets which numbers the old one
    // gave up.
    EXPECT_EQ(transport->sent.back(), onChannel(1, ack(1)));

    // A session that came up after its only waiter had gone is ended by the sweep.
    next.connection.reset();
    Channel& withdrawn = add();
    withdrawn.client->reset();
    transport->completeConnect(true);
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(transport->disconnects, 3);
    EXPECT_EQ(transport->state, ZelTransport::State::Disconnected);
    EXPECT_TRUE(multiplex->isIdle());
}

TEST_F(Multiplex, ChannelsOfALostSessionAreNeverClosedOnTheNext)
{
    Channel& first = addConnected();
    Channel& second = addConnected();
    transport->lose();
    Channel& next = addConnected();
    ASSERT_EQ(transport->connects.size(), 2u);
    // These held 1 and 2 in the lost session, and next now has 1 in the new one. A close sent for
    // first would end next's channel.
    first.connection.reset();
    second.connection.reset();
    reactor->advance(Duration::seconds(10));

    EXPECT_EQ(transport->closed, std::vector<int>{});
    EXPECT_EQ(transport->state, ZelTransport::State::Connected);
    transport->handler->onObject(1, chain(ack(1)));
    EXPECT_EQ(next.handler.lines, Lines{"ack 1"});
}

TEST_F(Multiplex, FailedConnectReachesEveryWaiterAndMayBeRepeatedAtOnce)
{
    const auto repeating = multiplex->createConnectClient();
    std::shared_ptr<ZelConnection> repeated;
    // Asks again from inside its own callback, while other waiters are still to be told. The
    // second request needs a new connect and must not share the old failure.
    repeating->connect([&](auto) { repeating->connect([&](auto made) { repeated = made; }); });
    const auto throwing = multiplex->createConnectClient();
    // Comes before waiting in the queue, so the answer that waiting gets shows that the exception
    // stopped nobody else.
    throwing->connect([](auto) { throw std::runtime_error("From a callback"); });
    Channel& withdrawn = add();
    withdrawn.client->reset();
    Channel& waiting = add();

    transport->completeConnect(false);
    EXPECT_EQ(withdrawn.answers, 0);
    EXPECT_EQ(waiting.answers, 1);
    EXPECT_FALSE(waiting.connection);

    ASSERT_EQ(transport->connects.size(), 2u);
    transport->completeConnect(true);
    EXPECT_TRUE(repeated);
}

// The callbacks of those waiting for the session run one after the other, and each may end what the next is given.
TEST_F(Multiplex, WaiterWhoseCallbackEndsOrLosesTheSessionLeavesNoOtherWaiterOnADeadOne)
{
    const auto leaving = multiplex->createConnectClient();
    // Drops its connection on return, so channel 1 is given up before staying is served. The
    // session must survive that moment, and staying gets channel 2.
    leaving->connect([](auto) {});
    Channel& staying = add();
    transport->completeConnect(true);
    ASSERT_TRUE(staying.connection);
    EXPECT_EQ(transport->disconnects, 0);
    staying.connection->handleSampleAck({1});
    EXPECT_EQ(transport->sent, Lines{onChannel(2, ack(1))});
    transport->handler->onObject(2, chain(ack(2)));
    EXPECT_EQ(staying.handler.lines, Lines{"ack 2"});

    transport->lose();
    const auto losing = multiplex->createConnectClient();
    // Loses the session in the middle of handing out channels, so late must be answered with null.
    losing->connect([this](auto) { transport->lose(); });
    Channel& late = add();
    transport->completeConnect(true);
    EXPECT_EQ(late.answers, 1);
    EXPECT_FALSE(late.connection) << "a channel of the lost session";
}

TEST_F(Multiplex, LossReachesEveryConnectionAndThoseAboutToBeMade)
{
    Channel& first = addConnected();
    Channel& second = addConnected();
    // The session is up, but this answer is still waiting in the reactor when the loss comes.
    Channel& late = add();
    transport->lose();
    run();

    EXPECT_EQ(first.losses, 1);
    EXPECT_EQ(second.losses, 1);
    EXPECT_EQ(late.answers, 1);
    EXPECT_FALSE(late.connection);

    Channel& next = addConnected();
    transport->handler->onObject(1, chain(ack(1)));
    EXPECT_EQ(next.handler.lines, Lines{"ack 1"});
    EXPECT_EQ(first.handler.lines, Lines{});
}

TEST_F(Multiplex, TransportMayOutliveIt)
{
    // Leaves a connect pending, whose callback the transport still holds after the multiplexer is
    // gone. Calling it at the end must touch nothing that was destroyed.
    add();
    channels.clear();
    multiplex.reset();
    EXPECT_EQ(transport->handler, nullptr);
    EXPECT_FALSE(transport->unblock);
    transport->completeConnect(true);
}

TEST_F(Multiplex, RefusedObjectsGoOutLaterInOrder)
{
    Channel& first = addConnected();
    Channel& second = addConnected();
    int unblocks = 0;
    auto sendAgain = [&] {
        ++unblocks;
        first.connection->handleSampleAck({2});
    };
    first.connection->setUnblockCallback(Delegate<void()>::referTo(sendAgain));

    transport->refuse = true;
    // True means taken, not sent: the sample is held while the transport refuses. The channel's
    // next samples are then turned away, but the other channel can still hand over one of its own.
    EXPECT_TRUE(first.connection->handleSample(makeSample("a")));
    EXPECT_FALSE(first.connection->handleSample(makeSample("refused")));
    EXPECT_FALSE(first.connection->handleSample(makeSample("refused")));
    EXPECT_TRUE(second.connection->handleSample(makeSample("b")));
    // A sample taken before its connection was dropped still goes out.
    second.connection.reset();
    first.connection->handleSampleAck({1});

    transport->refuse = false;
    transport->unblock();
    // Two refusals lead to one call. The ack sent from inside it goes behind ack 1, which was
    // already waiting.
    EXPECT_EQ(unblocks, 1);
    EXPECT_EQ(transport->sent, (Lines{onChannel(1, sample(1, 0, "a")), onChannel(2, sample(1, 0, "b")),
                                      onChannel(1, ack(1)), onChannel(1, ack(2))}));
}

TEST_F(Multiplex, ObjectThatTheTransportRejectsHoldsNothingUp)
{
    Channel& channel = addConnected();
    transport->throwOnSend = true;
    // The caller gets the exception and the sample is not kept. Left in the queue, it would stand
    // before everything sent later.
    EXPECT_THROW(channel.connection->handleSample(makeSample("rejected")), std::logic_error);
    transport->throwOnSend = false;
    EXPECT_TRUE(channel.connection->handleSample(makeSample("a")));
    EXPECT_EQ(transport->sent, Lines{onChannel(1, sample(1, 0, "a"))});
}

} // namespace
} // namespace tervane::test
