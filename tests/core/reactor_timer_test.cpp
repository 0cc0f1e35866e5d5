/*
 * Runs a timer on a manual reactor, whose virtual time moves only when a test or a callback
 * advances it, so a minute passes at once. The tests count firings to show that a timer holds one
 * pending start at most, and that stopping, restarting or destroying it cancels what was pending.
 */
#include "tvcore/core/reactor_timer.h"

#include "tests/support/manual_reactor.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

constexpr Duration kSecond = Duration::seconds(1);
constexpr Duration kLong = Duration::minutes(1);

class ReactorTimerTest : public testing::Test {
protected:
    const std::shared_ptr<test::ManualReactor> reactor = std::make_shared<test::ManualReactor>();
    // Held by pointer so that a test, or the timer's own callback, can destroy it early.
    std::unique_ptr<ReactorTimer> timer = std::make_unique<ReactorTimer>(reactor);
    int firings = 0;
};

TEST_F(ReactorTimerTest, OnlyTheLatestStartFires)
{
    timer->start(kSecond, [] { FAIL(); });
    timer->start(kSecond * 2, [&] {
        ++firings;
        // A single-shot timer already counts as idle while its callback runs.
        EXPECT_FALSE(timer->isPending());
    });
    reactor->advance(kSecond);
    EXPECT_TRUE(timer->isPending());
    reactor->advance(kLong);
    EXPECT_EQ(firings, 1);

    timer->start(kSecond, [] { FAIL(); });
    timer->stop();
    EXPECT_FALSE(timer->isPending());
    reactor->advance(kLong);

    timer->start(kSecond, [] { FAIL(); });
    timer.reset();
    reactor->advance(kLong);
}

TEST_F(ReactorTimerTest, RepeatsFromTheEndOfTheCallback)
{
    const auto takeASecond = [&] {
        ++firings;
        // Each call uses up a second, and the next interval starts after it. The firings fall at
        // 1, 3 and 5 seconds, and not at each of the six.
        reactor->clock().advance(kSecond);
    };
    timer->start(kSecond, takeASecond, true);
    reactor->advance(kSecond * 6);
    EXPECT_EQ(firings, 3);
    EXPECT_TRUE(timer->isPending());

    // A zero interval cannot repeat, as it would never let time move on, so it fires once and
    // ends.
    timer->start(Duration(), takeASecond, true);
    reactor->advance(kLong);
    EXPECT_EQ(firings, 4);
    EXPECT_FALSE(timer->isPending());
}

TEST_F(ReactorTimerTest, CallbackCanEndTheRepetition)
{
    bool replacementFired = false;
    // The ending that destroys the timer must stay last, since the loop starts the same timer
    // again for each one.
    const std::function<void()> endings[] = {
        [&] { timer->stop(); },
        [&] { timer->start(kSecond, [&] { replacementFired = true; }); },
        [&] { throw std::runtime_error("boom"); },
        [&] { timer.reset(); },
    };
    // Keeps the exception of the third ending from leaving the reactor.
    reactor->setExceptionHandler([](const std::exception&) {});
    for (const auto& ending : endings) {
        SCOPED_TRACE(&ending - endings);
        firings = 0;
        const auto callback = [&] {
            ++firings;
            ending();
        };
        timer->start(kSecond, callback, true);
        reactor->advance(kLong);
        EXPECT_EQ(firings, 1);
        EXPECT_FALSE(timer && timer->isPending());
    }
    EXPECT_TRUE(replacementFired);
}

} // namespace
} // namespace tervane
