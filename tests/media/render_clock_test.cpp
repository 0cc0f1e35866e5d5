/*
 * Checks how the render clock turns wall time into render time (getTime) and a render time back
 * into the wall time at which it is due (getReferenceTime). The wall clock is a manual one, so
 * results are exact to the microsecond. The cases go from the inactive clock through scaling and
 * its limits to speed changes, pauses and reading while another thread moves the clock.
 */
#include "tests/support/manual_clock.h"
#include "tvcore/media/render_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

namespace tervane::test {
namespace {

constexpr Time kBase = Time::fromSeconds(36'000);
constexpr Duration kSecond = Duration::seconds(1);

class RenderClockTest : public testing::Test {
protected:
    std::string text() const { return (std::ostringstream() << clock_).str(); }

    const std::shared_ptr<ManualClock> wall_ = std::make_shared<ManualClock>();
    RenderClock clock_{wall_};
};

TEST_F(RenderClockTest, InactiveClockMakesEverythingDueAndThenFollowsTheWallClock)
{
    clock_.setTime(kBase);
    clock_.setSpeed(-4);
    clock_.setPaused(true);
    clock_.reset();
    EXPECT_EQ(text(), "RC(inactive)");
    // The earliest time there is, so whatever is asked for counts as already due.
    EXPECT_EQ(clock_.getReferenceTime(kBase), Time::min());

    clock_.setSpeed(1.0);
    wall_->advance(kSecond);
    EXPECT_EQ(clock_.getTime(), wall_->now());
}

TEST_F(RenderClockTest, ScalesTruncatesAndSaturates)
{
    constexpr std::int64_t kLimit = std::int64_t{1} << 62;
    // Results are cut towards zero: -3 at speed 0.5 is -1.5 and gives -1, and a second at speed 3
    // takes 333'333. At speed -1 a time one second ahead was due a second ago. Huge results stop
    // at 2^62, and NaN gives 0 both ways.
    const struct {
        double speed;
        std::int64_t wallElapsed;
        std::int64_t renderElapsed;
        std::int64_t wallUntilOneSecond;
    } cases[] = {
        {2.0, 1'500'000, 3'000'000, 500'000},
        {-1.0, 1'000'000, -1'000'000, -1'000'000},
        {0.5, 1, 0, 2'000'000},
        {0.5, -3, -1, 2'000'000},
        {3.0, 1, 3, 333'333},
        {1e300, 1, kLimit, 0},
        {-1e300, 1, -kLimit, 0},
        {1e-300, 1'000'000, 0, kLimit},
        {NAN, 1'000'000, 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.speed);
        clock_.setSpeed(row.speed);
        clock_.setTime(kBase);
        // Taken before the wall clock advances, because the due time must not depend on how much
        // time has passed since.
        const Time anchor = wall_->now();
        wall_->advance(Duration::microseconds(row.wallElapsed));

        EXPECT_EQ((clock_.getTime() - kBase).totalMicroseconds(), row.renderElapsed);
        EXPECT_EQ((clock_.getReferenceTime(kBase + kSecond) - anchor).totalMicroseconds(), row.wallUntilOneSecond);
        EXPECT_EQ(clock_.isReverse(), row.speed < 0 || std::isnan(row.speed));
    }
}

TEST_F(RenderClockTest, StaysContinuousThroughSpeedChangesAndPauses)
{
    clock_.setTime(kBase);
    wall_->advance(kSecond);
    clock_.adjust(kSecond);
    clock_.setSpeed(0.5);
    wall_->advance(kSecond * 2);
    // One second played, one added by adjust, and two at half speed make three.
    EXPECT_EQ(text(), "RC(1970-01-01 10:00:03.000000, speed 0.5)");

    clock_.setPaused(true);
    // Neither passing time nor adjust moves a paused clock, and no render time will ever be due.
    wall_->advance(kSecond * 9);
    clock_.adjust(kSecond);
    EXPECT_EQ(text(), "RC(1970-01-01 10:00:03.000000, paused)");
    EXPECT_EQ(clock_.getReferenceTime(kBase), Time::max());

    clock_.setPaused(false);
    // Negative zero counts as standing still, not as reverse.
    clock_.setSpeed(-0.0);
    wall_->advance(kSecond);
    EXPECT_EQ(clock_.getReferenceTime(kBase), Time::max());
    EXPECT_FALSE(clock_.isReverse());

    clock_.setSpeed(-1);
    wall_->advance(kSecond);
    EXPECT_EQ(clock_.getTime(), kBase + kSecond * 2);
}

TEST_F(RenderClockTest, AnotherThreadNeverSeesAHalfChangedClock)
{
    // The render time stays equal to the wall clock, however often both parts of the anchor move.
    clock_.setSpeed(1.0);
    // A reader that mixed an old and a new part of the anchor would be off by a whole second. The
    // thread is stopped and joined when it goes out of scope.
    const std::jthread steering([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            wall_->advance(kSecond);
            clock_.rebase();
        }
    });
    for (int i = 0; i < 50'000; ++i)
        ASSERT_EQ(clock_.getReferenceTime(kBase), kBase);
}

} // namespace
} // namespace tervane::test
