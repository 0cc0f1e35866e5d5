/*
 * Checks how reports about received and decoded frames steer the clocks of a
 * SynchingRenderTimingManager, and how a PlaybackSpeedMonitor rates the movement of a clock. The
 * tests work on a Timing, whose ManualClock stands still unless it is moved, so expected values
 * are exact or tightly bounded. In live mode received frames supply margins, and a decoded frame
 * applies the adjustment once the update period has passed. In recorded mode a decoded frame that
 * is late pulls the clock back.
 */
#include "tests/render/helpers.h"
#include "tests/support/manual_clock.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/playback_speed_monitor.h"
#include "tvcore/render/synching_render_timing_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tervane::test {
namespace {

/// A manager in live or recorded mode, with the clock of sync ID 0.
struct Timing {
    // The mode has to be set before the clock is fetched: sync ID 0 has a clock of its own in live
    // mode, but gets the player's clock in recorded mode.
    explicit Timing(bool live)
    {
        manager.setLiveMode(live);
        clock = manager.getSyncClock(0);
    }

    // Puts every track on sync ID 0, so that they compete for one clock. Asking again for the same
    // stream and type leads to the same track, with its latency kept.
    std::shared_ptr<RenderTimingReporter> track(std::uint64_t stream, MediaType type = MediaType::Video)
    {
        return manager.getTrackReporter(stream, type, 0, "camera");
    }

    /// Reports a frame that has come this long before its time.
    void receive(RenderTimingReporter& reporter, Duration early, bool clean = true)
    {
        reporter.onFrameReceived(clock->getTime() + early, clean);
    }

    /// Starts the live clock at time 0 of the recordings, and the period of its updates, without leaving statistics.
    void startLiveClock(RenderTimingReporter& video)
    {
        video.onFrameReceived(at(0), false);
        video.onFrameDecoded(at(0), false, Duration());
    }

    /// How far a decoded frame moves the clock after this much time has passed.
    Duration adjustmentAfter(Duration wait, RenderTimingReporter& reporter)
    {
        // The clock is read after the wait, so its ordinary running is not counted as an
        // adjustment.
        wall->advance(wait);
        const Time before = clock->getTime();
        reporter.onFrameDecoded(before, false, Duration());
        return clock->getTime() - before;
    }

