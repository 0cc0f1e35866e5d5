/*
 * Connects a string source to a string sink over a hand-driven reactor and counts the callbacks on
 * both sides. The producer's call comes on a later reactor turn, while the consumer's comes inside
 * offer() or close(), so the tests run pending work just where a turn should matter. The pipe
 * holds one element at a time.
 */
#include "tvcore/core/data_pipe.h"

#include "tests/support/manual_reactor.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using Source = DataSourceImpl<std::string>;
using Sink = DataSinkImpl<std::string>;

class DataPipeTest : public testing::Test {
protected:
    void connect()
    {
        connectSourceToSink(source, sink, reactor);
        // Runs the producer's first call, so readyCalls is 1 after connecting to an open source.
        reactor->runPending();
    }

    int readyCalls = 0;
    int dataCalls = 0;
    std::function<void()> onReady = [this] { ++readyCalls; };
    std::function<void()> onData = [this] { ++dataCalls; };
    const std::shared_ptr<test::ManualReactor> reactor = std::make_shared<test::ManualReactor>();
    std::shared_ptr<Source> source = std::make_shared<Source>(Delegate<void()>::referTo(onReady));
    std::shared_ptr<Sink> sink = std::make_shared<Sink>(Delegate<void()>::referTo(onData));
};

TEST_F(DataPipeTest, FullSinkRefusesAndWakesTheProducerOnALaterTurn)
{
    EXPECT_FALSE(source->offer("unconnected"));
    connect();
    EXPECT_EQ(readyCalls, 1);

    std::string second = "second";
    EXPECT_TRUE(source->offer("first"));
    // A refused offer must leave the string unmoved, as the same one is offered again below.
    EXPECT_FALSE(source->offer(std::move(second)));
    EXPECT_EQ(dataCalls, 1);

    EXPECT_EQ(sink->take(), "first");
    // Taking the element does not call the producer directly; the call waits for the next turn.
    EXPECT_EQ(readyCalls, 1);
    reactor->runPending();
    EXPECT_EQ(readyCalls, 2);
    EXPECT_TRUE(source->offer(std::move(second)));
    EXPECT_EQ(sink->element(), "second");
}

TEST_F(DataPipeTest, CloseKeepsThePendingElementAndRefusesMore)
{
    connect();
    source->offer("last");
    source->close();
    // One call was for the element and one for the close. The sink reports the end although the
    // element is still waiting to be taken.
    EXPECT_EQ(dataCalls, 2);
    EXPECT_TRUE(sink->hasEnded());
    EXPECT_EQ(sink->take(), "last");
    EXPECT_FALSE(source->offer("more"));
}

TEST_F(DataPipeTest, ConnectingToAClosedSourceTellsALivingConsumerOnALaterTurn)
{
    source->close();
    // This sink dies with the statement, so its queued call must be dropped; only the second sink
    // is told.
    connectSourceToSink(source, std::make_shared<Sink>(Delegate<void()>::referTo(onData)), reactor);
    connectSourceToSink(source, sink, reactor);
    // The news of the end must not depend on the source still being there.
    source.reset();
    EXPECT_TRUE(sink->hasEnded());
    EXPECT_EQ(dataCalls, 0);

    reactor->runPending();
    EXPECT_EQ(dataCalls, 1);
    EXPECT_EQ(readyCalls, 0);
}

TEST_F(DataPipeTest, FailedOrDestroyedSinkWakesTheProducerAndRefuses)
{
    connect();
    sink->fail();
    reactor->runPending();
    EXPECT_EQ(readyCalls, 2);
    EXPECT_EQ(source->status(), kPipeStatusFailed);
    EXPECT_FALSE(source->offer("refused"));

    sink.reset();
    reactor->runPending();
    // The calls are one for connecting, one for the failure and one for the sink's end.
    EXPECT_EQ(readyCalls, 3);
    EXPECT_FALSE(source->isLinked());
}

TEST_F(DataPipeTest, ConsumerThatEndsInsideItsCallbackIsNotCalledAgain)
{
    connect();
    onData = [this] {
        ++dataCalls;
        // The consumer goes away inside its own callback and then closes the source. Neither the
        // close nor a later turn may call it again, so dataCalls stays 1.
        sink.reset();
        std::exchange(source, nullptr)->close();
    };
    EXPECT_TRUE(source->offer("fatal"));
    reactor->runPending();
    EXPECT_EQ(dataCalls, 1);
}

TEST_F(DataPipeTest, ExpiredEndCannotBeConnected)
{
    EXPECT_THROW(connectSourceToSink(source, std::weak_ptr<Sink>(), reactor), std::logic_error);
    EXPECT_THROW(connectSourceToSink(std::weak_ptr<Source>(), sink, reactor), std::logic_error);
    // Nothing was queued before the throw.
    EXPECT_FALSE(reactor->runOne());
}

} // namespace
} // namespace tervane
