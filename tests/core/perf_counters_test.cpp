/*
 * Renders a tree of counters as compact text through a visitor and compares the text after each
 * change. Handles feed level counters, a manual clock times the rate counter, and paths with "|"
 * between names pick the nodes. The last test uses the process-wide root node, so its path must
 * not be shared with other users of that tree.
 */
#include "tvcore/core/perf_counters.h"

#include "tests/support/manual_clock.h"
#include "tvcore/core/buffers/buffer_pool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tervane::perf {
namespace {

std::string reportOf(CounterNode& node, std::string_view path = "")
{
    // A node becomes its name with its contents in braces, so nesting and order can be read from
    // one string.
    struct Printer : CounterVisitor {
        void enterNode(const std::string& name) override { out << name << '{'; }
        void leaveNode(const std::string&) override { out << '}'; }
        void level(const std::string& name, const LevelSnapshot& s) override
        {
            out << name << '=' << s.level << " in " << s.minimum << ".." << s.maximum << " mean " << s.mean << " sd "
                << s.standardDeviation << ';';
        }
        void rate(const std::string& name, const RateSnapshot& s) override
        {
            out << name << '=' << s.total << " at " << s.rate << ';';
        }
        std::ostringstream out;
    } printer;
    reportPath(node, path, printer);
    return printer.out.str();
}

TEST(PerfCounters, LevelKeepsExtremesAndMovingAverages)
{
    const auto root = std::make_shared<CounterNode>();
    CounterHandle<LevelCounterWithStats> handle;
    // No counter is attached yet, so 99 is dropped and shows up in neither the maximum nor the
    // mean.
    handle.update(99);
    handle.attach(getLevelCounter(*root, "n"));
    for (const int level : {10, 20, 30})
        handle.update(level);
    // The first value sets the mean, and each later one moves it by 2% of the distance: 10, then
    // 10.2, then 10.2 + 0.02 * 19.8 = 10.596.
    EXPECT_EQ(reportOf(*root), "n=30 in 10..30 mean 10.596 sd 10.2879;");
    // Clearing sets the level to 0 without counting it as a sample, so the minimum stays 10. Only
    // the reset below wipes the statistics.
    handle.clear();
    EXPECT_EQ(reportOf(*root), "n=0 in 10..30 mean 10.596 sd 10.2879;");
    handle.reset();
    EXPECT_EQ(reportOf(*root), "n=0 in 0..0 mean 0 sd 0;");
}

TEST(PerfCounters, RateCoversTheLastFinishedPeriod)
{
    const auto clock = std::make_shared<test::ManualClock>();
    const auto root = std::make_shared<CounterNode>();
    const auto counter = std::make_shared<RateCounter>(clock);
    root->addCounter(counter, "r");
    // The name is taken by a counter of another type, which is reported and not replaced.
    EXPECT_THROW(getLevelCounter(*root, "r"), std::bad_cast);

    counter->add(5);
    clock->advance(Duration::seconds(1));
    counter->add(5);
    EXPECT_EQ(reportOf(*root), "r=10 at 0;");
    clock->advance(Duration::milliseconds(1500));
    // Closes the period of 2.5 seconds with 10 / 2.5 = 4. The 1 added here counts towards the next
    // period, which gives 1 / 2 = 0.5.
    counter->add(1);
    EXPECT_EQ(reportOf(*root), "r=11 at 4;");
    clock->advance(Duration::seconds(2));
    // Adding 0 leaves the total alone but lets the counter notice that the period is over.
    counter->add(0);
    EXPECT_EQ(reportOf(*root), "r=11 at 0.5;");
}

TEST(PerfCounters, TreeReportsInOrderAndShedsEmptyNodes)
{
    const auto root = std::make_shared<CounterNode>();
    const auto addRate = [&](const char* path) {
        const auto counter = std::make_shared<RateCounter>();
        const auto [node, name] = root->resolvePath(path);
        node->addCounter(counter, name);
        return counter;
    };
    CounterHandle<RateCounter> kept, removed;
    kept.attach(addRate("b|x"));
    // With true, releasing the handle also takes the counter out of the tree.
    removed.attach(addRate("a|deep|y"), true);
    addRate("z");
    // A node's counters come before its child nodes, and children are sorted by name, not by order
    // of creation.
    EXPECT_EQ(reportOf(*root), "z=0 at 0;a{deep{y=0 at 0;}}b{x=0 at 0;}");
    EXPECT_EQ(reportOf(*root, "a|deep"), "y=0 at 0;");
    EXPECT_EQ(reportOf(*root, "a|missing"), "");

    kept.release();
    // Removing y leaves "deep" and then "a" empty, and both vanish. Releasing the other handle
    // left x in place.
    removed.release();
    EXPECT_EQ(reportOf(*root), "z=0 at 0;b{x=0 at 0;}");
}

TEST(PerfCounters, PoolPublishesItsBuffersInUse)
{
    BufferPool pool(4);
    attachCounter(pool, "test|pool|buffers");
    EXPECT_EQ(getLevelCounter(rootCounterNode(), "test|pool|buffers"),
              rootCounterNode().find("test|pool")->findCounter("buffers"));
    // Nine bytes need three buffers of four, and the trim below gives one of them back.
    BufferChain chain = pool.allocate(9);
    EXPECT_TRUE(reportOf(rootCounterNode(), "test|pool").starts_with("buffers=3 "));
    trimBufferChain(chain, 4);
    EXPECT_TRUE(reportOf(rootCounterNode(), "test|pool").starts_with("buffers=2 "));
}

} // namespace
} // namespace tervane::perf
