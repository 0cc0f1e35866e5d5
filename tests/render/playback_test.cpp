/*
 * Plays pretended recordings through the real player and camera pipelines on a hand-driven clock,
 * and checks which pictures are shown, when, and where the player's clock stands. A test builds a
 * PlaybackRig, gives it cameras with a described recording, starts recorded or live play, and lets
 * time pass with run. It then reads the camera's shown list, its retriever and the player's state.
 * Time moves just when a test makes it move, so the order of controls and runs is part of each
 * case. Tables hold variants of one situation, with expectPlaying as the usual proof that a stream
 * has settled.
 */
#include "tests/render/playback_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>

namespace tervane::test {
namespace {

using dir::Direction;
using mediastat::MediaStatus;

// Pictures are fetched once per draw, so a picture can be seen up to this long after it was due.
// Time checks on single pictures allow for it.
constexpr std::int64_t kDrawMs = PlaybackRig::kDrawMs;
// Comparing the whole list with this one catches three things together: a start that reported
// nothing, one that reported twice, and one that reported failure.
const std::vector<bool> kSucceededOnce = {true};

/// Runs for a while and expects the camera to show every picture meanwhile, in step with the player's clock.
void expectPlaying(PlaybackRig& rig, const Camera& camera, double speed = 1)
{
    // Count and clock are both taken before the run, so the checks concern only what happens
    // during it. A stream that showed the right number of pictures earlier and then stopped fails
    // here.
    const std::size_t before = camera.shown.size();
    const std::int64_t from = rig.playbackTime();
    // Ten pictures cover 400 ms of recording, which takes 400 ms of real time at speed 1, 800 ms
    // at 0.5 and 200 ms at 2. The speed is only used for this sum and is not set on the player, so
    // the caller has to pass the one in force. It must be positive and one at which every picture
    // is shown, not just key frames.
    rig.run(static_cast<std::int64_t>(10 * kFrameMs / speed));
    EXPECT_EQ(rig.playbackTime() - from, 10 * kFrameMs);
    EXPECT_EQ(camera.shown.size() - before, 10U);
    // The count alone would pass for a stream that plays at the right rate but from the wrong
    // place. This ties the picture on show to the clock, to within one picture.
    EXPECT_NEAR(camera.onShow(), rig.playbackTime(), kFrameMs);
}

/// The percentage of the next second in which sound is heard.
int percentAudible(PlaybackRig& rig, const Camera& camera)
{
    int audible = 0;
    for (int i = 0; i < 100; ++i) {
        rig.run(10);
        // One look after each of 100 steps of 10 ms makes the count a percentage without scaling.
        // The run also draws the cameras, so play goes on as usual, and a whole second has passed
        // for the caller afterwards.
        audible += camera.speaker->currentSample() != 0;
    }
    return audible;
}

// Four seconds at 40 ms a picture make 100 pictures for each camera. The run lasts 100 ms longer,
// so that both streams have also met the end of their data when the status is checked. The second
// camera has B-frames, whose pictures are decoded in another order than they are shown.
TEST(Playback, TwoStreamsShowEveryPictureOnceAndOnTime)
{
    PlaybackRig rig;
    rig.addCamera({.spans = {{0, 4000}}});
    rig.addCamera({.spans = {{0, 4000}}, .bFrames = 2});
    const Time startedAt = rig.reactor->clock().now();
    rig.start(0);
    rig.run(4100);

    EXPECT_EQ(rig.completions, kSucceededOnce);
    for (const Camera& camera : rig.cameras) {
        const auto& pictures = loopedClip(camera.recording.bFrames).pictures;
        ASSERT_EQ(camera.shown.size(), 100U);
        for (std::size_t i = 0; i < camera.shown.size(); ++i) {
            const Camera::Picture& picture = camera.shown[i];
            // Play starts at 0 and at speed 1, so a picture's place in the recording is also the
            // time after the start at which it is due: picture 25 at 1000 ms.
            const auto due = static_cast<std::int64_t>(i) * kFrameMs;
            EXPECT_EQ(picture.time, at(due));
            // The clip lasts two seconds, or 50 pictures, and is recorded over and over, so
            // picture 50 has to carry the bytes of picture 0 again. Comparing inside EXPECT_TRUE
            // keeps raw picture data out of the failure message, which names the index instead.
            EXPECT_TRUE(picture.bytes == pictures[i % pictures.size()]) << "picture " << i;
            // The end of the data makes the last picture show early.
            const std::int64_t tolerance = i + 1 < camera.shown.size() ? kDrawMs : kFrameMs;
            EXPECT_NEAR((picture.shownAt - startedAt).totalMilliseconds(), due, tolerance) << "picture " << i;
        }
        EXPECT_EQ(camera.stream->getMediaStatus(), MediaStatus::NoMediaPresent);
    }
    // Streams that have run out no longer count as active, though they are still in the player.
    EXPECT_EQ(rig.player->getActiveStreamCount(), 0U);
}

TEST(Playback, StreamsFollowEverySpeedInBothDirections)
{
    PlaybackRig rig;
    // The cameras live in a std::list, so references to them stay valid when more are added. The
    // tests depend on this wherever they keep a camera and then add another.
    const Camera& first = rig.addCamera({.spans = {{0, 60'000}}});
    const Camera& second = rig.addCamera({.spans = {{0, 60'000}}, .bFrames = 2});
    rig.start(30'000);
    rig.run(100);

    // The rows run one after another on the same rig, so their order matters. From about 30.1 s
    // the clock climbs to 43.1 s, falls back to 27.1 s at -8 and ends at 43.6 s, always inside the
    // 60 s of recording. A new row must keep it there.
    const struct {
        double speed;
        // Key frames lie 400 ms apart. Speed 4 shows every second one, which is a picture each 200
        // ms of real time; speeds 8 and -8 show every third, one each 150 ms. At -1 every key
        // frame is shown, and from 0.25 to 2 every picture is.
        std::int64_t msBetweenPictures;
    } cases[] = {{0.5, 40}, {2, 40}, {4, 800}, {-1, 400}, {1, 40}, {-8, 1200}, {8, 1200}, {0.25, 40}};
    for (const auto& [speed, msBetweenPictures] : cases) {
        SCOPED_TRACE(speed);
        const std::int64_t from = rig.playbackTime();
        rig.player->setSpeed(speed);
        rig.run(2000);
        EXPECT_NEAR(rig.playbackTime() - from, speed * 2000, 1);
        EXPECT_NEAR(first.onShow(), rig.playbackTime(), msBetweenPictures);
        EXPECT_EQ(second.onShow(), first.onShow());
        // The last two pictures give the spacing and, through its sign, the direction. Each run of
        // 2000 ms shows several pictures even at the sparsest spacing, so both of them belong to
        // the current speed and not to the row before.
        EXPECT_EQ(first.onShow() - offsetOf(first.shown.end()[-2].time),
                  speed < 0 ? -msBetweenPictures : msBetweenPictures);
        EXPECT_EQ(offsetOf(rig.player->getFrameTime()), first.onShow());
    }

    const std::int64_t held = rig.playbackTime();
    const std::size_t shown = first.shown.size();
    // Speed 0 holds the clock where it is instead of moving it back to the picture on show, which
    // is why it is compared with the clock's own earlier value. Setting speed 1 has to resume play
    // without a new start.
    rig.player->setSpeed(0);
    rig.run(1000);
    EXPECT_EQ(rig.playbackTime(), held);
    EXPECT_EQ(first.shown.size(), shown);
    rig.player->setSpeed(1);
    expectPlaying(rig, first);
}

// Both ways of sending the pictures before a start time are tried, since a step may have to begin
// decoding at an earlier key frame and pass over pictures. One stream has B-frames, and both must
// land on the same picture at every step.
TEST(Playback, StepsFrameByFrameAndPlaysOnFromThere)
{
    for (const bool marksCatchUp : {true, false}) {
        SCOPED_TRACE(marksCatchUp);
        PlaybackRig rig;
        const Camera& first = rig.addCamera({.marksCatchUp = marksCatchUp});
        const Camera& second = rig.addCamera({.bFrames = 2, .marksCatchUp = marksCatchUp});
        rig.start(0);
        rig.run(450);
        rig.player->setPaused(true);
        rig.run(500);
        // After 450 ms the latest picture is the one at 440, and pausing sets the clock to that
        // picture instead of leaving it at 450. Steps are counted from there.
        EXPECT_EQ(first.onShow(), 440);
        EXPECT_EQ(rig.playbackTime(), 440);

        std::int64_t expected = 440;
        // The steps lead through 480, 440, 400, 360, 320, 360 and 320. Going from 400 to 360
        // crosses the key frame at 400, so the picture before it belongs to the group that begins
        // at 0. The last two steps turn round inside that group.
        for (const int sign : {1, -1, -1, -1, -1, 1, -1}) {
            // Emptied before each step, so that the check below sees the outcome of this step
            // alone.
            rig.completions.clear();
            rig.step(sign > 0 ? Direction::Forwards : Direction::Backwards);
            rig.run(100);
            expected += sign * kFrameMs;
            EXPECT_EQ(rig.completions, kSucceededOnce);
            EXPECT_EQ(first.onShow(), expected);
            EXPECT_EQ(second.onShow(), expected);
            EXPECT_EQ(rig.playbackTime(), expected);
            EXPECT_TRUE(rig.player->isPaused());
        }

        rig.player->setPaused(false);
        expectPlaying(rig, first);
        expectPlaying(rig, second);
    }
}

TEST(Playback, GapIsSkippedOnlyWhileNoStreamHasPictures)
{
    for (const int bFrames : {0, 2}) {
        SCOPED_TRACE(bFrames);
        PlaybackRig rig;
        const Camera& first = rig.addCamera({.spans = {{0, 800}, {60'000, 64'000}}, .bFrames = bFrames});
        const Camera& second = rig.addCamera({.spans = {{0, 2000}, {61'200, 64'000}}, .bFrames = bFrames});
        rig.start(0);

        // At 1500 the first recording has ended, with its last picture at 760, while the second
        // lasts until 2000. One active stream is enough to keep the clock running at its normal
        // pace through the first one's gap.
        rig.run(1500);
        EXPECT_EQ(rig.playbackTime(), 1500);
        EXPECT_EQ(first.onShow(), 760);
        EXPECT_EQ(rig.player->getActiveStreamCount(), 1U);

        // The second recording ends 500 ms into this run. Then no stream has pictures, and the
        // clock jumps to 60,000, the nearest far side, leaving about 100 ms of play behind it.
        rig.run(600);
        EXPECT_NEAR(rig.playbackTime(), 60'100, 100);
        expectPlaying(rig, first);
        // The check before this took the clock to about 60,500. The second stream goes on at
        // 61,200, so it still shows its last picture from before the gap, at 1960.
        EXPECT_EQ(second.onShow(), 1960);

        rig.run(1000);
        expectPlaying(rig, second);

        // From about 61,900 the clock needs 1900 ms to come back to 60,000, and the remaining 600
        // ms are played backwards from 2000. This way round the gap has to be left at the end of
        // the second recording, which reaches further than the first.
        rig.player->setSpeed(-1);
        rig.run(2500);
        EXPECT_LT(rig.playbackTime(), 2000);
        EXPECT_NEAR(second.onShow(), rig.playbackTime(), 400);
    }
}

TEST(Playback, SeekBackIntoAGapGoesOnOverItFromThePictureBefore)
{
    for (const double speed : {1.0, 0.25}) {
        for (const bool overtakesASeek : {false, true}) {
            SCOPED_TRACE(words(speed, overtakesASeek));
            PlaybackRig rig;
            const Camera& first = rig.addCamera({.spans = {{0, 10'000}, {40'000, 60'000}}});
            const Camera& second = rig.addCamera({.spans = {{0, 10'000}, {40'000, 60'000}}});
            rig.start(5000);
            rig.player->setSpeed(-2);
            // Backward play takes the clock to about 4000. The seek below goes to 20,000, in the
            // middle of the gap from 10,000 to 40,000, with that reverse speed still set when it
            // is made.
            rig.run(500);

            // Paused, by the host or by the seek that it overtakes, the seek plays forwards from what it finds. The
            // first stream finds nothing before the gap's end; the second settles for the picture before it.
            if (overtakesASeek)
                rig.start(50'000);
            else
                rig.player->setPaused(true);
            rig.start(20'000);
            rig.player->setSpeed(speed);
            // When the seek overtakes another one, the host has not paused before this point, so
            // both starts were made with the player running. In the other case this merely repeats
            // the pause.
            rig.player->setPaused(true);
            rig.run(500);
            EXPECT_EQ(second.onShow(), 10'000 - kFrameMs);
            rig.player->setPaused(false);

            // The first part is two picture times in real time, 80 ms at speed 1 and 320 ms at
            // 0.25, for the picture before the gap to have its turn. The other 200 ms are for
            // getting across.
            rig.run(static_cast<std::int64_t>(2 * kFrameMs / speed) + 200);
            EXPECT_NEAR(rig.playbackTime(), 40'000, 300);
            expectPlaying(rig, first, speed);
            expectPlaying(rig, second, speed);
        }
    }
}

// The first recording ends at 4000 and goes on at 600,000. After 5000 ms the clock is therefore at
// about 601,000 when the gap was skipped and at exactly 5000 when it was not. The last row is the
// counterpart: a second stream that does show pictures must keep the clock from jumping.
TEST(Playback, StreamInErrorDoesNotHoldTheOthersInAGap)
{
    const struct {
        const char* name;
        // A second stream that resumes at 605,000 does not delay the jump to 600,000, because the
        // nearest picture of any stream decides where the gap ends.
        std::vector<Recording::Span> spans;
        bool fails;
        bool skipped;
    } cases[] = {
        {"in error", {{0, 620'000}}, true, true},
        {"in a gap of its own", {{0, 3000}, {605'000, 620'000}}, false, true},
        {"past its end", {{0, 3000}}, false, true},
        {"showing pictures", {{0, 620'000}}, false, false},
    };
    for (const auto& [name, spans, fails, skipped] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        const Camera& first = rig.addCamera({.spans = {{0, 4000}, {600'000, 610'000}}});
        Camera& second = rig.addCamera({.spans = spans});
        if (fails)
            second.refuseStarts(streamerror::StreamError::ConnectFailed);
        rig.start(0);
        rig.run(5000);
        if (!skipped) {
            EXPECT_EQ(rig.playbackTime(), 5000);
            expectPlaying(rig, second);
            continue;
        }
        // The first stream's recording stops at 4 s.
        EXPECT_NEAR(rig.playbackTime(), 601'000, 100);
        expectPlaying(rig, first);
        if (fails) {
            EXPECT_EQ(second.stream->getMediaStatus(), MediaStatus::Error);
            // Back, it goes on where the clock stands.
            second.reconnect();
            // While the second stream was in error the clock skipped from 4 s to 600 s. The stream
            // has to join at the new place and not where it failed, and the first one must not be
            // disturbed by that.
            rig.run(200);
            expectPlaying(rig, second);
            expectPlaying(rig, first);
        }
    }
}

// Each row leaves the second camera without video by another road and lets a second pass before
// the video is given back. The checks afterwards are the same for all rows, so live, recorded,
// failed and paused play have to lead to the same result.
TEST(Playback, StreamThatGetsItsVideoLateJoinsThePlayerAtItsClock)
{
    const struct {
        const char* name;
        /// With the second camera's video taken away at the start, or while it plays.
        std::function<void(PlaybackRig&, Camera& first, Camera& second)> begin;
    } cases[] = {
        {"after a live start",
         [](PlaybackRig& rig, Camera&, Camera& second) {
             second.takeVideoAway();
             rig.player->startLive();
         }},
        {"after a recorded start",
         [](PlaybackRig& rig, Camera&, Camera& second) {
             second.takeVideoAway();
             rig.start(2000);
         }},
        {"after a start that failed, the other camera's recorder being down",
         [](PlaybackRig& rig, Camera& first, Camera& second) {
             first.refuseStarts(streamerror::StreamError::ConnectFailed);
             second.takeVideoAway();
             rig.start(2000);
             rig.run(500);
             // The first camera is refused and the second has nowhere to show pictures, so nothing
             // is left to carry the start. Giving the video back later must bring the player out
             // of this state without another start by the host.
             EXPECT_EQ(rig.player->getState(), PlayerState::Error);
         }},
        {"taken away during recorded play",
         [](PlaybackRig& rig, Camera&, Camera& second) {
             rig.start(2000);
             rig.run(1000);
             second.takeVideoAway();
         }},
        {"taken away while the host has paused",
         [](PlaybackRig& rig, Camera&, Camera& second) {
             rig.start(2000);
             rig.run(1000);
             rig.player->setPaused(true);
             second.takeVideoAway();
             rig.run(1000);
             rig.player->setPaused(false);
         }},
    };
    for (const auto& [name, begin] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        Camera& first = rig.addCamera({.spans = {{0, 60'000}}});
        Camera& second = rig.addCamera({.spans = {{0, 60'000}}});
        begin(rig, first, second);
        rig.run(1000);

        second.giveVideo();
        rig.run(1000);
        EXPECT_NE(rig.player->getState(), PlayerState::Error);
        expectPlaying(rig, second);
        // In the row with the failed start the first camera is still refused at this point and
        // shows nothing, so only the stream that got its video back can be checked there.
        if (first.stream->getMediaStatus() != MediaStatus::Error)
            expectPlaying(rig, first);
    }
}

TEST(Playback, StreamWithoutVideoHoldsNobodyInAGapOrOffTheLiveEdge)
{
    for (const bool hadVideo : {false, true}) {
        SCOPED_TRACE(hadVideo ? "video taken away" : "never had video");
        PlaybackRig rig;
        const Camera& first = rig.addCamera({.spans = {{0, 4000}, {600'000, 610'000}}});
        // This recording covers the first one's gap completely. With video it would hold the clock
        // at normal speed through the gap, so reaching 601,000 after 5 s proves that the stream
        // without video has no say.
        Camera& second = rig.addCamera({.spans = {{0, 620'000}}});
        if (!hadVideo)
            second.takeVideoAway();
        rig.start(0);
        rig.run(1000);
        if (hadVideo)
            second.takeVideoAway();
        rig.run(4000);
        EXPECT_NEAR(rig.playbackTime(), 601'000, 100);
        expectPlaying(rig, first);
    }

    // Near the present, the end of the only recording on show is the live edge.
    PlaybackRig rig;
    const std::int64_t now = offsetOf(rig.reactor->clock().now());
    const Camera& first = rig.addCamera({.spans = {{now - 20'000, now - 3000}}});
    Camera& second = rig.addCamera({.spans = {{now - 20'000, now + 20'000}}});
    // Play starts 6 s behind the present and reaches the end of the first recording after 3 s. The
    // second one would go on for another 23 s of recording, but its video is gone by then, so it
    // must not keep the player from turning live.
    rig.start(now - 6000);
    rig.run(1000);
    second.takeVideoAway();
    rig.run(3000);
    EXPECT_TRUE(rig.player->isLive());
    // The player calling itself live is not enough: the camera's own retrieval has to have been
    // switched from the recording to live as well.
    EXPECT_TRUE(first.retriever->isLive());
}

TEST(Playback, StreamBackFromAnOutageJoinsAtTheClockAndHoldsNobodyBack)
{
    const struct {
        const char* name;
        double speed;
        std::int64_t behindMs;
        /// How far the second recorder's clock runs ahead of the PC's.
        std::int64_t clockAheadMs;
        /// How soon after its return the second stream is to show pictures at the clock.
        std::int64_t backWithinMs;
    } cases[] = {
        {"at 1, 10 s behind", 1, 10'000, 0, 2000},
        {"at 1, 2 s behind", 1, 2000, 0, 2000},
        {"at 2, near the present", 2, 40'000, 0, 2000},
        // No outage: the start lies 13 s past its recorder's present, which answers with nothing, and the recorder's
        // present reaches the clock 26 s later.
        {"at half speed, a start past its recorder's present", 0.5, 2000, -15'000, 8000},
    };
    for (const auto& [name, speed, behindMs, clockAheadMs, backWithinMs] : cases) {
        // The row with a different recorder clock is the one without an outage, so the clock
        // offset doubles as the switch between the two courses below. A new outage row has to keep
        // the offset at 0.
        const bool outage = clockAheadMs == 0;
        SCOPED_TRACE(name);
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        const Camera& first = rig.addCamera({.spans = {{now - 100'000, now + 100'000}}});
        Camera& second = rig.addCamera(
            {.spans = {{now - 100'000, now + 100'000}}, .clockAheadMs = clockAheadMs, .endsAtItsPresent = true});
        // The speed is set before the start, so no restart for a speed change mixes with what is
        // observed. At speed 2 the clock gains a second on the present in each second; starting 40
        // s behind, it is still well short of the present when the test ends, and must not turn
        // live.
        rig.player->setSpeed(speed);
        rig.start(now - behindMs);
        rig.run(1000);
        if (outage)
            expectPlaying(rig, second, speed);

        // How far the clock has gone back at most, and how long the first stream has shown the same picture.
        std::int64_t clock = rig.playbackTime();
        std::int64_t wentBack = 0;
        std::int64_t firstStill = 0;
        std::int64_t longestStill = 0;
        std::size_t firstShown = first.shown.size();
        const auto runWatched = [&](std::int64_t milliseconds) {
            for (std::int64_t passed = 0; passed < milliseconds; passed += kDrawMs) {
                // The run is cut into single draws because a jump back that is soon made up for
                // would not show in the difference between the two ends of a longer run.
                rig.run(kDrawMs);
                wentBack = std::max(wentBack, clock - rig.playbackTime());
                clock = rig.playbackTime();
                firstStill = std::exchange(firstShown, first.shown.size()) == firstShown ? firstStill + kDrawMs : 0;
                longestStill = std::max(longestStill, firstStill);
            }
        };

        if (outage)
            second.loseConnection();
        runWatched(20'000);
        if (outage)
            EXPECT_EQ(second.stream->getMediaStatus(), MediaStatus::Error);
        else
            EXPECT_TRUE(second.shown.empty());
        if (outage)
            second.reconnect();
        // In the row at half speed the present reaches the clock 26 s after the start. By now 21 s
        // have passed, and this run adds 8, which leaves about 3 s for the stream to be asked for
        // again and join.
        runWatched(backWithinMs);
        EXPECT_EQ(wentBack, 0);
        EXPECT_LE(longestStill, static_cast<std::int64_t>(2 * kFrameMs / speed));
        EXPECT_FALSE(rig.player->isLive());
        EXPECT_NEAR(second.onShow(), rig.playbackTime(), kFrameMs);
        expectPlaying(rig, second, speed);
        expectPlaying(rig, first, speed);
    }
}

// One way of starting, with the position it must end at. However many controls begin gives,
// exactly one outcome may be reported, and the same checks are made for every row. Cameras have to
// be created in an order that leaves the one to be checked at the back of the list.
struct SeekCase {
    const char* name;
    /// Sets up the cameras and starts; the last camera is the one expected to play afterwards.
    std::function<void(PlaybackRig&)> begin;
    /// Where play starts, or -1 for a seek that fails.
    std::int64_t startsAt;
};

const SeekCase kSeekCases[] = {
    {"between frames",
     [](PlaybackRig& rig) {
         // Pictures lie at multiples of 40, so 1010 falls between 1000 and 1040 and the start
         // lands on the later one. Those from the key frame at 800 up to 1000 come without a
         // catch-up mark, so they have to be told apart by their times.
         rig.addCamera({.marksCatchUp = false});
         rig.start(1010);
     },
     1040},
    {"past the end, behind catch-up frames",
     [](PlaybackRig& rig) {
         rig.addCamera();
         rig.start(20'000);
     },
     -1},
    {"alone in a gap",
     [](PlaybackRig& rig) {
         rig.addCamera({.spans = {{0, 800}, {20'000, 24'000}}});
         rig.start(5000);
     },
     -1},
    {"the first stream in a gap, the next taken from its far side",
     [](PlaybackRig& rig) {
         // The two far sides are at 30,000 and 20,000. Play begins at the second camera's,
         // although the first one is asked first. A camera alone in a gap, as in the row before,
         // makes the start fail instead.
         rig.addCamera({.spans = {{30'000, 34'000}}});
         rig.addCamera({.spans = {{20'000, 24'000}}});
         rig.start(5000);
     },
     20'000},
    {"nothing but sound up to the end",
     [](PlaybackRig& rig) {
         rig.addCamera({.spans = {}, .sound = true, .soundOnly = {0, 1000}});
         rig.start(0);
     },
     -1},
    {"more sound in the gap than its track holds",
     [](PlaybackRig& rig) {
         rig.addCamera({.spans = {{20'000, 24'000}}, .sound = true, .soundOnly = {0, 20'000}});
         rig.start(5000);
     },
     -1},
    {"all at once in a gap, which is skipped as far as the nearest picture",
     [](PlaybackRig& rig) {
         rig.addCamera({.spans = {{30'000, 34'000}}});
         rig.addCamera({.spans = {{20'000, 24'000}}});
         rig.start(5000, true);
     },
     20'000},
    {"another stream past its end",
     [](PlaybackRig& rig) {
         // Created first but put into the player last: the camera that is expected to play stays
         // at the back of the list, while the player meets the ended one as its second stream.
         Camera& ended = rig.makeCamera({.spans = {{0, 800}}});
         rig.addCamera();
         rig.player->addStreamController(ended.stream);
         rig.start(2000);
     },
     2000},
    {"all at once",
     [](PlaybackRig& rig) {
         rig.addCamera({.spans = {{4000, 8000}}});
         rig.addCamera({.spans = {{2000, 8000}}});
         rig.start(1000, true);
     },
     2000},
    {"two decode errors in the first stream",
     [](PlaybackRig& rig) {
         // The start at 440 needs the key frame at 400, which is one of the damaged pictures, and
         // the next key frame at 800 is damaged too. The first stream thus cannot deliver the
         // start, and the second has to.
         rig.addCamera({.damaged = {400, 800}});
         rig.addCamera();
         rig.start(440);
     },
     440},
    {"the first stream fails to start",
     [](PlaybackRig& rig) {
         rig.addCamera().retriever->onStart = {};
         rig.cameras.back().retriever->failNextStart = streamerror::StreamError::ConnectFailed;
         rig.addCamera();
         rig.start(440);
     },
     440},
    {"a stream without video",
     [](PlaybackRig& rig) {
         rig.addCamera().stream->removeRenderController(MediaType::Video);
         rig.addCamera();
         // The exception comes out of start itself, yet the start must not be lost with it: the
         // second camera still carries it to 440, and the outcome is reported once as in the other
         // rows.
         EXPECT_THROW(rig.start(440), std::logic_error);
     },
     440},
    {"the first stream removed in mid-seek",
     [](PlaybackRig& rig) {
         const Camera& removed = rig.addCamera();
         rig.addCamera();
         rig.start(440);
         // Nothing has run on the reactor since the start, so the stream is taken away while the
         // player is still waiting for it. The remaining stream has to finish the start.
         rig.player->removeStreamController(*removed.stream);
     },
     440},
    {"a stream added in mid-seek",
     [](PlaybackRig& rig) {
         rig.addCamera();
         // 410 leads to the picture at 440. The camera added next is the one that is checked, so
         // it has to arrive at that same picture and not at one of its own choosing.
         rig.start(410);
         rig.addCamera();
     },
     440},
    {"a stream added just after a start without any",
     [](PlaybackRig& rig) {
         // With no stream there is nothing that could complete the start. It stays open until the
         // camera is added, and then succeeds with the time that was asked for.
         rig.start(440);
         rig.addCamera();
     },
     440},
};

TEST(Playback, EverySeekCompletesExactlyOnce)
{
    for (const SeekCase& seek : kSeekCases) {
        SCOPED_TRACE(seek.name);
        PlaybackRig rig;
        seek.begin(rig);
        // Pending work is done without letting time pass, so a start that succeeds leaves the
        // clock at exactly the expected position, and it can be compared without a tolerance.
        rig.reactor->runPending();

        if (seek.startsAt < 0) {
            EXPECT_EQ(rig.player->getState(), PlayerState::Error);
            rig.run(200);
            EXPECT_TRUE(rig.player->isPaused());
        } else {
            EXPECT_EQ(rig.player->getState(), PlayerState::Started);
            EXPECT_EQ(rig.playbackTime(), seek.startsAt);
            // A seek that has ended in a gap shows that first.
            rig.run(2 * kDrawMs);
            EXPECT_EQ(rig.cameras.back().onShow(), seek.startsAt);
            expectPlaying(rig, rig.cameras.back());
        }
        // Checked last on purpose: an outcome reported a second time during the play that follows
        // the start would be missed by a check made right after it.
        EXPECT_EQ(rig.completions, std::vector{seek.startsAt >= 0});
    }
}

/// What a retriever does when the recorder can be reached again: it begins once more the latest start it was given.
void reconnect(Camera& camera)
{
    // A copy, since starting again adds to the list it comes from. There must have been a start
    // before. Any kind other than key frames is begun again as a recorded start, so this suits
    // cameras whose latest start was not a live one.
    const FakeRetriever::Start start = camera.retriever->starts.back();
    if (start.kind == FakeRetriever::Start::Kind::IFrames)
        camera.retriever->startIFrames(start.time, start.direction, start.interval);
    else
        camera.retriever->start(start.time, start.direction);
}

// Each road is a way for the player to meet a recorder that does not answer, and each is tried
// with two endings: a late answer, and an error followed by a reconnect. In both, the other camera
// has to play on through the silence, and the dark one has to join where the clock is by then.
TEST(Playback, RecorderThatLeavesAStartUnansweredHoldsNobodyBackAndItsStreamJoinsOnceItAnswers)
{
    // The cameras are made outside the player, so that each road decides when and in which order
    // they enter it. The dark one mostly goes first, which puts it where the player would look
    // first for a position.
    const auto add = [](PlaybackRig& rig, Camera& camera) { rig.player->addStreamController(camera.stream); };
    const struct {
        const char* name;
        /// Brings the change of play that meets the dark recorder; the dark camera comes first unless it is added.
        std::function<void(PlaybackRig&, Camera& dark, Camera& other)> road;
    } roads[] = {
        {"recorded start",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             add(rig, dark);
             add(rig, other);
             dark.goDark();
             rig.start(10'000);
         }},
        {"start of all at once",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             add(rig, dark);
             add(rig, other);
             dark.goDark();
             rig.start(10'000, true);
         }},
        {"seek during recorded play",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             add(rig, dark);
             add(rig, other);
             rig.start(5000);
             rig.run(1000);
             dark.goDark();
             rig.start(10'000);
         }},
        {"step",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             add(rig, dark);
             add(rig, other);
             rig.start(10'000);
             rig.run(1000);
             dark.goDark();
             rig.step(Direction::Forwards);
         }},
        {"stream added during recorded play",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             add(rig, other);
             rig.start(10'000);
             rig.run(1000);
             dark.goDark();
             add(rig, dark);
         }},
        {"video given during recorded play",
         [&](PlaybackRig& rig, Camera& dark, Camera& other) {
             dark.takeVideoAway();
             add(rig, other);
             add(rig, dark);
             rig.start(10'000);
             rig.run(1000);
             // The camera goes dark only after the start at 10,000 and before its video is given,
             // so the silent start is the one caused by giving the video.
             dark.goDark();
             dark.giveVideo();
         }},
    };
    for (const bool givenUp : {false, true}) {
        for (const auto& [name, road] : roads) {
            SCOPED_TRACE(words(name, givenUp ? "then given up and made again" : "then answered late"));
            PlaybackRig rig;
            Camera& dark = rig.makeCamera({.spans = {{0, 60'000}}});
            Camera& other = rig.makeCamera({.spans = {{0, 60'000}}});
            road(rig, dark, other);
            // The player gets 1.5 s to stop waiting for the dark recorder. After that it must
            // count as started, with the other stream alone.
            rig.run(1500);
            EXPECT_EQ(rig.player->getState(), PlayerState::Started);
            // A step ends in a pause, so on that road the other camera is compared with the
            // standing clock first and then set going. The checks after this need running play.
            if (rig.player->isPaused()) {
                EXPECT_EQ(other.onShow(), rig.playbackTime());
                rig.player->setPaused(false);
            }
            expectPlaying(rig, other);

            // As a retriever does once the recorder has left the start unanswered too long, and is back.
            if (givenUp) {
                dark.retriever->pushError(streamerror::StreamError::ConnectionLost);
                rig.run(2000);
                dark.reconnect();
            } else {
                dark.answerLate();
            }
            rig.run(1000);
            EXPECT_NEAR(dark.onShow(), rig.playbackTime(), kFrameMs);
            expectPlaying(rig, dark);
            expectPlaying(rig, other);
        }
    }
}

TEST(Playback, StartThatWaitedForItsTokenStallsNobodyAndJoinsAtTheClock)
{
    PlaybackRig rig;
    Camera& waiting = rig.addCamera({.spans = {{0, 60'000}}});
    const Camera& other = rig.addCamera({.spans = {{0, 60'000}}});
    waiting.waitForToken();
    rig.start(10'000);
    rig.run(2000);
    // Five windows of 2 s are counted one by one, with the late answer at the start of the third.
    // A short stall at the moment of joining would be lost in a single long count, but costs its
    // own window more than the one picture allowed out of 50.
    for (int window = 0; window < 5; ++window) {
        SCOPED_TRACE(words("window", window));
        if (window == 2)
            waiting.answerLate();
        const std::size_t before = other.shown.size();
        rig.run(2000);
        EXPECT_NEAR(static_cast<double>(other.shown.size() - before), 50, 1);
    }
    EXPECT_NEAR(waiting.onShow(), rig.playbackTime(), kFrameMs);
    expectPlaying(rig, waiting);
}

TEST(Playback, StreamWhoseAnswerComesLateFollowsWhatThePlayerDidMeanwhile)
{
    const struct {
        const char* name;
        std::function<void(PlaybackRig&)> meanwhile;
        /// How far apart the pictures on show may lie: key frames come every 10 pictures.
        std::int64_t toleranceMs;
    } cases[] = {
        {"fast", [](PlaybackRig& rig) { rig.player->setSpeed(4); }, 10 * kFrameMs},
        {"backwards", [](PlaybackRig& rig) { rig.player->setSpeed(-1); }, 10 * kFrameMs},
        {"paused and resumed",
         [](PlaybackRig& rig) {
             rig.player->setPaused(true);
             rig.run(500);
             rig.player->setPaused(false);
         },
         0},
        {"sought again", [](PlaybackRig& rig) { rig.start(20'000); }, 0},
        {"turned live", [](PlaybackRig& rig) { rig.player->startLive(); }, 0},
    };
    for (const auto& [name, meanwhile, toleranceMs] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        Camera& dark = rig.addCamera({.spans = {{0, 60'000}}});
        const Camera& other = rig.addCamera({.spans = {{0, 60'000}}});
        dark.goDark();
        rig.start(10'000);
        rig.run(1500);
        meanwhile(rig);
        // The changed play has settled with the other stream before the late answer arrives. The
        // dark stream was started for the old state and must be brought to the new one. At speed 4
        // the clock gets from about 11.5 s to 33.5 s by the end, and backwards to 6 s, so both
        // stay inside the recording.
        rig.run(1500);
        ASSERT_NE(other.onShow(), -1);

        dark.answerLate();
        rig.run(2000);
        const std::size_t darkBefore = dark.shown.size();
        const std::size_t otherBefore = other.shown.size();
        rig.run(2000);
        EXPECT_GT(other.shown.size(), otherBefore);
        // Equal counts over 2 s show that both streams run at the same speed and in the same mode.
        // The position check after it adds the place, where a tolerance of 0 demands the very same
        // picture.
        EXPECT_EQ(dark.shown.size() - darkBefore, other.shown.size() - otherBefore);
        EXPECT_NEAR(dark.onShow(), other.onShow(), toleranceMs);
    }
}

TEST(Playback, StreamAddedToAPlayerWhoseStartFailedPlaysAtItsClock)
{
    for (const bool hostPaused : {false, true}) {
        SCOPED_TRACE(hostPaused ? "paused by the host" : "running");
        PlaybackRig rig;
        Camera& away = rig.addCamera({.spans = {{0, 60'000}}});
        away.refuseStarts(streamerror::StreamError::ConnectFailed);
        // The pause comes before the start, so it is the host's own wish and has to outlast both
        // the failure and the new attempt. Otherwise the added stream would set a paused player
        // going.
        rig.player->setPaused(hostPaused);
        rig.start(10'000);
        rig.run(1000);
        ASSERT_EQ(rig.player->getState(), PlayerState::Error);

        const Camera& added = rig.addCamera({.spans = {{0, 60'000}}});
        rig.run(500);
        EXPECT_EQ(rig.player->getState(), PlayerState::Started);
        // The clock stood still during the second in which the start had failed. Only the 500 ms
        // since the camera was added count, giving 10,500, or 10,000 when the host has paused.
        EXPECT_NEAR(rig.playbackTime(), hostPaused ? 10'000 : 10'500, 100);
        EXPECT_NEAR(added.onShow(), rig.playbackTime(), kFrameMs);
        EXPECT_EQ(rig.player->isPaused(), hostPaused);
        rig.player->setPaused(false);
        expectPlaying(rig, added);

        // The one that was away joins at the clock once its recorder is back.
        away.reconnect();
        rig.run(1000);
        expectPlaying(rig, away);
        expectPlaying(rig, added);
    }

    // One that cannot reach its recorder either leaves the start failed, to be made again once a stream can.
    PlaybackRig rig;
    rig.addCamera({.spans = {{0, 60'000}}}).refuseStarts(streamerror::StreamError::ConnectFailed);
    rig.start(10'000);
    rig.run(1000);
    Camera& alsoAway = rig.makeCamera({.spans = {{0, 60'000}}});
    // Starts are refused before the stream enters the player, so its very first one fails too. The
    // clock must then still be at 10,000, because a failed start keeps the position that was asked
    // for.
    alsoAway.refuseStarts(streamerror::StreamError::ConnectFailed);
    rig.player->addStreamController(alsoAway.stream);
    rig.run(1000);
    EXPECT_EQ(rig.player->getState(), PlayerState::Error);
    EXPECT_EQ(rig.playbackTime(), 10'000);
    alsoAway.reconnect();
    rig.run(200);
    EXPECT_EQ(rig.player->getState(), PlayerState::Started);
    EXPECT_NEAR(alsoAway.onShow(), 10'200, 100);
    expectPlaying(rig, alsoAway);
}

TEST(Playback, StartThatCouldNotReachTheRecorderPlaysOnceItIsBack)
{
    // SecondOnly brings back just the second stream, so one stream alone must be able to revive
    // the start. NewStart has the host ask again, for another time, with recorders that answer
    // once more.
    enum class Return { Reconnect, SecondOnly, NewStart };
    const struct {
        const char* name;
        double speed;
        bool hostPaused;
        /// Instead of failing to connect, the connection is lost while the recorder looks for the time.
        bool lostDuringSeek;
        Return back;
    } cases[] = {
        {"reconnect", 1, false, false, Return::Reconnect},
        {"reconnect in reverse", -1, false, false, Return::Reconnect},
        {"reconnect while the host has paused", 1, true, false, Return::Reconnect},
        {"reconnect after a lost connection", 1, false, true, Return::Reconnect},
        {"only the second stream reconnects", 1, false, false, Return::SecondOnly},
        {"new start", 1, false, false, Return::NewStart},
        {"new start while the host has paused", 1, true, false, Return::NewStart},
    };
    for (const auto& [name, speed, hostPaused, lostDuringSeek, back] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        rig.addCamera({.spans = {{0, 60'000}}});
        rig.addCamera({.spans = {{0, 60'000}}});
        // Starting out of live play means that pictures are already on show when the recorded
        // start fails, as in a session that was running well. Speed and pause are set afterwards,
        // because they are what has to survive the failure.
        rig.player->startLive();
        rig.run(500);
        rig.player->setSpeed(speed);
        rig.player->setPaused(hostPaused);
        rig.run(200);

        for (Camera& camera : rig.cameras) {
            if (!lostDuringSeek) {
                camera.retriever->failNextStart = streamerror::StreamError::ConnectFailed;
                continue;
            }
            // The replacement loses the connection on one start and then puts the recorder's
            // answer back, so that the next start is served. The failure in the other branch
            // likewise applies to the next start alone.
            camera.retriever->onStart = [recorder = camera.retriever->onStart, &camera](const auto&) {
                camera.retriever->pushError(streamerror::StreamError::ConnectionLost);
                camera.retriever->onStart = recorder;
            };
        }
        rig.start(30'000);
        rig.run(2000);
        EXPECT_EQ(rig.completions, std::vector{false});

        // A new start asks for 20,000 instead of 30,000, so pictures near the expected place can
        // only come from it and not from a late revival of the failed start.
        const std::int64_t asked = back == Return::NewStart ? 20'000 : 30'000;
        Camera& first = rig.cameras.front();
        if (back == Return::NewStart) {
            rig.start(asked);
        } else if (back == Return::SecondOnly) {
            // The player may start the first stream together with the returning second one, so
            // another failure is put in its way. It has to keep the picture it had while the
            // second plays, which is what firstLeftAt is compared with.
            first.retriever->failNextStart = streamerror::StreamError::ConnectFailed;
            reconnect(rig.cameras.back());
        } else {
            for (Camera& camera : rig.cameras)
                reconnect(camera);
        }
        rig.run(200);
        EXPECT_EQ(rig.player->getState(), PlayerState::Started);
        EXPECT_EQ(rig.player->isPaused(), hostPaused);
        const std::int64_t firstLeftAt = first.onShow();
        for (const Camera& camera : rig.cameras) {
            if (&camera != &first || back != Return::SecondOnly) {
                EXPECT_NEAR(camera.onShow(), asked, 200);
            }
        }

        const std::int64_t before = rig.playbackTime();
        rig.run(1000);
        EXPECT_NEAR(rig.playbackTime() - before, hostPaused ? 0 : 1000 * speed, 100);
        for (const Camera& camera : rig.cameras) {
            if (&camera == &first && back == Return::SecondOnly) {
                EXPECT_EQ(camera.onShow(), firstLeftAt);
            } else {
                // Backward play shows key frames only, up to 400 ms away from the clock, and a
                // paused stream gets the same room. Forward play at normal speed is held to one
                // picture.
                EXPECT_NEAR(camera.onShow(), rig.playbackTime(), hostPaused || speed < 0 ? 400 : kFrameMs);
            }
        }
    }
}

TEST(Playback, FailedStartIsMadeAgainOnlyForAStreamThatComesBackAndInTheClocksDirection)
{
    const auto failedStart = [](PlaybackRig& rig, int cameras) {
        for (int i = 0; i < cameras; ++i)
            rig.addCamera({.spans = {{0, 60'000}}}).refuseStarts(streamerror::StreamError::ConnectFailed);
        // Between key frames.
        rig.start(30'100);
        rig.run(500);
        EXPECT_EQ(rig.player->getState(), PlayerState::Error);
    };
    // The clock is checked for its place first and for its pace after that, over a further second.
    // A player that reached the right place and then stood still, or ran the wrong way, would pass
    // only the first half.
    const auto expectPlayingFrom = [](PlaybackRig& rig, std::int64_t from, double speed) {
        EXPECT_EQ(rig.player->getState(), PlayerState::Started);
        EXPECT_FALSE(rig.player->isPaused());
        EXPECT_NEAR(rig.playbackTime(), from, 200);
        for (const Camera& camera : rig.cameras)
            EXPECT_NEAR(camera.onShow(), rig.playbackTime(), speed < 0 ? 400 : kFrameMs);
        const std::int64_t before = rig.playbackTime();
        rig.run(1000);
        EXPECT_NEAR(rig.playbackTime() - before, 1000 * speed, 100);
    };
    const struct {
        const char* name;
        std::function<void(PlaybackRig&)> run;
    } cases[] = {
        {"the host turns the clock back before the recorder is back",
         [&](PlaybackRig& rig) {
             failedStart(rig, 1);
             rig.player->setSpeed(-1);
             rig.run(500);
             for (Camera& camera : rig.cameras)
                 camera.reconnect();
             rig.run(500);
             // The clock stands while the start has failed, so only the 500 ms since the reconnect
             // count: 30,100 - 500 = 29,600. Counted from the key frame before, at 30,000, it
             // would be 29,500, which is also within the 200 allowed.
             expectPlayingFrom(rig, 29'600, -1);
         }},
        {"a speed change restarts a stream that had run out",
         [&](PlaybackRig& rig) {
             rig.addCamera().refuseStarts(streamerror::StreamError::ConnectFailed);
             rig.addCamera({.spans = {{0, 10'000}}});
             rig.start(30'000);
             rig.run(500);
             ASSERT_EQ(rig.player->getState(), PlayerState::Error);
             rig.player->setPaused(false);
             rig.run(500);
             // Key frames from the clock on, which find nothing.
             rig.player->setSpeed(4);
             ASSERT_EQ(rig.cameras.back().retriever->starts.back().kind, FakeRetriever::Start::Kind::IFrames);
             rig.run(500);
             // Nothing to show, but the clock runs as the host has asked.
             EXPECT_FALSE(rig.player->isPaused());
             // Released from the pause, the clock runs for 500 ms at speed 1 and then for 500 ms
             // at 4, which makes 30,000 + 500 + 2000 = 32,500. The restart for key frames that
             // finds nothing must neither stop it nor report another outcome.
             EXPECT_NEAR(rig.playbackTime(), 32'500, 100);
             EXPECT_EQ(rig.completions, std::vector{false});
         }},
        {"the player turns live",
         [&](PlaybackRig& rig) {
             failedStart(rig, 2);
             rig.player->setPaused(false);
             // The live status is handed to the player directly, in place of a stream that reports
             // it, since both streams here are refused. After this the failed recorded start must
             // be forgotten: a camera that comes back plays the present and not 30,100.
             rig.player->onLiveStatus(rig.cameras.front().stream.get(), {true, rig.reactor->clock().now()});
             rig.run(100);
             EXPECT_TRUE(rig.player->isLive());
             EXPECT_EQ(rig.player->getState(), PlayerState::Started);
             const Camera& added = rig.addCamera({.spans = {{0, 60'000}}});
             Camera& back = rig.cameras.front();
             back.reconnect();
             rig.run(1000);
             for (const Camera* camera : std::initializer_list<const Camera*>{&added, &back}) {
                 const std::size_t before = camera->shown.size();
                 rig.run(1000);
                 EXPECT_EQ(camera->shown.size() - before, 25U);
                 EXPECT_NEAR(camera->onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
             }
             EXPECT_TRUE(rig.player->isLive());
         }},
        {"a stream added after a new start without streams",
         [&](PlaybackRig& rig) {
             failedStart(rig, 1);
             // The player lets go of the stream before the list is emptied and the camera
             // destroyed. The start at 20,000 is then made with no stream at all, and the camera
             // added after it must play from there and not from the earlier failed start.
             rig.player->removeStreamController(*rig.cameras.front().stream);
             rig.cameras.clear();
             rig.start(20'000);
             rig.addCamera({.spans = {{0, 60'000}}});
             rig.run(200);
             expectPlayingFrom(rig, 20'200, 1);
         }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        run(rig);
    }
}

TEST(Playback, SoundThatLeadsUpToThePictureHoldsBackNeitherTheSeekNorThePlay)
{
    // The lengths of sound before the picture are chosen around what a track can hold: 3 s from
    // 5000 to 8000 fit, the 8 s of the other two rows do not. In the first row they come as an
    // unmarked lead-in to a start at 8000, in the others as sound recorded in a gap.
    const struct {
        const char* name;
        Recording recording;
        std::int64_t target;
    } cases[] = {
        // The picture is always at 8000. The buffers of an audio track hold less than five seconds.
        {"a long lead-in", {.sound = true, .marksCatchUp = false, .leadInMs = 8000}, 8000},
        {"a short gap", {.spans = {{8000, 10'000}}, .sound = true, .soundOnly = {0, 8000}}, 5000},
        {"a long gap", {.spans = {{8000, 10'000}}, .sound = true, .soundOnly = {0, 8000}}, 0},
    };
    for (const auto& [name, recording, target] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        // When the first stream finds nothing, the next may be taken from the far side of a gap.
        rig.addCamera({.spans = {}});
        const Camera& camera = rig.addCamera(recording);
        rig.start(target);
        rig.run(100);
        EXPECT_EQ(rig.completions, kSucceededOnce);
        // The first picture is at 8000 and play has run for 100 ms. The clock may trail this by
        // the delay of the sound output, but not by the length of the sound that came first.
        EXPECT_GE(rig.playbackTime(), 8100 - camera.speaker->getLatency().totalMilliseconds());
        expectPlaying(rig, camera);
        EXPECT_EQ(percentAudible(rig, camera), 100);
    }
}

TEST(Playback, SeekInReverseStartsAtTheKeyFrameBefore)
{
    PlaybackRig rig;
    rig.addCamera();
    const Camera& second = rig.addCamera();
    rig.player->setSpeed(-1);
    rig.start(5010);
    rig.reactor->runPending();
    // Key frames lie at 4800 and 5200. The later one is nearer to 5010, but backward play has to
    // begin at or before the time asked for, so 4800 is right.
    EXPECT_EQ(rig.playbackTime(), 4800);

    rig.run(1000);
    EXPECT_EQ(rig.completions, kSucceededOnce);
    // The clock has gone from 4800 to 3800. The key frames at 4400 and 4000 have had their turn,
    // and the one at 3600 is not due yet.
    EXPECT_EQ(second.onShow(), 4000);
}

TEST(Playback, RestartOrDestructionAtAnyPointOfASeekLeavesNothingBehind)
{
    bool finished = false;
    // The number of tasks after which the seek is interrupted grows by one up to 8 and then by
    // about an eighth at a time: 8, 10, 12, 14, 16, 19. Early stages are tried one by one, later
    // ones more sparsely. The loop ends with the round in which the seek finished by itself.
    for (int tasks = 0; !finished; tasks += 1 + tasks / 8) {
        SCOPED_TRACE(tasks);
        const auto seekPartly = [tasks](PlaybackRig& rig) {
            // The damage is in the part that only the first seek decodes.
            rig.addCamera({.spans = {{0, 2400}}, .damaged = {0}});
            rig.addCamera({.spans = {{0, 2400}}});
            rig.start(0);
            for (int i = 0; i < tasks && rig.completions.empty(); ++i)
                rig.reactor->runOne();
            // Tells whether the seek had reported an outcome and empties the list in the same
            // step. Whatever is found there later was reported after the interruption.
            return !std::exchange(rig.completions, {}).empty();
        };

        PlaybackRig restarted;
        finished = seekPartly(restarted);
        restarted.start(1600);
        restarted.run(kDrawMs);
        // 1600 is a key frame, so a single draw after the restart is enough to show it. An older
        // picture here would mean that something of the first seek was left over.
        EXPECT_EQ(restarted.cameras.front().onShow(), 1600);
        expectPlaying(restarted, restarted.cameras.back());
        // Only the restart may report. An overtaken seek that still added its own outcome would
        // make a second entry.
        EXPECT_EQ(restarted.completions, kSucceededOnce);

        PlaybackRig destroyed;
        seekPartly(destroyed);
        // The player goes first, while its cameras and whatever it left on the reactor are still
        // there. Running on afterwards gives leftover work the chance to happen, and no outcome
        // may be reported for a player that is gone.
        destroyed.player.reset();
        destroyed.run(100);
        EXPECT_TRUE(destroyed.completions.empty());
    }
}

TEST(Playback, AddedStreamJoinsAndRemovedOneNoLongerHoldsTheClock)
{
    PlaybackRig rig;
    const Camera& first = rig.addCamera();
    rig.start(0);
    rig.run(1000);

    Camera& second = rig.addCamera();
    rig.run(2 * kFrameMs);
    expectPlaying(rig, second);
    expectPlaying(rig, first);

    // It plays on, and its frames are now far too late.
    rig.player->removeStreamController(*second.stream);
    // The retriever is started directly, without the player, so the removed stream gets pictures
    // from 0 while the clock is past 1.8 s. If the player still listened to this stream, its clock
    // would be held back.
    second.retriever->start(at(0), Direction::Forwards);
    expectPlaying(rig, first);
}

/// Two cameras with a minute of footage each, played from its middle for half a second and then 2 s at this speed.
std::pair<const Camera*, const Camera*> playTwoCameras(PlaybackRig& rig, double speed, bool paused)
{
    const Camera& first = rig.addCamera({.spans = {{0, 60'000}}});
    const Camera& second = rig.addCamera({.spans = {{0, 60'000}}});
    rig.start(30'000);
    rig.run(500);
    rig.player->setSpeed(speed);
    rig.player->setPaused(paused);
    rig.run(2000);
    // The pointers lead into the rig's list of cameras, so they stay valid as long as the rig
    // lives and the list is not emptied. The second one is the camera that the callers take out of
    // the player.
    return {&first, &second};
}

TEST(Playback, StreamTakenOutOfThePlayerPlaysOnFromWhereItStoodAsThePlayerDoes)
{
    const struct {
        double speed;
        bool paused;
        // How far the two streams may drift apart, which is one picture at the given speed. A
        // paused stream must stay on exactly the same picture, hence 0. At speed 4 the clock
        // reaches about 54,500 by the end, still inside the minute of recording.
        std::int64_t msBetweenPictures;
    } cases[] = {{1, false, 40}, {0.5, false, 40}, {4, false, 800}, {-1, false, 400}, {-1, true, 0}};
    for (const auto& [speed, paused, msBetweenPictures] : cases) {
        SCOPED_TRACE(words(speed, paused));
        PlaybackRig rig;
        const auto [stays, leaves] = playTwoCameras(rig, speed, paused);

        const std::int64_t left = leaves->onShow();
        rig.player->removeStreamController(*leaves->stream);
        for (int i = 0; i < 4; ++i) {
            rig.run(1000);
            EXPECT_NEAR(leaves->onShow(), stays->onShow(), msBetweenPictures);
        }
        // Agreeing with the other stream is not enough, as both could have stopped. Over 4 s the
        // stream must have covered the distance its speed asks for: 16,000 at 4, -4000 at -1, and
        // nothing when paused.
        EXPECT_NEAR(leaves->onShow() - left, paused ? 0 : 4000 * speed, msBetweenPictures);
    }
}

TEST(Playback, StreamTakenOutOfRecordedPlayPlaysLiveWhenPutIntoLivePlay)
{
    const struct {
        double speed;
        bool paused;
    } before[] = {{1, false}, {4, false}, {-1, false}, {-1, true}};
    for (const auto& [speed, paused] : before) {
        for (const bool intoAnotherPlayer : {true, false}) {
            SCOPED_TRACE(words(speed, paused, intoAnotherPlayer));
            PlaybackRig rig;
            const Camera& moved = *playTwoCameras(rig, speed, paused).second;
            rig.player->removeStreamController(*moved.stream);

            // Both players share one reactor and so one clock, but know nothing of each other. The
            // stream brings its old speed, direction and pause with it, and the live player has to
            // replace them all, just as the same player has to after taking it back.
            const auto another = createMultiVideoPlayer(rig.reactor);
            MultiVideoPlayer& live = intoAnotherPlayer ? *another : *rig.player;
            live.startLive();
            live.addStreamController(moved.stream);
            rig.run(1000);
            EXPECT_NEAR(moved.onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
            EXPECT_EQ(moved.stream->getMediaStatus(), MediaStatus::MediaPresent);

            const std::size_t shown = moved.shown.size();
            rig.run(1000);
            EXPECT_EQ(moved.shown.size() - shown, 25U);
        }
    }
}

TEST(Playback, StarvedStreamSlowsPlayDownInsteadOfLosingPictures)
{
    PlaybackRig rig;
    const Camera& camera = rig.addCamera();
    rig.start(0);
    rig.run(400);
    // Three seconds pass without a draw, so no picture is fetched. With a clock that followed real
    // time, play would be at 3500 after the next 100 ms; it has to be near 600 instead, with the
    // pictures of the break still to come.
    rig.reactor->advance(ms(3000));
    rig.run(100);
    EXPECT_NEAR(rig.playbackTime(), 600, 100);
    EXPECT_EQ(rig.player->getActiveStreamCount(), 1U);
    rig.run(2000);
    expectPlaying(rig, camera);
}

TEST(Playback, PicturesReturnSoonAfterALongBreakInDrawing)
{
    const struct {
        const char* name;
        std::int64_t drawnBeforeMs;
        // The break of 300 s is longer than the 120 s of recording. A clock that ran through it
        // would be past the end, and no picture would return at all.
        std::int64_t breakMs;
        std::int64_t backWithinMs;
    } cases[] = {
        {"after steady drawing", 400, 300'000, 400},
        // A host may fetch one picture, for a thumbnail say, and begin to fetch steadily only much later.
        {"after a single draw", kDrawMs, 60'000, 1000},
    };
    for (const auto& [name, drawnBeforeMs, breakMs, backWithinMs] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        const Camera& camera = rig.addCamera({.spans = {{0, 120'000}}});
        rig.start(0);
        rig.run(drawnBeforeMs);
        rig.reactor->advance(ms(breakMs));
        rig.run(backWithinMs);
        expectPlaying(rig, camera);
    }
}

TEST(Playback, NoSequenceOfControlsLeavesAStreamStalled)
{
    for (unsigned seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        // The generator is used without a distribution, and its sequence is fixed by the standard,
        // so a seed stands for the same controls on every platform. The seed in the trace is
        // enough to repeat a failing run.
        std::mt19937 random(seed);
        PlaybackRig rig;
        rig.addCamera({.spans = {{0, 30'000}}, .sound = true});
        Camera& second = rig.addCamera({.spans = {{0, 30'000}}, .bFrames = 2});
        rig.start(10'000);

        for (int i = 0; i < 12; ++i) {
            constexpr double kSpeeds[] = {-4, -1, 0, 0.5, 1, 2, 4};
            const auto choice = random();
            // The lowest three bits pick the control and the rest its argument, so the two do not
            // depend on each other. Values 5 to 7 all change the speed, which makes that three of
            // every eight controls.
            const auto argument = choice / 8;
            switch (choice % 8) {
            case 0: rig.start(static_cast<std::int64_t>(9000 + argument % 2000), argument % 2); break;
            case 1: rig.player->setPaused(argument % 2); break;
            case 2:
                // A step is left out while a seek is under way, so such a round gives no control
                // at all. The other controls are given in any state, including the middle of a
                // seek.
                if (rig.player->getState() != PlayerState::Seeking)
                    rig.step(argument % 2 ? Direction::Forwards : Direction::Backwards);
                break;
            case 3:
                rig.player->removeStreamController(*second.stream);
                rig.player->addStreamController(second.stream);
                break;
            case 4: rig.cameras.front().audio->setEnabled(argument % 2); break;
            default: rig.player->setSpeed(kSpeeds[argument % std::size(kSpeeds)]);
            }

            // The next control comes at once, in the middle of whatever this one began, or after that has settled.
            const auto wait = random() % 3;
            for (auto tasks = wait == 1 ? random() % 100 : 0; tasks > 0; --tasks)
                rig.reactor->runOne();
            if (wait == 2)
                rig.run(100);
        }

        // A step or a pause may have left the player paused, and any speed may be in force, so
        // both are put back before the check. Sound may still be disabled, which does not matter
        // because only pictures are checked here.
        rig.player->setSpeed(1);
        rig.player->setPaused(false);
        rig.run(1500);
        for (const Camera& camera : rig.cameras)
            expectPlaying(rig, camera);
    }
}

struct SoundCase {
    const char* name;
    std::vector<Recording::Span> spans;
    // Disturbs play and sets it right again. It has to return with the player unpaused at speed 1
    // and with enough recording ahead, because the test goes on for more than 9 s and then expects
    // sound without a break.
    std::function<void(PlaybackRig&, Camera&)> disturb;
};

/// Plays for longer than all buffers of the audio track reach.
void expectPicturesKeepMoving(PlaybackRig& rig, const Camera& camera, double speed)
{
    const std::int64_t from = camera.onShow();
    rig.player->setSpeed(speed);
    // Covers 16 s of recording at any speed: 32 s of real time at 0.5, 8 s at 2. Pictures that
    // waited for sound which is not being played would fall behind by far more than the two
    // allowed.
    rig.run(static_cast<std::int64_t>(16'000 / speed));
    EXPECT_NEAR(camera.onShow() - from, 16'000, 2 * kFrameMs);
    rig.player->setSpeed(1);
}

const SoundCase kSoundCases[] = {
    {"pause",
     {{0, 30'000}},
     [](PlaybackRig& rig, Camera& camera) {
         // Counting the audible samples lets a second pass, so this is also the length of the
         // pause.
         rig.player->setPaused(true);
         EXPECT_EQ(percentAudible(rig, camera), 0);
         rig.player->setPaused(false);
     }},
    {"half speed", {{0, 40'000}}, [](PlaybackRig& rig, Camera& camera) { expectPicturesKeepMoving(rig, camera, 0.5); }},
    {"double speed", {{0, 40'000}}, [](PlaybackRig& rig, Camera& camera) { expectPicturesKeepMoving(rig, camera, 2); }},
    {"gap", {{0, 4000}, {60'000, 80'000}}, [](PlaybackRig& rig, Camera&) { rig.run(3000); }},
    {"enabled after a gap",
     {{0, 4000}, {60'000, 90'000}},
     [](PlaybackRig& rig, Camera& camera) {
         camera.audio->setEnabled(false);
         rig.run(4000);
         camera.audio->setEnabled(true);
         // The sound that was dropped for want of room reaches as far as the video buffer.
         rig.run(8000);
     }},
    {"error and reconnect",
     {{0, 2400}},
     [](PlaybackRig& rig, Camera& camera) {
         camera.retriever->pushError(streamerror::StreamError::ConnectionLost);
         rig.run(2000);
         EXPECT_EQ(camera.stream->getMediaStatus(), MediaStatus::Error);
         // The recording is made longer while the connection is lost. The stream already had
         // everything up to 2400, and the retrieval goes on from there, so neither a gap nor a
         // repetition lies where the two parts meet.
         camera.recording.spans = {{0, 30'000}};
         camera.retriever->start(at(2400), Direction::Forwards);
     }},
    {"device that fails to open",
     {{0, 50'000}},
     [](PlaybackRig& rig, Camera& camera) {
         rig.reactor->setExceptionHandler([](const std::exception&) {});
         camera.speaker->failsToOpen = true;
         // The device is opened anew by turning sound off and on, and this time the opening fails.
         // Once failsToOpen is false again no further control is given, so sound has to return by
         // a later attempt of the renderer itself.
         camera.audio->setEnabled(false);
         camera.audio->setEnabled(true);
         expectPicturesKeepMoving(rig, camera, 1);
         EXPECT_FALSE(camera.speaker->started);
         camera.speaker->failsToOpen = false;
     }},
};

// The parameter is an index into kSoundCases, which makes each row a test of its own that can fail
// or be run separately. Its name shows only the number; the trace adds the row's name.
class SoundPlayback : public testing::TestWithParam<std::size_t> {};

TEST_P(SoundPlayback, PicturesKeepMovingAndSoundReturns)
{
    const SoundCase& sound = kSoundCases[GetParam()];
    SCOPED_TRACE(sound.name);
    PlaybackRig rig;
    Camera& camera = rig.addCamera({.spans = sound.spans, .sound = true});
    rig.start(0);
    rig.run(200);
    // Sound has to be complete before the disturbance, or its return afterwards would prove
    // nothing.
    EXPECT_EQ(percentAudible(rig, camera), 100);

    sound.disturb(rig, camera);
    rig.run(8000);
    EXPECT_EQ(percentAudible(rig, camera), 100);
    EXPECT_NEAR(offsetOf(camera.audio->getCurrentTime()), rig.playbackTime(), 30);
    expectPlaying(rig, camera);
}

// The range leaves out its upper end, so the seven rows give 0 to 6. A row added to the table is
// taken up without a change here.
INSTANTIATE_TEST_SUITE_P(Playback, SoundPlayback, testing::Range<std::size_t>(0, std::size(kSoundCases)));

TEST(Playback, LiveStreamsPlayInStepUntilAPauseFreezesThem)
{
    PlaybackRig rig;
    const Camera& first = rig.addCamera();
    rig.player->startLive();
    const Camera& second = rig.addCamera();
    rig.run(kDrawMs);
    EXPECT_EQ(first.shown.size(), 1U);

    // Live play cannot go faster than the present arrives, so speed 2 must have no effect: 10 s
    // bring 250 pictures on top of the first one, not 500.
    rig.player->setSpeed(2);
    rig.run(10'000);
    EXPECT_NEAR(first.shown.size(), 251, 1);
    EXPECT_EQ(second.onShow(), first.onShow());
    EXPECT_EQ(rig.player->getPlaybackTime(), rig.reactor->clock().now());
    EXPECT_NEAR(first.onShow(), rig.playbackTime(), kFrameMs);

    const std::int64_t frozen = first.onShow();
    rig.player->setPaused(true);
    rig.run(2000);
    EXPECT_FALSE(rig.player->isLive());
    // A pause takes the player out of live play and sets the clock back to the picture on show.
    // What follows is recorded play from that picture on, for the stream that was added after the
    // live start too.
    EXPECT_EQ(first.onShow(), frozen);
    EXPECT_EQ(rig.playbackTime(), frozen);

    rig.player->setPaused(false);
    expectPlaying(rig, second);
}

/// Live play with a recorder whose clock runs ahead of the PC's (behind, when negative).
Camera& playLive(PlaybackRig& rig, std::int64_t recorderAheadMs)
{
    const std::int64_t now = offsetOf(rig.reactor->clock().now());
    // The recording reaches a minute to either side of the present. Play that has left the live
    // edge thus finds pictures wherever the tests go, even with a recorder whose clock is several
    // seconds off.
    Camera& camera = rig.addCamera({.spans = {{now - 60'000, now + 60'000}}, .clockAheadMs = recorderAheadMs});
    rig.player->startLive();
    rig.run(2000);
    return camera;
}

/// The present is the recorder's own: live pictures carry its clock's times, which may run behind or ahead of the PC's.
TEST(Playback, PlayAfterAPauseOfLivePlayKeepsItsDistanceFromTheRecordersPresentOrCatchesUpAndGoesLive)
{
    // At 2 the streams keep their live retrievals, which told of the live edge when they began; at 4 they go over to
    // key frames, which tell of nothing and run on past the present.
    const struct {
        double speed;
        bool setWhilePaused;
        /// Still behind the present then: three seconds to make up with what the speed exceeds 1 by.
        std::int64_t notLiveAtMs;
    } rows[] = {{2.0, false, 1500}, {2.0, true, 1500}, {4.0, false, 0}, {4.0, true, 0}, {1.0, false, 0}};
    for (const std::int64_t recorderAheadMs : {-3000, 0, 5000}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "recorder " << recorderAheadMs << " ms ahead, speed " << row.speed
                                            << (row.setWhilePaused ? ", set while paused" : ""));
            PlaybackRig rig;
            const std::int64_t now = offsetOf(rig.reactor->clock().now());
            const Camera& first =
                rig.addCamera({.spans = {{now - 60'000, now + 60'000}}, .clockAheadMs = recorderAheadMs});
            const Camera& second = playLive(rig, recorderAheadMs);
            // A function and not a value, since the present moves with each run. Only this one,
            // with the recorder's offset in it, can be compared with the times of pictures.
            const auto recordersPresent = [&] { return offsetOf(rig.reactor->clock().now()) + recorderAheadMs; };

            rig.player->setPaused(true);
            rig.run(3000);
            if (row.setWhilePaused)
                rig.player->setSpeed(row.speed);
            rig.player->setPaused(false);
            if (!row.setWhilePaused)
                rig.player->setSpeed(row.speed);
            const std::size_t resumedWith = first.shown.size();
            rig.run(row.notLiveAtMs);
            EXPECT_FALSE(rig.player->isLive());
            // Every picture of the way, none skipped nor held back.
            EXPECT_NEAR(first.shown.size() - resumedWith, row.notLiveAtMs * row.speed / kFrameMs, 1);

            // It turns live within a second or so of catching up; at 1 it stays as far behind as it was paused.
            rig.run(12'000 - row.notLiveAtMs);
            EXPECT_EQ(rig.player->isLive(), row.speed > 1.0);
            const std::size_t before = first.shown.size();
            rig.run(1000);
            EXPECT_EQ(first.shown.size() - before, 25U);
            EXPECT_EQ(second.onShow(), first.onShow());
            const std::int64_t behind = row.speed > 1.0 ? 0 : 3000;
            EXPECT_NEAR(first.onShow(), recordersPresent() - behind, 2 * kFrameMs);
        }
    }
}

TEST(Playback, LivePlayPausedBeforeAnyPictureIsOnShowStopsAtItsRecordersPresent)
{
    for (const std::int64_t recorderAheadMs : {-3000, 0, 5000}) {
        SCOPED_TRACE(recorderAheadMs);
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        const Camera& camera =
            rig.addCamera({.spans = {{now - 60'000, now + 60'000}}, .clockAheadMs = recorderAheadMs});
        rig.player->startLive();
        // The first live pictures have come, and none has been drawn.
        rig.reactor->runPending();
        ASSERT_EQ(camera.onShow(), -1);
        rig.player->setPaused(true);
        // No time has passed since the live start, so the expected position is exact. With no
        // picture on show, the place to stop at has to come from the times of the pictures
        // received, which carry the recorder's clock.
        EXPECT_EQ(rig.playbackTime(), now + recorderAheadMs);

        rig.run(3000);
        rig.player->setPaused(false);
        rig.run(1000);
        EXPECT_FALSE(rig.player->isLive());
        // The 3 s of the pause remain as the distance from the recorder's present, since play at
        // speed 1 does not make up for them.
        EXPECT_NEAR(camera.onShow(), offsetOf(rig.reactor->clock().now()) + recorderAheadMs - 3000, kFrameMs);
        expectPlaying(rig, camera);
    }
}

TEST(Playback, SlowOrBackwardPlayOutOfLivePlayGoesOnFromThePictureOnShowWhateverTheRecordersClock)
{
    const struct {
        double speed;
        std::int64_t msBetweenPictures;
    } cases[] = {{0.5, 40}, {-1, 400}};
    for (const std::int64_t recorderAheadMs : {-5000, 0, 5000}) {
        for (const auto& [speed, msBetweenPictures] : cases) {
            SCOPED_TRACE(words(recorderAheadMs, speed));
            PlaybackRig rig;
            const Camera& camera = playLive(rig, recorderAheadMs);
            const std::int64_t onShow = camera.onShow();
            rig.player->setSpeed(speed);
            EXPECT_FALSE(rig.player->isLive());
            // Checked before any time passes: the change of speed itself must move the clock from
            // the present to the picture on show. With a recorder 5 s off, a clock left at the
            // PC's present would be 5 s away from every picture.
            EXPECT_EQ(rig.playbackTime(), onShow);

            if (speed > 0) {
                expectPlaying(rig, camera, speed);
                expectPlaying(rig, camera, speed);
            } else {
                rig.run(2000);
                EXPECT_EQ(rig.playbackTime(), onShow - 2000);
                EXPECT_NEAR(camera.onShow(), rig.playbackTime(), msBetweenPictures);
            }
        }
    }
}

TEST(Playback, StepOutOfLivePlayGoesToTheNeighbourOfThePictureOnShowWhateverTheRecordersClock)
{
    for (const std::int64_t recorderAheadMs : {-5000, 0, 5000}) {
        for (const Direction direction : {Direction::Forwards, Direction::Backwards}) {
            SCOPED_TRACE(words(recorderAheadMs, direction));
            PlaybackRig rig;
            const Camera& camera = playLive(rig, recorderAheadMs);
            const std::int64_t onShow = camera.onShow();
            rig.step(direction);
            rig.run(200);
            // The neighbour is counted from the picture on show and not from the clock, which
            // during live play follows the PC and may be seconds away from the recorder's times.
            const std::int64_t expected = onShow + (direction == Direction::Forwards ? kFrameMs : -kFrameMs);
            EXPECT_EQ(rig.completions, kSucceededOnce);
            EXPECT_EQ(camera.onShow(), expected);
            EXPECT_EQ(rig.playbackTime(), expected);
            EXPECT_TRUE(rig.player->isPaused());
        }
    }
}

TEST(Playback, LeavingLivePlayGoesOnFromThePictureOfTheFirstStreamThatShowsOne)
{
    const struct {
        const char* name;
        std::function<void(PlaybackRig&, const Camera&)> leave;
    } cases[] = {
        {"half speed",
         [](PlaybackRig& rig, const Camera& camera) {
             const std::int64_t onShow = camera.onShow();
             rig.player->setSpeed(0.5);
             EXPECT_EQ(rig.playbackTime(), onShow);
             expectPlaying(rig, camera, 0.5);
         }},
        {"pause and resume",
         [](PlaybackRig& rig, const Camera& camera) {
             const std::int64_t onShow = camera.onShow();
             rig.player->setPaused(true);
             EXPECT_EQ(rig.playbackTime(), onShow);
             rig.run(500);
             rig.player->setPaused(false);
             expectPlaying(rig, camera);
         }},
        {"step",
         [](PlaybackRig& rig, const Camera& camera) {
             const std::int64_t onShow = camera.onShow();
             rig.step(Direction::Forwards);
             rig.run(200);
             EXPECT_EQ(rig.completions, kSucceededOnce);
             EXPECT_EQ(camera.onShow(), onShow + kFrameMs);
             EXPECT_EQ(rig.playbackTime(), onShow + kFrameMs);
         }},
    };
    for (const std::int64_t recorderAheadMs : {-5000, 0, 5000}) {
        for (const auto& [name, leave] : cases) {
            SCOPED_TRACE(words(recorderAheadMs, name));
            PlaybackRig rig;
            // The refused camera enters the player before the one that plays, so it is the first
            // stream but shows nothing. Taking the position from the first stream without a look
            // at its picture would go wrong here. It must be read from the back of the list before
            // playLive adds the next camera.
            rig.makeCamera().refuseStarts(streamerror::StreamError::SenderError);
            rig.player->addStreamController(rig.cameras.back().stream);
            const Camera& camera = playLive(rig, recorderAheadMs);
            ASSERT_EQ(rig.cameras.front().stream->getMediaStatus(), MediaStatus::Error);
            leave(rig, camera);
        }
    }
}

TEST(Playback, LiveStartBehindAKeyFrameShowsThePresentAtOnce)
{
    // Pictures wait with the sound for as long as its output takes to be heard.
    for (const auto& [sound, waitMs] : {std::pair{false, 0}, std::pair{true, 60}}) {
        SCOPED_TRACE(sound);
        PlaybackRig rig;
        // The camera begins with the eight pictures since its last key frame.
        rig.reactor->advance(ms(8 * kFrameMs + kDrawMs));
        const Time startedAt = rig.reactor->clock().now();
        const Camera& camera = rig.addCamera({.sound = sound});
        rig.player->startLive();

        rig.run(waitMs + kDrawMs);
        // One picture only: those from the key frame up to the present are needed for decoding,
        // but must not run across the screen.
        ASSERT_EQ(camera.shown.size(), 1U);
        EXPECT_EQ(camera.shown[0].time, startedAt - ms(kDrawMs));
        for (int frame = 0; frame < 50; ++frame) {
            rig.run(kFrameMs);
            EXPECT_NEAR(camera.onShow() + waitMs, offsetOf(rig.reactor->clock().now()), kFrameMs);
        }
        EXPECT_EQ(camera.shown.size(), 51U);
    }
}

TEST(Playback, LiveSoundSettlesWithTheLatencyOfItsOutput)
{
    PlaybackRig rig;
    const Camera& camera = rig.addCamera({.sound = true});
    rig.player->startLive();
    // Long enough for a slow drift between sound and clock to add up. Afterwards the picture has
    // to be about 60 ms behind, the same wait as right after a live start with sound.
    rig.run(40'000);
    EXPECT_EQ(percentAudible(rig, camera), 100);
    EXPECT_NEAR(offsetOf(camera.audio->getCurrentTime()), camera.onShow(), 30 + kFrameMs);
    EXPECT_NEAR(rig.playbackTime() - camera.onShow(), 60, kFrameMs);
}

TEST(Playback, SpeedSetBeforeAnyStartWaitsForTheStart)
{
    using Kind = FakeRetriever::Start::Kind;
    const struct {
        double speed;
        Kind recordedStart;
        std::int64_t msBetweenPictures;
    } cases[] = {{-1, Kind::IFrames, 400}, {4, Kind::IFrames, 800}, {0.5, Kind::Recorded, 40}};
    for (const auto& [speed, recordedStart, msBetweenPictures] : cases) {
        for (const bool live : {false, true}) {
            SCOPED_TRACE(words(speed, live));
            PlaybackRig rig;
            // A clock that nobody has set yet follows the present.
            const std::int64_t now = offsetOf(rig.reactor->clock().now());
            const Camera& camera = rig.addCamera({.spans = {{now - 60'000, now + 60'000}}});
            // Key frames are asked for in the same way, and the speed turns them off again.
            rig.player->setIFrameMode(true);
            rig.player->setSpeed(speed);
            rig.run(3000);
            // Neither setting may reach the recorder before there is a start. The player just
            // keeps the speed, and the clock goes on following the present.
            EXPECT_TRUE(camera.retriever->starts.empty());
            EXPECT_TRUE(camera.shown.empty());
            EXPECT_EQ(rig.player->getState(), PlayerState::NotStarted);

            if (live) {
                // Live play runs with the wall clock, whatever speed was set before.
                rig.player->startLive();
                rig.run(1000);
                EXPECT_EQ(rig.player->getSpeed(), 1.0);
                EXPECT_NEAR(camera.onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
                const std::size_t shown = camera.shown.size();
                rig.run(1000);
                EXPECT_EQ(camera.shown.size() - shown, 25U);
            } else {
                rig.start(now - 30'000);
                rig.run(500);
                EXPECT_EQ(rig.completions, kSucceededOnce);
                // A single request shows that the speed was known when the start was made.
                // Starting normally and changing over to key frames afterwards would leave two.
                EXPECT_EQ(camera.retriever->starts.size(), 1U);
                EXPECT_EQ(camera.retriever->starts.back().kind, recordedStart);
                const std::int64_t from = rig.playbackTime();
                rig.run(2000);
                EXPECT_EQ(rig.player->getSpeed(), speed);
                EXPECT_NEAR(rig.playbackTime() - from, speed * 2000, 1);
                EXPECT_NEAR(camera.onShow(), rig.playbackTime(), msBetweenPictures);
            }
        }
    }
}

TEST(Playback, FastPlayCatchesUpAndGoesLive)
{
    PlaybackRig rig;
    const std::int64_t now = offsetOf(rig.reactor->clock().now());
    const Camera& camera = rig.addCamera({.spans = {{now - 20'000, now + 20'000}}});
    rig.player->setSpeed(4);
    rig.start(now - 12'000);
    rig.reactor->runPending();
    // Tells the player by hand where the live edge was when play started, 12 s ahead of the clock.
    // At speed 4 the distance shrinks by 3 s in each second, so they would meet after 4 s. Turning
    // live is expected about a second before that, between 2.9 s and 3.4 s.
    rig.player->onLiveStatus(camera.stream.get(), {true, at(now)});

    rig.run(2900);
    EXPECT_FALSE(rig.player->isLive());
    rig.run(500);
    EXPECT_TRUE(rig.player->isLive());
    EXPECT_TRUE(camera.retriever->isLive());
    EXPECT_EQ(rig.player->getSpeed(), 1.0);

    const std::size_t before = camera.shown.size();
    rig.run(1000);
    EXPECT_EQ(camera.shown.size() - before, 25U);
    EXPECT_NEAR(camera.onShow(), rig.playbackTime(), 400);
}

TEST(Playback, StartNearTheRecordersPresentKeepsItsDistanceOrCatchesUpWithIt)
{
    const struct {
        double speed;
        /// Behind the recorder's present.
        std::int64_t startMs;
        /// Whether the recording tells of the live edge once the start has been made.
        bool toldOfTheEdge;
    } rows[] = {{1.0, 5000, false}, {4.0, 12'000, true}};
    for (const std::int64_t recorderAheadMs : {-3000, 0, 5000}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "recorder " << recorderAheadMs << " ms ahead, speed " << row.speed);
            PlaybackRig rig;
            const Camera& camera = playLive(rig, recorderAheadMs);
            const auto recordersPresent = [&] { return offsetOf(rig.reactor->clock().now()) + recorderAheadMs; };

            // Live play takes no speed above 1.
            rig.start(recordersPresent() - row.startMs);
            rig.player->setSpeed(row.speed);
            rig.reactor->runPending();
            if (row.toldOfTheEdge)
                rig.player->onLiveStatus(camera.stream.get(), {true, at(recordersPresent())});

            // At 4 there are 12 s to make up with the 3 by which the speed exceeds 1: the check that comes within a
            // second of it turns live.
            rig.run(2900);
            EXPECT_FALSE(rig.player->isLive());
            rig.run(500);
            // The row at speed 1 stays 5 s behind and was told of no edge, so it must go on as
            // recorded play. Both rows then show 25 pictures a second, since the fast one has
            // dropped to normal speed by turning live.
            EXPECT_EQ(rig.player->isLive(), row.toldOfTheEdge);

            const std::size_t before = camera.shown.size();
            rig.run(1000);
            EXPECT_EQ(camera.shown.size() - before, 25U);
            EXPECT_NEAR(camera.onShow(), recordersPresent() - (row.toldOfTheEdge ? 0 : row.startMs), 400);
        }
    }
}

TEST(Playback, EveryStreamPlaysLiveOnceFastPlayReachesThePresentWhateverItWasDoing)
{
    for (const std::int64_t answersAfterMs : {0, 3000}) {
        SCOPED_TRACE(words("a start past the end answered after", answersAfterMs, "ms"));
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        const Camera& recording = rig.addCamera({.spans = {{now - 60'000, now + 60'000}}});
        const Camera& ended =
            rig.addCamera({.spans = {{now - 60'000, now - 4000}}, .answersNothingAfterMs = answersAfterMs});
        rig.player->setSpeed(2);
        rig.start(now - 12'000);
        // At speed 2 the clock reaches the end of the shorter recording, 4 s before the start's
        // present, after 4 s, and the moving present after 12 s. In between, the ended stream asks
        // for more past its end, and with the slow recorder it may still be waiting for an answer.
        rig.run(13'000);
        ASSERT_TRUE(rig.player->isLive());

        rig.run(1000);
        const std::size_t recorded = recording.shown.size();
        const std::size_t live = ended.shown.size();
        rig.run(4000);
        // Pictures of the recording go on where it outlasts the present, which no recorder's does.
        EXPECT_NEAR(static_cast<double>(recording.shown.size() - recorded), 100, 2);
        EXPECT_EQ(ended.shown.size() - live, 100U);
        EXPECT_NEAR(ended.onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
    }
}

TEST(Playback, FastPlayThatRunsOutAtThePresentGoesLive)
{
    for (const double speed : {1.0, 2.0, 4.0}) {
        SCOPED_TRACE(speed);
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        // Nothing says that it is live: the recording just ends.
        const Camera& camera = rig.addCamera({.spans = {{now - 20'000, now}}});
        rig.player->setSpeed(speed);
        // One second behind the present, a recording that ends there is used up within the first
        // second at any of the speeds. The rest of the run is for the change to live play.
        rig.start(now - 1000);
        rig.run(2000);
        EXPECT_TRUE(rig.player->isLive());
        EXPECT_TRUE(camera.retriever->isLive());

        const std::size_t before = camera.shown.size();
        rig.run(1000);
        EXPECT_EQ(camera.shown.size() - before, 25U);
        EXPECT_NEAR(camera.onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
    }
}

TEST(Playback, StartPastTheEndOfEveryRecordingTurnsLiveNearThePresentAndStandsStillFarFromIt)
{
    for (const std::int64_t endedMsAgo : {5'000, 600'000}) {
        SCOPED_TRACE(endedMsAgo);
        PlaybackRig rig;
        const std::int64_t ended = offsetOf(rig.reactor->clock().now()) - endedMsAgo;
        Camera& first = rig.addCamera({.spans = {{ended - 20'000, ended}}});
        Camera& second = rig.addCamera({.spans = {{ended - 20'000, ended}}});
        // Pictures of before are on show when the start comes.
        rig.start(ended - 10'000);
        rig.run(1000);
        ASSERT_NE(second.onShow(), -1);

        // The time asked for lies past the end of both recordings, so neither has a picture for
        // it. What differs between the rows is how far the present is: a few seconds ahead in one,
        // about ten minutes in the other.
        rig.start(ended + 2000);
        rig.run(1000);
        if (endedMsAgo < 30'000) {
            EXPECT_TRUE(rig.player->isLive());
            const std::int64_t now = offsetOf(rig.reactor->clock().now());
            for (const Camera* camera : {&first, &second}) {
                EXPECT_TRUE(camera->retriever->isLive());
                EXPECT_NEAR(camera->onShow(), now, 1000);
            }
            continue;
        }
        EXPECT_FALSE(rig.player->isLive());
        // Far from the present nothing may move any more. The clock stands, and the pictures left
        // from the first start are not followed by others.
        const std::int64_t standsAt = rig.playbackTime();
        const std::size_t firstShown = first.shown.size();
        const std::size_t secondShown = second.shown.size();
        rig.run(2000);
        EXPECT_EQ(rig.playbackTime(), standsAt);
        EXPECT_EQ(first.shown.size(), firstShown);
        EXPECT_EQ(second.shown.size(), secondShown);
        for (const Camera* camera : {&first, &second})
            EXPECT_EQ(camera->stream->getCurrentTime(), Time());
    }
}

TEST(Playback, StartPastTheRecordersPresentTurnsLiveHoweverFarItsClockIsFromThePCs)
{
    for (const std::int64_t recorderAheadMs : {-40'000, 0, 40'000}) {
        SCOPED_TRACE(recorderAheadMs);
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        const Camera& camera = rig.addCamera(
            {.spans = {{now - 600'000, now + 600'000}}, .clockAheadMs = recorderAheadMs, .endsAtItsPresent = true});
        // Live play first lets the player see the recorder's times. Without it the only present it
        // could go by is the PC's, which is up to 40 s off here.
        rig.player->startLive();
        rig.run(1000);

        // Two seconds past the recorder's present. By the PC's clock the same start lies 38 s in
        // the past for the slow recorder and 42 s in the future for the fast one, so a comparison
        // with the PC's time would misjudge both.
        rig.start(offsetOf(rig.reactor->clock().now()) + recorderAheadMs + 2000);
        rig.run(1000);
        EXPECT_TRUE(rig.player->isLive());
        EXPECT_TRUE(camera.retriever->isLive());
        rig.run(1000);
        EXPECT_NEAR(camera.onShow(), offsetOf(rig.reactor->clock().now()) + recorderAheadMs, kFrameMs);
    }
}

TEST(Playback, StreamInErrorDoesNotKeepTheOthersOffTheLiveEdge)
{
    const struct {
        const char* name;
        double speed;
        /// Where the first stream's recording ends, before the present.
        std::int64_t endsMsAgo;
        bool turnsLive;
    } cases[] = {
        {"near the present", 1, 3000, true},
        {"far from the present", 1, 600'000, false},
    };
    for (const auto& [name, speed, endsMsAgo, turnsLive] : cases) {
        SCOPED_TRACE(name);
        PlaybackRig rig;
        const std::int64_t now = offsetOf(rig.reactor->clock().now());
        const std::int64_t ends = now - endsMsAgo;
        const Camera& first = rig.addCamera({.spans = {{ends - 60'000, ends}}});
        // This recording goes on for a minute after the first one ends, so the stream would hold
        // the player in recorded play if it could be reached. Being refused, it must not.
        Camera& second = rig.addCamera({.spans = {{ends - 60'000, ends + 60'000}}});
        second.refuseStarts(streamerror::StreamError::ConnectFailed);
        rig.player->setSpeed(speed);
        rig.start(ends - 4000);
        rig.run(static_cast<std::int64_t>(3000 / speed));
        EXPECT_EQ(second.stream->getMediaStatus(), MediaStatus::Error);
        EXPECT_FALSE(rig.player->isLive());

        // The first stream runs out 1 s later.
        rig.run(static_cast<std::int64_t>(1000 / speed) + 1000);
        EXPECT_EQ(rig.player->isLive(), turnsLive);
        if (!turnsLive) {
            // As before: the clock runs on over nothing, since the recording may go on beyond the end of this one.
            EXPECT_NEAR(rig.playbackTime(), ends + 1000 * speed, 100);
            continue;
        }
        const auto expectLive = [&](const Camera& camera) {
            const std::size_t before = camera.shown.size();
            rig.run(1000);
            EXPECT_EQ(camera.shown.size() - before, 25U);
            EXPECT_NEAR(camera.onShow(), offsetOf(rig.reactor->clock().now()), kFrameMs);
        };
        expectLive(first);
        // Once back, it plays the present, not its recording.
        second.reconnect();
        rig.run(200);
        EXPECT_TRUE(second.retriever->isLive());
        expectLive(second);
        expectLive(first);
    }
}

TEST(Playback, ForwardPlayAfterBackwardPlayRanOutAtTheBeginningOfARecentRecordingPlaysTheRecording)
{
    const struct {
        const char* name;
        std::function<void(PlaybackRig&)> forwards;
    } ways[] = {
        {"directly", [](PlaybackRig& rig) { rig.player->setSpeed(1); }},
        {"paused",
         [](PlaybackRig& rig) {
             rig.player->setPaused(true);
             rig.player->setSpeed(1);
             rig.player->setPaused(false);
         }},
    };
    for (const std::int64_t beganMsAgo : {10'000, 100'000}) {
        for (const auto& [name, forwards] : ways) {
            SCOPED_TRACE(words(beganMsAgo, name));
            PlaybackRig rig;
            const std::int64_t begins = offsetOf(rig.reactor->clock().now()) - beganMsAgo;
            // The recording begins a short while ago and reaches far beyond the present. Running
            // out here happens at its beginning, so there is always something to play forwards.
            const Camera& camera = rig.addCamera({.spans = {{begins, begins + 200'000}}});
            rig.player->setSpeed(-1);
            rig.start(begins + 3000);
            rig.run(5000);
            // Backward play covers the 3 s to the beginning and then has 2 s with nothing left.
            // The test means something only if the stream has really run out, so it stops here
            // otherwise.
            ASSERT_TRUE(hasRunOut(*camera.stream));

            forwards(rig);
            const std::int64_t from = rig.playbackTime();
            rig.run(3000);
            // Having run out close to the present is what turns forward play live. Here the stream
            // ran out at the other end, so with a beginning only 10 s ago the player still has to
            // play the recording at its normal pace.
            EXPECT_FALSE(rig.player->isLive());
            EXPECT_EQ(rig.playbackTime(), from + 3000);
            expectPlaying(rig, camera);
        }
    }
}

} // namespace
} // namespace tervane::test
