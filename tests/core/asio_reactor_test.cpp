/*
 * Runs the reactor with small closures that append a letter to one shared string, so that a single
 * comparison shows which work ran, how often and in what order. The letter x stands for work that
 * must not run. Most tests drive the loop on their own thread, through run() or the pending and
 * until helpers; the tests of locking put it on a LoopThread and compete with it. Work is queued
 * under a liveness token, and renewing or destroying that token is how a test calls the work off.
 */
#include "tvcore/core/asio_reactor.h"

#include "tests/support/log_capture.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>

namespace tervane {
namespace {

/// An object whose end calls the function.
std::shared_ptr<void> onRelease(std::function<void()> function)
{
    // The pointer is null, but the shared_ptr still owns a control block, so the deleter runs
    // once, when the last copy goes.
    return std::shared_ptr<void>(nullptr, [function](void*) { function(); });
}

class AsioReactorTest : public testing::Test {
protected:
    Reactor::Task record(char event)
    {
        return [this, event] { events += event; };
    }

    std::string events;
    LivenessToken token;
    // Declared last and so destroyed first: work that it still holds may refer to the string and
    // the token above.
    std::shared_ptr<AsioReactor> reactor = makeAsioReactor();
};

TEST_F(AsioReactorTest, WorkRunsInOrderUnlessItsGuardHasExpired)
{
    LivenessToken renewed;
    reactor->post(token, record('a'));
    // Queued under the old state of the token. The renewal below comes before the loop runs, so
    // this x is dropped, while b, posted after the renewal, runs.
    reactor->post(renewed, record('x'));
    // The temporary token dies at the end of this statement, and the guard on the next line never
    // had a token; both count as expired.
    reactor->post(LivenessToken(), record('x'));
    reactor->post(LivenessGuard(), record('x'));
    renewed.renew();
    reactor->post(renewed, record('b'));
    EXPECT_EQ(events, "");

    test::runPending(*reactor);
    EXPECT_EQ(events, "ab");
}

TEST_F(AsioReactorTest, StopLetsEarlierWorkRunAndIsFinal)
{
    reactor->post(token, [&] {
        events += 'a';
        // This runs inside the loop, after stop() was called, so it is refused although the loop
        // is still working off a and b.
        reactor->post(token, record('x'));
    });
    reactor->post(token, record('b'));
    reactor->stop();
    reactor->post(token, record('x'));
    reactor->schedule(token, Duration(), record('x'));
    reactor->run();
    EXPECT_EQ(events, "ab");

    reactor->post(token, record('x'));
    reactor->run();
    reactor.reset();
    EXPECT_EQ(events, "ab");
}

TEST_F(AsioReactorTest, ScheduledWorkRunsByDueTimeAndNeverEarly)
{
    const auto start = std::chrono::steady_clock::now();
    // The longest delay must not wrap round to a due time in the past, or x would come first. The
    // shortest one lies before now and so runs ahead of b, whose delay is zero.
    reactor->schedule(token, Duration::max(), record('x'));
    reactor->schedule(token, Duration::min(), record('a'));
    reactor->schedule(token, Duration(), record('b'));
    reactor->schedule(LivenessToken(), Duration::milliseconds(10), record('x'));
    reactor->schedule(token, Duration::milliseconds(50), record('c'));

    ASSERT_TRUE(test::runUntil(*reactor, [&] { return events.size() >= 3; }));
    EXPECT_EQ(events, "abc");
    // The letter c comes last and is due after 50 ms, so less elapsed time here would mean that
    // the timer fired early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(AsioReactorTest, CancelledTimeOutsDoNotPileUp)
{
    const auto captured = std::make_shared<int>();
    reactor->schedule(token, Duration::milliseconds(50), record('a'));
    // Each closure holds one reference to the counter object, and its guard has expired by the
    // next pass. With a due time ten minutes off, the count can fall below 500 only if the reactor
    // drops dead entries before they are due.
    for (int i = 0; i < 5000; ++i)
        reactor->schedule(LivenessToken(), Duration::minutes(10), [captured] {});

    ASSERT_TRUE(test::runUntil(*reactor, [&] { return events == "a"; }));
    test::runPending(*reactor);
    EXPECT_LT(captured.use_count(), 500);
}

TEST_F(AsioReactorTest, ExceptionIsReportedAndTheLoopGoesOn)
{
    const test::LogCapture capture;
    reactor->setExceptionHandler([&](const std::exception& exception) { events += exception.what(); });
    reactor->post(token, [] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so the handler does not get it and it leaves run(). The task
    // after it stays queued for the second run().
    reactor->post(token, [] { throw 42; });
    reactor->post(token, record('!'));
    reactor->stop();

    EXPECT_THROW(reactor->run(), int);
    std::jthread([&] { reactor->run(); }).join(); // would wait for ever on a lock that a throw had left behind
    EXPECT_EQ(events, "boom!");
    // The whole log is compared, which shows that the int was not reported as well.
    EXPECT_EQ(capture.text(), "ERROR [asioreactor] Unhandled exception thrown by scheduled task: boom\n");
}

TEST_F(AsioReactorTest, TickersMayThrowAddAndEndEachOther)
{
    LivenessToken victimToken;
    auto late = [&] { events += 'l'; };
    auto victim = [&] { events += 'x'; };
    auto first = [&] {
        // True in the first call only, since events holds a letter from then on. It ends the
        // victim, which is next in line, and adds a ticker in the middle of a round.
        if (events.empty()) {
            victimToken.renew();
            reactor->addTicker(token, Delegate<void()>::referTo(late));
        }
        events += 'f';
        throw std::runtime_error("boom");
    };
    reactor->setExceptionHandler([&](const std::exception&) { events += '!'; });
    reactor->addTicker(token, Delegate<void()>::referTo(first));
    reactor->addTicker(victimToken, Delegate<void()>::referTo(victim));

    ASSERT_TRUE(test::runUntil(*reactor, [&] { return events.size() >= 8; }));
    // The rounds are "f!", "f!l" and "f!l": the victim is skipped at once, the late ticker joins
    // in the second round, and the throw stops neither the round nor later calls of the thrower.
    EXPECT_EQ(events, "f!f!lf!l");
}

TEST_F(AsioReactorTest, TicksStartAgainAfterTheLastTickerHasGone)
{
    auto once = [&] {
        events += 't';
        // The ticker ends itself by renewing its own token, so each registration gives exactly one
        // t. The next pass registers under the renewed token.
        token.renew();
    };
    for (const std::string expected : {"t", "tt"}) {
        reactor->addTicker(token, Delegate<void()>::referTo(once));
        ASSERT_TRUE(test::runUntil(*reactor, [&] { return events == expected; }));
    }
}

// The counter has no guard but the loop's lock, so the thread sanitizer sees any work or release outside of it.
TEST_F(AsioReactorTest, ThreadsPostAndLockWhileTheLoopRuns)
{
    constexpr int kRounds = 300;
    std::vector<int> seen[4];
    int counter = 0;
    const test::LoopThread loop(reactor);
    {
        // The inner scope joins the posting threads, so all work has been handed over before the
        // wait begins.
        std::vector<std::jthread> threads;
        for (std::vector<int>& mine : seen) {
            threads.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round) {
                    reactor->post(token, [&mine, round] { mine.push_back(round); });
                    reactor->schedule(token, Duration::microseconds(round), [&] { ++counter; });
                    const std::lock_guard lock(*reactor);
                    delayRelease(*reactor, onRelease([&] { ++counter; }));
                    ++counter;
                }
            });
        }
    }
    ASSERT_TRUE(test::waitUntil([&] {
        const std::lock_guard lock(*reactor);
        // Each round adds three: the scheduled task, the delayed release and the direct increment.
        // Four threads with 300 rounds give 3600.
        return counter == 4 * 3 * kRounds;
    }));

