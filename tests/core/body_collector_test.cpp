/*
 * Feeds byte chains through a data pipe into the two body collectors, one giving a string and the
 * other a chain, and checks the size limit, the completion and overflow callbacks, and reuse. A
 * test sets its handlers, connects a fresh source to the collector's sink, sends pieces and closes
 * the source. Several tests destroy the collector from inside its own callback.
 */
#include "tvcore/core/body_collector.h"

#include "tests/support/manual_reactor.h"
#include "tvcore/core/buffers/buffer_pool.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

class BodyCollectorTest : public testing::Test {
protected:
    void connect(const std::shared_ptr<DataSinkImpl<BufferChainPtr>>& sink)
    {
        source = std::make_shared<DataSourceImpl<BufferChainPtr>>();
        connectSourceToSink(source, sink, reactor);
    }

    void send(const std::string& bytes) { EXPECT_TRUE(source->offer(BufferChainPtr(makeBufferChain(bytes, pool)))); }

    BufferPool pool{1024};
    const std::shared_ptr<test::ManualReactor> reactor = std::make_shared<test::ManualReactor>();
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> source;
    int completions = 0;
    // Handlers refer to this object instead of copying it, so a test may assign another function
    // to it.
    std::function<void()> onComplete = [this] { ++completions; };
};

TEST_F(BodyCollectorTest, OverflowDropsTheBodyAndResetStartsOver)
{
    BodyCollector collector;
    collector.setCompletionHandler(Delegate<void()>::referTo(onComplete));
    connect(collector.sink());
    send(std::string(kMaxCollectedBodySize, 'x'));
    EXPECT_FALSE(collector.overflowed());
    // The body was exactly at the limit, which is still allowed; this one byte overflows it and
    // empties the body. Later pieces are accepted but not kept.
    send("y");
    send("z");
    source->close();
    // A second close must not complete the body again.
    source->close();
    EXPECT_TRUE(collector.overflowed());
    EXPECT_EQ(collector.body(), "");
    EXPECT_EQ(completions, 1);

    collector.reset();
    // The reset cuts the link to the old source, so the second body needs a new connection.
    EXPECT_FALSE(source->isLinked());
    collector.setCompletionHandler(Delegate<void()>::referTo(onComplete));
    connect(collector.sink());
    send("one ");
    send("two");
    source->close();
    EXPECT_FALSE(collector.overflowed());
    EXPECT_EQ(collector.body(), "one two");
    EXPECT_EQ(completions, 2);
}

TEST_F(BodyCollectorTest, BodyThatEndedBeforeTheConnectionCompletesAndMayDestroyTheCollector)
{
    auto collector = std::make_unique<BodyCollector>();
    // This resets the unique_ptr and so destroys the collector, unlike the collector's own
    // reset().
    onComplete = [&] { collector.reset(); };
    collector->setCompletionHandler(Delegate<void()>::referTo(onComplete));
    source = std::make_shared<DataSourceImpl<BufferChainPtr>>();
    source->close();

    connectSourceToSink(source, collector->sink(), reactor);
    // The source was closed before it had a sink, so completion can only come from the turn that
    // connecting has queued.
    reactor->runPending();
    EXPECT_EQ(collector, nullptr);
}

TEST_F(BodyCollectorTest, OverflowIsReportedOnceAndAtOnceAndMayDestroyTheCollector)
{
    const auto check = [&](auto collector) {
        int overflows = 0;
        auto onOverflow = [&] { ++overflows; };
        collector->setOverflowHandler(Delegate<void()>::referTo(onOverflow));
        connect(collector->sink());
        send(std::string(kMaxCollectedBodySize + 1, 'x'));
        EXPECT_EQ(overflows, 1);
        send("y");
        source->close();
        EXPECT_EQ(overflows, 1);

        // Destroys the first collector and makes a new one of the same type, which lets the lambda
        // serve both classes.
        collector = std::make_unique<typename decltype(collector)::element_type>();
        auto destroy = [&] { collector.reset(); };
        collector->setOverflowHandler(Delegate<void()>::referTo(destroy));
        connect(collector->sink());
        // The collector goes away while offer() is still running, and send() still expects that
        // call to return true.
        send(std::string(kMaxCollectedBodySize + 1, 'x'));
        EXPECT_FALSE(collector);
    };
    check(std::make_unique<BodyCollector>());
    check(std::make_unique<ChainBodyCollector>());
}

TEST_F(BodyCollectorTest, ChainCollectorJoinsPiecesUpToTheLimit)
{
    ChainBodyCollector collector;
    connect(collector.sink());
    send("one ");
    send("two");
    EXPECT_EQ(collector.body()->toString(), "one two");

    // Seven bytes are already there, so this fills the body exactly to the limit.
    send(std::string(kMaxCollectedBodySize - 7, 'x'));
    EXPECT_FALSE(collector.overflowed());
    send("y");
    send("z");
    EXPECT_TRUE(collector.overflowed());
    EXPECT_FALSE(collector.body());
    // An overflow gives back the buffers collected so far, and the pieces that arrive later are
    // not held either.
    EXPECT_EQ(pool.buffersInUse(), 0u);
}

} // namespace
} // namespace tervane