    const std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>();
    SynchingRenderTimingManager manager{wall, std::make_shared<DefaultRenderTimingStrategyFactory>(wall)};
    std::shared_ptr<RenderClock> clock;
};

constexpr Duration kUpdatePeriod = Duration::seconds(4);
constexpr Duration us(std::int64_t count)
{
    return Duration::microseconds(count);
}

TEST(LiveTiming, ClockMovesByAQuarterOfTheSmallestMargin)
{
    // With 570 and 340 ms the smaller margin decides: 340 / 4 = 85. With 5000 and 1000 ms the step
    // is 500, a quarter of 2000, so a margin far above the other one raises it. The cases in
    // microseconds fix the rounding towards zero: -5 / 4 gives -1 and -3 / 4 gives 0.
    const struct {
        Duration first, second, adjustment;
    } cases[] = {
        {ms(570), ms(340), ms(85)}, {ms(5000), ms(1000), ms(500)}, {ms(-200), ms(0), ms(-50)},
        {us(-5), ms(1), us(-1)},    {us(-3), ms(1), us(0)},
    };
    for (const auto& [firstMargin, secondMargin, adjustment] : cases) {
        Timing timing(true);
        const auto first = timing.track(1);
        const auto second = timing.track(2);
        timing.startLiveClock(*first);
        timing.receive(*first, firstMargin);
        timing.receive(*second, secondMargin);
        EXPECT_EQ(timing.clock->getTime(), at(0));

        // One microsecond short of the period nothing moves; the next call completes the period.
        EXPECT_EQ(timing.adjustmentAfter(kUpdatePeriod - us(1), *first), Duration());
        EXPECT_EQ(timing.adjustmentAfter(us(1), *first), adjustment);
    }
}

TEST(LiveTiming, MarginAllowsForJitterDecodingAndLatency)
{
    Timing timing(true);
    const auto video = timing.track(1);
    const auto audio = timing.track(1, MediaType::Audio);
    audio->setLatency(ms(60));
    timing.startLiveClock(*video);
    EXPECT_EQ(timing.clock->getTime(), at(0) - ms(60)) << "the sound has its latency from the start";

    // A mean of 800 ms with a deviation of 240 ms. Neither the delta frame nor the first key frame's decoding counts.
    timing.receive(*video, ms(840));
    timing.receive(*video, ms(-5000), false);
    // This margin is 240 ms below the first and lowers the mean by a sixth of that, from 840 to
    // 800 ms.
    timing.receive(*video, ms(600));
    video->onFrameDecoded(at(0), true, ms(900));
    video->onFrameDecoded(at(0), true, ms(40));
    timing.receive(*audio, ms(600), false);

    // The video has 800 - 240 - 40 = 520 ms to spare and the sound 600 - 60 = 540, so the video
    // decides and the clock moves by 130 ms. After that the video has 800 - 130 - 40 = 630 and the
    // sound 600 - 130 - 60 = 410.
    EXPECT_EQ(timing.adjustmentAfter(kUpdatePeriod, *video), ms(800 - 240 - 40) / 4);
    // The means have followed the clock and the deviation is forgotten, so now the sound sets the pace.
    EXPECT_EQ(timing.adjustmentAfter(kUpdatePeriod, *video), ms(600 - 130 - 60) / 4);
}

TEST(LiveTiming, DelayDoesNotCreepOverHoursOfJitterAndDrift)
{
    const struct {
        // Microseconds that the recorder's time gains on the wall clock in a second.
        std::int64_t driftPpm;
        /// A camera without a microphone. Its audio track never reports, and so keeps the clock from closing in on the
        /// video by more than the spread that is allowed between tracks.
        bool silentTrack;
        Duration limit;
    } cases[] = {{-200, false, ms(120)}, {200, false, ms(120)}, {-400, true, ms(2120)}, {400, true, ms(3120)}};
    for (const auto& [driftPpm, silentTrack, limit] : cases) {
        SCOPED_TRACE(driftPpm);
        Timing timing(true);
        const auto video = timing.track(1);
        if (silentTrack)
            timing.track(1, MediaType::Audio)->setLatency(ms(60));
        const Time start = timing.wall->now();
        // The fixed seed repeats the same jitter on each run.
        std::mt19937 random(1);

        // The first frame comes two seconds late, and sets the clock that far behind.
        video->onFrameReceived(at(-2000), true);
        Duration longest = Duration::min();
        Duration shortest = Duration::max();
        // Five frames a second for six hours. At 400 ppm the recorder's time drifts by 8.64 s in
        // that span, so a clock that did not follow would break the limits.
        for (std::int64_t frame = 0; frame < 6 * 3600 * 5; ++frame) {
            const Time sentAt = start + ms(frame * 200);
            const Time frameTime = at(frame * 200) + us(frame * driftPpm / 5);
            // The jitter stays below the 200 ms between frames, so the wall clock still moves
            // forward from frame to frame.
            timing.wall->setNow(sentAt + ms(random() % 80));
            video->onFrameReceived(frameTime, frame % 5 == 0);
            video->onFrameDecoded(frameTime, frame % 5 == 0, ms(5));

            if (frame > 120 * 5) {
                const Duration delay = timing.clock->getReferenceTime(frameTime) - sentAt;
                longest = std::max(longest, delay);
                shortest = std::min(shortest, delay);
            }
        }
        EXPECT_LT(longest, limit);
        EXPECT_GT(shortest, ms(30));
    }
}

TEST(LiveTiming, RecoversFromAJumpOfTheRecordersTime)
{
    // The last jump is 2^61 microseconds, a quarter of the range of a signed 64-bit count, so four
    // such values added up no longer fit.
    for (const Duration jump : {Duration::hours(1), Duration::hours(-1), Duration::days(-365), us(1LL << 61)}) {
        Timing timing(true);
        const auto video = timing.track(1);
        Time frameTime = at(0);
        for (int second = 0; second < 1500; ++second) {
            // The jump is added once and stays in the frame time, which leaves the clock 1489
            // further steps to catch up.
            frameTime += Duration::seconds(1) + (second == 10 ? jump : Duration());
            timing.wall->advance(Duration::seconds(1));
            video->onFrameReceived(frameTime, true);
            video->onFrameDecoded(frameTime, true, ms(5));
        }
        EXPECT_LT((timing.clock->getTime() - frameTime).abs(), ms(20)) << jump;
    }
}

TEST(RecordedTiming, OnlyALateFrameOnARunningClockPullsItBack)
{
    // In forward play a frame may be 30 ms behind the clock after its latency is taken off: 970
    // passes, while 969 pulls the clock to 969. With 60 ms of latency 1030 and 1029 give the same
    // two results. In reverse the sides change, so 500 is early and 1100 is late.
    const struct {
        double speed;
        bool paused;
        std::int64_t latency, frame, clockAfterwards;
    } cases[] = {
        // The clock stands at 1000.
        {1, false, 0, 970, 1000},  {1, false, 0, 969, 969},    {1, false, 60, 1030, 1000}, {1, false, 60, 1029, 969},
        {-1, false, 0, 500, 1000}, {-1, false, 0, 1100, 1100}, {1, true, 0, 100, 1000},    {0, false, 60, 2000, 1000},
    };
    for (const auto& [speed, paused, latency, frame, clockAfterwards] : cases) {
        Timing timing(false);
        timing.clock->setSpeed(speed);
        timing.clock->setPaused(paused);
        timing.clock->setTime(at(1000));
        timing.track(1)->setLatency(ms(latency));
        timing.track(1)->onFrameReceived(at(frame), true);
        timing.track(1)->onFrameDecoded(at(frame), true, Duration());
        EXPECT_EQ(offsetOf(timing.clock->getTime()), clockAfterwards) << speed << ' ' << frame;
    }
}

TEST(TimingManager, SyncIdsShareThePlayersClockOnlyInRecordedPlay)
{
    Timing timing(true);
    SynchingRenderTimingManager& manager = timing.manager;
    EXPECT_NE(timing.clock, manager.getRenderClock());
    EXPECT_NE(timing.clock, manager.getSyncClock(1));
    // Setting the same mode again keeps the clock, while resetTiming() replaces it, so a pointer
    // fetched earlier is then out of date.
    manager.setLiveMode(true);
    EXPECT_EQ(manager.getSyncClock(0), timing.clock);
    manager.resetTiming(0);
    EXPECT_NE(manager.getSyncClock(0), timing.clock);

    manager.setLiveMode(false);
    EXPECT_EQ(manager.getSyncClock(0), manager.getRenderClock());
    EXPECT_EQ(manager.getSyncClock(1), manager.getRenderClock());
}

TEST(TimingManager, ReporterKeepsItsLatencyAcrossAChangeOfMode)
{
    Timing timing(true);
    const auto reporter = timing.track(1);
    reporter->setLatency(ms(60));
    timing.manager.setLiveMode(false);
    reporter->onFrameDecoded(at(1000), true, Duration());
    EXPECT_EQ(timing.manager.getRenderClock()->getTime(), at(940));
}

TEST(TimingManager, ReporterThatIsCutOffMovesNoClock)
{
    using Cut = std::function<void(SynchingRenderTimingManager&)>;
    // The test still holds the reporter after each cut. The last cut also checks that passing
    // through both modes does not attach it again.
    const Cut cuts[] = {
        [](auto& manager) { manager.removeStream(1, 0); },
        [](auto& manager) { manager.resetTiming(0); },
        [](auto& manager) { manager.reset(); },
        [](auto& manager) {
            manager.resetTiming(0);
            manager.removeStream(1, 0);
            manager.setLiveMode(true);
            manager.setLiveMode(false);
        },
    };
    for (const Cut& cut : cuts) {
        for (const bool live : {false, true}) {
            Timing timing(live);
            const auto reporter = timing.track(1);
            const auto playerClock = timing.manager.getRenderClock();
            // Five seconds ahead of the frame below, so in recorded mode an attached reporter
            // would pull the clock back.
            playerClock->setTime(at(5000));
            timing.clock->setTime(at(5000));

            cut(timing.manager);
            reporter->onFrameReceived(at(0), true);
            reporter->onFrameDecoded(at(0), true, Duration());
            EXPECT_EQ(timing.clock->getTime(), at(5000));
            EXPECT_EQ(playerClock->getTime(), at(5000));
        }
    }
}

TEST(PlaybackSpeedMonitor, TellsHowMuchOfTheSpeedIsReached)
{
    Timing timing(false);
    RenderClock& clock = *timing.clock;
    clock.setSpeed(2);
    clock.setTime(at(0));
    PlaybackSpeedMonitor monitor(timing.wall, timing.clock);
    const auto checkAfter = [&](Duration wait, Duration jump = {}) {
        timing.wall->advance(wait);
        clock.setTime(clock.getTime() + jump);
        monitor.checkSpeed();
    };

    checkAfter(ms(2000));
    // At double speed 2000 ms of waiting are worth 4000 ms of clock time, so this jump leaves 3600
    // / 4000 = 0.9.
    checkAfter(ms(2000), ms(-400));
    // Neither of these gives a sample.
    checkAfter(ms(2000), ms(-60'000));
    checkAfter(ms(0), ms(1000));
    // Full speed is reported until there are ten samples. The nine rounds add nine of 1.0 to the
    // one of 0.9, and 9.9 / 10 = 0.99.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(monitor.getMeasuredSpeed(), 1.0);
        checkAfter(ms(2000));
    }
    EXPECT_DOUBLE_EQ(monitor.getMeasuredSpeed(), 0.99);

    // Going to speed 0 and back leaves no trace of the 0.99.
    clock.setSpeed(0);
    EXPECT_EQ(monitor.getMeasuredSpeed(), 1.0);
    clock.setSpeed(2);
    checkAfter(ms(2000));
    EXPECT_DOUBLE_EQ(monitor.getMeasuredSpeed(), 1.0);
}

} // namespace
} // namespace tervane::test