    std::vector<int> inOrder(kRounds);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    // Order is promised within one posting thread; nothing is checked about how the threads
    // interleave.
    for (const std::vector<int>& mine : seen)
        EXPECT_EQ(mine, inOrder);
}

TEST_F(AsioReactorTest, DelayedReleaseWaitsUntilTheOwnerOfTheLockHasLeftEveryLevel)
{
    std::atomic<std::thread::id> releasedOn;
    const auto released = [&] { return releasedOn.load() != std::thread::id(); };
    const test::LoopThread loop(reactor);

    reactor->lock();
    // The second level makes the first unlock() insufficient: the release has to wait for the last
    // one.
    reactor->lock();
    delayRelease(*reactor, onRelease([&] { releasedOn = std::this_thread::get_id(); }));
    reactor->unlock();
    std::jthread([&] { reactor->unlock(); }).join(); // not the owner, so without effect
    EXPECT_FALSE(test::waitUntil(released, Duration::milliseconds(50)));
    reactor->unlock();

    ASSERT_TRUE(test::waitUntil(released));
    // The object ends on the loop's thread, not in the unlock() of the thread that gave it up.
    EXPECT_EQ(releasedOn.load(), loop.id());
}

TEST_F(AsioReactorTest, DiscardingFreesAReactorThatItsOwnWorkHolds)
{
    reactor->stop();
    reactor->run();
    // The end of this object delays another release, which holds the reactor itself. Discarding
    // must therefore go on until nothing new turns up, or the reactor would keep itself alive.
    delayRelease(*reactor, onRelease([held = reactor] { delayRelease(*held, held); }));
    reactor->schedule(token, Duration::minutes(1), [this, held = reactor] { events += 'x'; });

    reactor->discardPendingWork();
    // Only the fixture's own pointer is left, so the scheduled closure has been destroyed too, and
    // the empty string shows that it was not run.
    EXPECT_EQ(reactor.use_count(), 1);
    EXPECT_EQ(events, "");
}

} // namespace
} // namespace tervane
