/*
 * Plays live and recorded video from simulated recorders through the library's C interface, and
 * compares the pictures that come out with the ones the simulator says its cameras show. The
 * fixture builds a recorder, a host, a connection, one stream and a player that holds it, and its
 * subclasses change only the simulator's options. The tests start play, disturb it with outages,
 * refusals, silence or gaps, and keep fetching frames while they wait, as a real host would. Frame
 * times, the player's clock and the simulator's journal then tell whether play went on from the
 * right moment. Many checks compare with the computer's own clock, so a frame's age matters as
 * much as its content.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <list>
#include <thread>

namespace tervane::test {
namespace {

constexpr CorvaTime kSecond = Simulator::kSecond;
constexpr CorvaTime kStart = Simulator::kRecordingStart;
constexpr int kPixels = Simulator::kWidth * Simulator::kHeight;

// The time is captured by value because the predicate outlives this call. It is used above all to
// pass over pictures that were already there before the event a test is about.
auto notBefore(CorvaTime time)
{
    return [time](const Frame& frame) { return frame.time >= time; };
}

// Matches to the exact time unit, so the time asked for must be one at which the camera has a
// picture. Any other time would never match.
auto at(CorvaTime time)
{
    return [time](const Frame& frame) { return frame.time == time; };
}

CorvaTime playbackTime(CorvaHandle player)
{
    CorvaTime time = 0;
    check(corvaGetPlaybackTime(player, &time));
    return time;
}

class Playback : public testing::Test {
protected:
    explicit Playback(std::vector<std::string> options = {}) : simulator(std::move(options)) {}

    // The picture's own time is what the simulator is asked to draw, so this proves that content
    // and time stamp belong together, not that the time is the one wanted. Callers check the time
    // themselves.
    void expectTruePicture(const Frame& frame, const char* camera = "1")
    {
        EXPECT_EQ(frame.width, Simulator::kWidth);
        EXPECT_EQ(frame.height, Simulator::kHeight);
        EXPECT_TRUE(frame.planes == simulator.picture(camera, frame.time))
            << "camera " << camera << " at " << frame.time;
    }

    void expectLivePictures()
    {
        // The first frame must be from now or later, so a picture left from recorded play or from
        // before an outage does not count. Five pictures are then compared, each followed by a
        // newer one; the sixth frame serves for its time alone.
        Frame frame = waitForFrame(stream, notBefore(now()));
        for (int i = 0; i < 5; ++i) {
            expectTruePicture(frame);
            const CorvaTime previous = frame.time;
            frame = waitForFrame(stream);
            EXPECT_GT(frame.time, previous);
        }
    }

    /// Adds streams of camera 1 to the player until it holds this many, and returns them all, the fixture's first.
    std::vector<CorvaHandle> fillPlayer(int count)
    {
        // The fixture's own stream counts: a count of 40 creates 39 more. The streams created here
        // are already in the player, so a later start reaches all of them at once.
        std::vector<CorvaHandle> streams{stream};
        while (std::ssize(streams) < count) {
            streams.push_back(host.createStream(dvr, "1"));
            check(corvaAddStream(player, streams.back()));
        }
        return streams;
    }

    static constexpr int kStreams = 40;
    // The order of these members matters, since each initializer uses the ones above it: the
    // connection needs a running simulator, the stream a connection and the player a stream.
    // Destruction runs the other way, so the host goes while its recorder is still there to talk
    // to.
    Simulator simulator;
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
    const CorvaHandle stream = host.createStream(dvr, "1");
    const CorvaHandle player = host.createPlayer({stream});
};

class PlaybackOverHttp : public Playback {
protected:
    PlaybackOverHttp() : Playback({"--no-websocket"}) {}
};

class PlaybackNearThePresent : public Playback {
protected:
    // An hour of recording that ends at the present, so that a seek to a few seconds ago finds
    // video and recorded play can catch up with live play.
    PlaybackNearThePresent() : Playback({"--recording", std::to_string(now() / kSecond - 3600) + ":now"}) {}
};

class PlaybackOfALongRecording : public Playback {
protected:
    // Twenty minutes without a gap, from kStart to kStart + 1200 s. Tests that seek ten minutes
    // ahead rely on that length.
    PlaybackOfALongRecording()
        : Playback({"--recording", std::to_string(kStart / kSecond) + ":" + std::to_string(kStart / kSecond + 1200)})
    {}
};

TEST_F(Playback, LivePicturesAreTheCamerasOwn)
{
    check(corvaStartLive(player));
    expectLivePictures();
    // A single start in the journal shows two things: the pictures came over a WebSocket, and the
    // stream was not started a second time on the way.
    EXPECT_EQ(simulator.journal("websocket start").size(), 1u);
}

TEST_F(PlaybackOverHttp, LivePicturesAreTheCamerasOwn)
{
    check(corvaStartLive(player));
    expectLivePictures();
    EXPECT_EQ(simulator.journal("http start").size(), 1u);
}

TEST_F(PlaybackOverHttp, FortyStreamsPlayWhileRequestsGoOn)
{
    const std::vector<CorvaHandle> streams = fillPlayer(kStreams);
    check(corvaStartLive(player));
    const CorvaTime start = now();
    for (const CorvaHandle each : streams)
        expectTruePicture(waitForFrame(each, notBefore(start)));
    EXPECT_EQ(simulator.journal("http start").size(), std::size_t{kStreams});

    // The request is made while all forty streams are in session. The frames awaited afterwards
    // must be newer than its answer, so the streams have to go on after it and not merely have
    // been fetched before.
    Completion request;
    CorvaHandle operation = 0;
    check(corvaGetSystemTime(dvr, Completion::onTime, &request, &operation));
    EXPECT_EQ(request.wait(), CORVA_OK);
    const CorvaTime answered = now();
    for (const CorvaHandle each : streams)
        waitForFrame(each, notBefore(answered));
}

TEST_F(Playback, FortyStreamsTryingToReachASilentRecorderHoldUpNoOtherRecorder)
{
    Simulator healthy;
    const CorvaHandle other = host.connect(healthy);
    const std::vector<CorvaHandle> streams = fillPlayer(kStreams);
    // Muted only after connecting and creating the streams, which need answers. What hangs is
    // therefore the start itself, forty times over.
    simulator.setMuted(true);
    check(corvaStartLive(player));

    // The streams wait a minute for each WebSocket they ask for, so any request that queued behind them would wait
    // about as long; a few seconds leave room for a loaded machine.
    std::list<Completion> reads;
    for (int i = 0; i < 10; ++i) {
        // The library gets a pointer to this object and may complete it much later. A list keeps
        // its elements in place as it grows, where a vector could move them and leave that pointer
        // dangling.
        Completion& read = reads.emplace_back();
        CorvaHandle operation = 0;
        check(corvaGetSystemTime(other, Completion::onTime, &read, &operation));
        // The bound is on this one request, and the loop stops at the first that misses it. With
        // half a second between them, ten quick requests cover about five seconds of the forty
        // streams' waiting.
        if (!waitUntil([&] { return read.calls() > 0; }, Duration::seconds(5))) {
            ADD_FAILURE() << "request " << i << " was held up";
            break;
        }
        EXPECT_EQ(read.wait(), CORVA_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    simulator.setMuted(false);
    // After a failure above, the last request may still be under way. The list dies with the test
    // body, before the fixture's host does, so each request has to be over by then.
    for (const Completion& read : reads)
        read.wait();
    const CorvaTime unmuted = now();
    for (const CorvaHandle each : streams)
        expectTruePicture(waitForFrame(each, notBefore(unmuted)));
}

// Each of their sessions then holds a request that waits its whole response time-out: an acknowledgement or a
// keep-alive, and then a reconnect.
TEST_F(PlaybackOverHttp, FortyStreamsWhoseRecorderFreezesInTheirSessionsHoldUpNoOtherRecorder)
{
    Simulator healthy({"--no-websocket"});
    const CorvaHandle other = host.connect(healthy);
    // Two cameras on the healthy recorder, in a player of their own, show whether pictures are
    // held up as well as requests.
    const std::vector<CorvaHandle> watched{host.createStream(other, "1"), host.createStream(other, "2")};
    const CorvaHandle otherPlayer = host.createPlayer(watched);
    const std::vector<CorvaHandle> streams = fillPlayer(kStreams);
    check(corvaStartLive(player));
    check(corvaStartLive(otherPlayer));
    const CorvaTime started = now();
    for (const CorvaHandle each : streams)
        waitForFrame(each, notBefore(started));
    for (const CorvaHandle each : watched)
        waitForFrame(each, notBefore(started));

    // The mute comes once every stream has shown a picture from after the start, so the freeze
    // meets sessions that are established, not starts that are still under way.
    simulator.setMuted(true);
    constexpr CorvaTime kWindow = 5 * kSecond;
    // At 25 pictures a second a window of five seconds holds 125. The check below asks for nine
    // tenths, which comes to at least 113. Fourteen windows make 70 seconds of freeze.
    constexpr int kPicturesInAWindow = static_cast<int>(kWindow / Simulator::kFrameInterval);
    std::list<Completion> reads;
    for (int window = 0; window < 14; ++window) {
        Completion& read = reads.emplace_back();
        CorvaHandle operation = 0;
        check(corvaGetSystemTime(other, Completion::onTime, &read, &operation));
        const CorvaTime asked = now();
        bool answered = false;
        std::vector<int> pictures(watched.size());
        Frame frame;
        while (now() < asked + kWindow) {
            for (std::size_t i = 0; i < watched.size(); ++i)
                pictures[i] += fetchFrame(watched[i], frame) ? 1 : 0;
            // An answer counts only if it is seen within two seconds of asking. One that comes
            // later leaves the flag false on every later pass, so the window fails.
            if (!answered && read.calls() > 0)
                answered = now() <= asked + 2 * kSecond;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(answered) << "the other recorder's time in window " << window;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            EXPECT_GE(pictures[i] * 10, kPicturesInAWindow * 9)
                << "camera " << i + 1 << " of the other recorder in window " << window << ": " << pictures[i];
        }
    }

    simulator.setMuted(false);
    const CorvaTime resumed = now();
    // A stream's frames come due at the player's pace, the first of them from before the freeze. So all forty are
    // fetched in every round: waited for one after another, each would add its own wait for a new frame to the others'.
    std::vector<char> back(streams.size());
    const auto allBack = [&] {
        Frame frame;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Takes whatever frames the stream has ready until one dates from after the recorder
            // went on. A stream that has got there is not fetched again, so its mark stays.
            while (!back[i] && fetchFrame(streams[i], frame))
                back[i] = frame.time >= resumed;
        }
        return std::ranges::count(back, 1) == std::ssize(back);
    };
    // This does not end the test on failure, so that the loop below can name the streams that
    // stayed away and the pending requests are still waited for.
    EXPECT_TRUE(waitUntil(allBack, Duration::seconds(20)));
    for (std::size_t i = 0; i < streams.size(); ++i)
        EXPECT_TRUE(back[i]) << "stream " << i << " once its recorder goes on";
    for (const Completion& read : reads)
        read.wait();
}

TEST_F(Playback, LivePlayOutlastsARestartOfTheRecorder)
{
    check(corvaStartLive(player));
    waitForFrame(stream);
    // Nothing waits between the end of the recorder and its return. The pictures checked
    // afterwards must be newer than the restart, so frames received before it cannot make the test
    // pass.
    simulator.kill();
    simulator.restart();
    expectLivePictures();
}

TEST_F(Playback, LivePlayOutlastsARestartOfTheRecorderWhoseWebApiComesBackLast)
{
    check(corvaStartLive(player));
    waitForFrame(stream);
    simulator.kill();
    simulator.restart(Simulator::WebApi::Later);
    const CorvaTime restarted = now();
    ASSERT_TRUE(waitUntil([&] { return now() >= restarted + 3 * kSecond; }));
    // The stream has found the stream port, and no token to start with.
    EXPECT_FALSE(simulator.journal("websocket open").empty());
    // Opened but not started: without the web API there is no token to start with. If a start were
    // found here, the test would no longer cover the case it is about.
    EXPECT_TRUE(simulator.journal("websocket start").empty());

    simulator.startWebApi();
    Frame frame;
    // The limit counts from the return of the web API. A stream that had spaced its attempts too
    // far apart during the three seconds without a token would miss it.
    ASSERT_TRUE(waitUntil([&] { return fetchFrame(stream, frame) && frame.time >= restarted; }, Duration::seconds(5)));
    expectTruePicture(frame);
}

TEST_F(Playback, SeekWhilePausedShowsThePictureOfThatMoment)
{
    check(corvaPause(player));
    // Between key frames, on one, and backwards.
    for (const CorvaTime time : {kStart + 5 * kSecond + 520'000, Simulator::kGapEnd + 3 * kSecond, kStart + 80'000}) {
        // In pause each start has to show exactly one picture, the one of the target itself, and
        // not the key frame before it. The clock must then stand on the same value, without
        // drifting.
        check(corvaStartRecorded(player, time));
        expectTruePicture(waitForFrame(stream, at(time)));
        EXPECT_EQ(playbackTime(player), time);
    }
    check(corvaResume(player));
    // The last target was kStart + 80'000, so a picture from half a second after kStart shows that
    // the player really moves on from there after the pause.
    expectTruePicture(waitForFrame(stream, notBefore(kStart + kSecond / 2)));
}

TEST_F(Playback, RecordedStartDuringAnOutagePlaysOnceTheRecorderIsBack)
{
    check(corvaStartLive(player));
    waitForFrame(stream);
    // The stream port turns every carrier away.
    for (const char* carrier : {"/ws/zelserver", "/streaming"})
        simulator.arrangeReply(carrier, 503, "");
    // The refusals are arranged before the streams are dropped. The other way round, a quick
    // reconnect could succeed and there would be no outage.
    simulator.dropStreams();
    const CorvaTime down = now();
    // A host goes on fetching what there is to show.
    const auto showUntil = [&](CorvaTime time) {
        Frame shown;
        ASSERT_TRUE(waitUntil([&] {
            fetchFrame(stream, shown);
            return now() >= time;
        }));
    };
    showUntil(down + kSecond / 5);
    const CorvaTime asked = kStart + 10 * kSecond;
    // The start is asked for a fifth of a second into the outage, so it cannot reach the recorder.
    // It has to be kept until the port takes carriers again, nearly three seconds later.
    check(corvaStartRecorded(player, asked));
    showUntil(down + 3 * kSecond);
    simulator.forgetArrangedReplies();
    const CorvaTime back = now();

    Frame frame;
    ASSERT_TRUE(waitUntil([&] { return fetchFrame(stream, frame) && frame.time >= asked; }, Duration::seconds(5)));
    // Live pictures are also later than the time asked for, so the lower bound alone would let
    // them through. The upper bound shows that the recorded start won over the live play from
    // before.
    EXPECT_LT(frame.time, asked + kSecond);
    EXPECT_LT(now() - back, 5 * kSecond);
    expectTruePicture(frame);
    // And it plays.
    expectTruePicture(waitForFrame(stream, notBefore(asked + 2 * kSecond)));
}

TEST_F(Playback, PlayComesBackOnceARecorderThatRefusesStartsAfterAnOutageTakesThemAgain)
{
    constexpr int kMaxStreams = 7;
    constexpr int kInvalidState = 6;
    const struct {
        // Each round is a kind of play, the status the recorder refuses with, and perhaps a second
        // start by the host. In the live round restartAt is 1 merely to be non-zero, as a live
        // start takes no time.
        bool live;
        int status;
        /// Where the host starts anew while the starts are refused; 0 for no start.
        CorvaTime restartAt;
    } rounds[] = {
        {true, kMaxStreams, 0},
        {false, kInvalidState, 0},
        {true, kInvalidState, 1},
        {false, kMaxStreams, kStart + 10 * kSecond},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(testing::Message() << (round.live ? "live" : "recorded") << " " << round.status
                                        << (round.restartAt != 0 ? ", started anew" : ""));
        // Every round starts play anew, so nothing is carried over from the one before, even when
        // that one failed and went on to the next.
        check(round.live ? corvaStartLive(player) : corvaStartRecorded(player, kStart + 2 * kSecond));
        const Frame before = waitForFrame(stream, notBefore(round.live ? now() : kStart + 2 * kSecond));
        // A host goes on fetching what there is to show.
        Frame shown = before;
        const auto showUntil = [&](CorvaTime time) {
            ASSERT_TRUE(waitUntil([&] {
                fetchFrame(stream, shown);
                return now() >= time;
            }));
        };

        // The stream port is down for a while, then refuses every start.
        for (const char* carrier : {"/ws/zelserver", "/streaming"})
            simulator.arrangeReply(carrier, 503, "");
        simulator.dropStreams();
        showUntil(now() + 2 * kSecond);
        // The refusals are switched on while the port still turns everyone away. If the port came
        // back first, a reconnect could slip in a start that is accepted.
        simulator.setBusy(6, round.status);
        const CorvaTime refusing = now();
        simulator.forgetArrangedReplies();
        // The host's start, which knows nothing of the reconnect, meets the same refusal.
        CorvaTime after = shown.time;
        if (round.restartAt != 0) {
            showUntil(refusing + 3 * kSecond);
            check(round.live ? corvaStartLive(player) : corvaStartRecorded(player, round.restartAt));
            // The comparison below is strict, so one less than the restart time lets the very
            // first picture through: for kStart + 10 s the bound is kStart + 10 s - 1. In live
            // rounds this value is not used.
            after = round.live ? 0 : round.restartAt - 1;
        }
        showUntil(refusing + 6 * kSecond);

        // The six seconds go with the 6 given to setBusy. Change them together, or a live round
        // would accept pictures from too early or ask for them too soon.
        const CorvaTime ended = refusing + 6 * kSecond;
        Frame frame;
        // A live round wants a picture from after the refusals ended. A recorded round wants one
        // beyond the last shown before them, or from the host's own restart on.
        if (!waitUntil([&] { return fetchFrame(stream, frame) && frame.time > (round.live ? ended : after); },
                       Duration::seconds(3))) {
            ADD_FAILURE() << "no picture after the one from " << shown.time;
            continue;
        }
        expectTruePicture(frame);
        EXPECT_GT(frame.time, before.time);
    }
}

TEST_F(Playback, TwoCamerasCrossAGapInStep)
{
    const CorvaHandle second = host.createStream(dvr, "2");
    check(corvaAddStream(player, second));
    // Play starts half a second before the gap, so both cameras have pictures on the near side and
    // have to jump together.
    check(corvaStartRecorded(player, Simulator::kGapStart - kSecond / 2));

    Frame one, two;
    ASSERT_TRUE(waitUntil([&] {
        fetchFrame(stream, one);
        fetchFrame(second, two);
        // Each variable keeps the last frame fetched, so the two are compared even when only one
        // of them changed in this pass. Equal times are required, not close ones, and the half
        // second shows that both play on beyond the gap.
        return one.time > Simulator::kGapEnd + kSecond / 2 && one.time == two.time;
    }));
    expectTruePicture(one, "1");
    expectTruePicture(two, "2");
}

TEST_F(Playback, StreamWhoseVideoComesLateJoinsThePlayersTime)
{
    const CorvaHandle second = host.createStream(dvr, "2");
    check(corvaAddStream(player, second));
    const struct {
        const char* name;
        bool live;
        /// Whether the second stream plays before its video is taken away.
        bool playsFirst;
    } cases[] = {
        {"after a live start", true, false},
        {"after a recorded start", false, false},
        {"taken away and given back in recorded play", false, true},
    };
    for (const auto& [name, live, playsFirst] : cases) {
        SCOPED_TRACE(name);
        // The third case leaves this out because it needs the second stream's video at the start,
        // which the round before it switched on again. That makes the order of the cases matter.
        if (!playsFirst)
            check(corvaDisableUserRendering(second));
        check(live ? corvaStartLive(player) : corvaStartRecorded(player, kStart + kSecond));
        waitForFrame(stream);
        if (playsFirst) {
            waitForFrame(second);
            check(corvaDisableUserRendering(second));
            waitForFrame(stream);
        }

        check(corvaEnableUserRendering(second));
        Frame one, two;
        ASSERT_TRUE(waitUntil([&] {
            fetchFrame(stream, one);
            fetchFrame(second, two);
            // Both sums together mean less than a second apart, without a subtraction that could
            // go below zero. With one at 10 s, two at 9.5 s passes, since 10.5 > 10 and 11 > 9.5,
            // while two at 8.9 s fails, since 9.9 < 10. Zero means that the second stream has
            // shown nothing yet.
            return two.time != 0 && two.time + kSecond > one.time && one.time + kSecond > two.time;
        }));
        expectTruePicture(two, "2");
    }
}

TEST_F(Playback, FastAndBackwardPlayShowKeyFrames)
{
    check(corvaSetSpeed(player, 4));
    check(corvaStartRecorded(player, kStart + 5 * kSecond));
    const Frame ahead = waitForFrame(stream, notBefore(kStart + 8 * kSecond));
    // Key frames lie on whole seconds, so a remainder of zero tells one from the pictures in
    // between.
    EXPECT_EQ(ahead.time % kSecond, 0u);
    expectTruePicture(ahead);

    // The speed changes during play, without a new start: from beyond kStart + 8 s the player has
    // to turn round and pass kStart + 6 s on its way back.
    check(corvaSetSpeed(player, -4));
    const Frame behind = waitForFrame(stream, [](const Frame& frame) { return frame.time <= kStart + 6 * kSecond; });
    EXPECT_EQ(behind.time % kSecond, 0u);
    expectTruePicture(behind);

    // NaN and infinity must be refused, and a refused call must leave the speed as it was, which
    // is why -4 is read back afterwards.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(corvaSetSpeed(player, bad), CORVA_ERR_INVALID_ARGUMENT);
    double speed = 0;
    check(corvaGetSpeed(player, &speed));
    EXPECT_EQ(speed, -4);
}

TEST_F(PlaybackNearThePresent, PausedLivePlayGoesOnFromTheSameMoment)
{
    check(corvaStartLive(player));
    waitForFrame(stream);
    check(corvaPause(player));
    const CorvaTime paused = playbackTime(player);
    Frame frame;
    ASSERT_TRUE(waitUntil([&] {
        fetchFrame(stream, frame);
        // Frames are fetched throughout the two seconds, so a picture that wrongly arrived during
        // the pause would be seen by the check on its time.
        return now() > paused + 2 * kSecond;
    }));
    EXPECT_EQ(playbackTime(player), paused);
    EXPECT_LE(frame.time, paused);

    const CorvaTime resumed = now();
    check(corvaResume(player));
    frame = waitForFrame(stream, notBefore(paused));
    expectTruePicture(frame);
    // If the picture shows 0.3 s after resuming, it may lie at most 1.3 s past the pause. A jump
    // to the present would put it over 2 s past, because the pause lasted that long.
    EXPECT_LT(frame.time - paused, now() - resumed + kSecond);
}

TEST_F(PlaybackNearThePresent, FastPlayThatReachesThePresentTurnsLive)
{
    check(corvaSetSpeed(player, 2));
    // At speed 2 the player gains one second on the present in every second, so a start three
    // seconds back catches up in about three.
    const CorvaTime start = now() - 3 * kSecond;
    check(corvaStartRecorded(player, start));
    waitForFrame(stream, notBefore(start + kSecond / 2));
    // The recorder's own announcement may have come during the seek, when the player does not listen.
    simulator.command({"live"});
    // Live play has no speed but 1.
    waitForFrame(stream, [&](const Frame&) {
        double speed = 0;
        check(corvaGetSpeed(player, &speed));
        return speed == 1;
    });
    expectLivePictures();
}

/// A recorder whose clock runs this many seconds ahead of this computer's (behind, when negative).
class PlaybackByTheRecordersClock : public Playback, public testing::WithParamInterface<int> {
protected:
    PlaybackByTheRecordersClock()
        : Playback({"--recording", std::to_string(now() / kSecond - 3600) + ":now", "--clock-offset",
                    std::to_string(GetParam())})
    {}

    // The recorder stamps its pictures by its own clock, so lag has to be measured against that.
    // With an offset of 5, a picture that is up to date is stamped five seconds after now().
    CorvaTime recordersNow() const { return now() + GetParam() * kSecond; }

    /// Fetches frames for so long, and returns how many were new and the last one.
    std::pair<int, Frame> fetchFor(CorvaTime duration)
    {
        const CorvaTime end = now() + duration;
        std::pair<int, Frame> fetched;
        while (now() < end) {
            fetched.first += fetchFrame(stream, fetched.second);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fetched;
    }
};

TEST_P(PlaybackByTheRecordersClock, PausedLivePlayStaysAsFarBehindItsPresentUntilFastPlayCatchesUpAndTurnsLive)
{
    check(corvaStartLive(player));
    waitForFrame(stream, notBefore(recordersNow() - kSecond));
    check(corvaPause(player));
    fetchFor(3 * kSecond);
    check(corvaResume(player));

    // Two seconds of play hold 50 pictures, of which 45 must arrive. Having paused for three
    // seconds, both the picture and the player's clock must stand three seconds behind the
    // recorder's present.
    const auto [resumed, lastResumed] = fetchFor(2 * kSecond);
    EXPECT_GE(resumed, 45);
    EXPECT_NEAR(static_cast<double>(recordersNow() - lastResumed.time) / kSecond, 3.0, 0.5);
    EXPECT_NEAR(static_cast<double>(recordersNow() - playbackTime(player)) / kSecond, 3.0, 0.5);

    // Three seconds to make up at 2, then live.
    check(corvaSetSpeed(player, 2));
    // Three seconds at speed 2 show six seconds of video, or 150 pictures, and the remaining
    // second of live play adds about 25. Play that skipped to the present, or dropped pictures to
    // catch up, would fall short of 150.
    const auto [caughtUp, lastCaughtUp] = fetchFor(4 * kSecond);
    EXPECT_GE(caughtUp, 150);
    ASSERT_TRUE(waitUntil(
        [&] {
            double speed = 0;
            check(corvaGetSpeed(player, &speed));
            return speed == 1;
        },
        Duration::seconds(5)));
    const Frame live = waitForFrame(stream);
    expectTruePicture(live);
    EXPECT_NEAR(static_cast<double>(recordersNow() - live.time) / kSecond, 0.0, 0.5);
}

// A player that measured its lag by this computer's clock would pass only with offset 0. The other
// two cases move the recorder's present to either side of it.
INSTANTIATE_TEST_SUITE_P(Playback, PlaybackByTheRecordersClock, testing::Values(-3, 0, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? "Behind" : info.param == 0 ? "InStep" : "Ahead";
                         });

TEST_F(PlaybackNearThePresent, SlowPlayOutOfLiveGoesOnFromItsClockWhenTheRecorderReturns)
{
    // Asked for live play while the recorder is away, the stream has no live picture to go on from when it returns.
    for (const bool liveStartDuringTheOutage : {false, true}) {
        SCOPED_TRACE(liveStartDuringTheOutage ? "live start during the outage" : "live start before it");
        check(corvaStartLive(player));
        Frame shown = waitForFrame(stream, notBefore(now() - kSecond));
        if (!liveStartDuringTheOutage) {
            check(corvaSetSpeed(player, 0.25));
            shown = waitForFrame(stream);
        }
        simulator.kill();
        const CorvaTime down = now();
        if (liveStartDuringTheOutage) {
            check(corvaStartLive(player));
            check(corvaSetSpeed(player, 0.25));
        }
        ASSERT_TRUE(waitUntil([&] {
            fetchFrame(stream, shown);
            // In eight seconds at a quarter of the speed the clock moves on by about two. Pictures
            // from the present would then stand about six seconds ahead of it, far outside the
            // second allowed below.
            return now() >= down + 8 * kSecond;
        }));
        simulator.restart();

        // Live pictures from the present would only be due once the clock had made up the outage, four times over.
        Frame frame;
        ASSERT_TRUE(waitUntil(
            [&] {
                // Only a picture newer than the last one shown before the restart counts, so that
                // frames still held from before the outage do not pass for a return.
                if (!fetchFrame(stream, frame) || frame.time <= shown.time)
                    return false;
                const CorvaTime clock = playbackTime(player);
                return std::max(frame.time, clock) - std::min(frame.time, clock) < kSecond;
            },
            Duration::seconds(10)));
        expectTruePicture(frame);
        double speed = 0;
        check(corvaGetSpeed(player, &speed));
        // The slow speed must survive the reconnect. A change to 1 would mean that the player had
        // turned live.
        EXPECT_EQ(speed, 0.25);
    }
}

TEST_F(PlaybackNearThePresent, CameraBackFromAnOutageJoinsTheOtherWithoutHoldingItBack)
{
    Simulator away({"--recording", std::to_string(now() / kSecond - 3600) + ":now"});
    const CorvaHandle second = host.createStream(host.connect(away), "1");
    check(corvaAddStream(player, second));
    check(corvaStartRecorded(player, now() - 10 * kSecond));
    Frame one = waitForFrame(stream);
    Frame two = waitForFrame(second);

    // The first camera's pictures, which go on at 1 throughout: how far they stand behind the present at the most and
    // at the least.
    CorvaTime mostBehind = 0;
    // The opposite starting values make the first picture set both bounds. The difference between
    // them is how much the first camera's lag varied: from 10.0 s to 10.4 s passes, while a hold
    // of two seconds would take it to 12 s and fail.
    CorvaTime leastBehind = std::numeric_limits<CorvaTime>::max();
    const auto showUntil = [&](CorvaTime until, const std::function<bool()>& done = {}) {
        return waitUntil(
            [&] {
                if (fetchFrame(stream, one)) {
                    mostBehind = std::max(mostBehind, now() - one.time);
                    leastBehind = std::min(leastBehind, now() - one.time);
                }
                fetchFrame(second, two);
                // Ends at the given time or as soon as the optional condition holds, and returns
                // true in both cases. A caller that needs the condition has to check separately,
                // as the comparison of now() with the return does below.
                return now() >= until || (done && done());
            },
            Duration::seconds(30));
    };

    away.kill();
    const CorvaTime down = now();
    ASSERT_TRUE(showUntil(down + 20 * kSecond));
    // The second camera's last picture before the return. Without it, a time close to the first
    // camera's would not prove that new pictures had come.
    const CorvaTime before = two.time;
    away.restart();
    const CorvaTime back = now();
    ASSERT_TRUE(showUntil(back + 5 * kSecond, [&] {
        return two.time > before && std::max(one.time, two.time) - std::min(one.time, two.time) < kSecond;
    }));
    EXPECT_LT(now() - back, 5 * kSecond);
    expectTruePicture(two);
    ASSERT_TRUE(showUntil(back + 8 * kSecond));
    EXPECT_LT(mostBehind - leastBehind, kSecond);
    EXPECT_LT(std::max(one.time, two.time) - std::min(one.time, two.time), kSecond);
}

TEST_F(Playback, AStreamThatNobodyWatchesDoesNotHoldUpTheOthers)
{
    const CorvaHandle destroyed = host.createStream(dvr, "2"), hidden = host.createStream(dvr, "2");
    check(corvaAddStream(player, destroyed));
    check(corvaAddStream(player, hidden));
    check(corvaStartRecorded(player, kStart));
    waitForFrame(stream);
    // Destroyed while still in the player and in play, without being removed first. The player
    // then has to get on without it, as it does without the stream whose rendering is switched
    // off.
    check(corvaDestroyStream(destroyed));
    check(corvaDisableUserRendering(hidden));
    waitForFrame(stream, notBefore(playbackTime(player) + 2 * kSecond));

    check(corvaStartRecorded(player, Simulator::kGapEnd));
    waitForFrame(stream, notBefore(Simulator::kGapEnd + kSecond));

    const CorvaHandle another = host.createPlayer();
    for (const CorvaHandle moved : {hidden, stream}) {
        check(corvaRemoveStream(player, moved));
        check(corvaAddStream(another, moved));
    }
    // The start reports an error because of the streams it covers, yet the watched stream must
    // still play. The upper bound matters: pictures left from beyond the gap would satisfy the
    // lower one.
    EXPECT_EQ(corvaStartRecorded(another, kStart), CORVA_ERR_UNEXPECTED);
    waitForFrame(stream,
                 [](const Frame& frame) { return frame.time > kStart + kSecond && frame.time < Simulator::kGapStart; });
}

TEST_F(PlaybackOfALongRecording, AStreamTakenOutOfThePlayerPlaysOnWithoutMovingThePlayersClock)
{
    const CorvaHandle removed = host.createStream(dvr, "2");
    check(corvaAddStream(player, removed));
    check(corvaStartRecorded(player, kStart));
    waitForFrame(stream);
    waitForFrame(removed);
    check(corvaRemoveStream(player, removed));

    // Ten minutes separate the removed stream from the player. If the clock took its timing from
    // that stream, the difference would be far larger than the ten seconds allowed below.
    const CorvaTime later = kStart + 10 * 60 * kSecond;
    check(corvaStartRecorded(player, later));
    // A render controller made now takes its timing from whatever the stream holds.
    check(corvaDisableUserRendering(removed));
    check(corvaEnableUserRendering(removed));

    Frame frame, elsewhere;
    std::vector<CorvaTime> elsewhereTimes;
    ASSERT_TRUE(waitUntil([&] {
        if (fetchFrame(removed, elsewhere))
            elsewhereTimes.push_back(elsewhere.time);
        return fetchFrame(stream, frame) && frame.time >= later + 2 * kSecond;
    }));
    expectTruePicture(frame);
    EXPECT_LT(frame.time, later + 10 * kSecond);
    // Checked before the first and last elements are used, as an empty list has neither. The two
    // times then show that the removed stream advances, still short of the player's new position.
    ASSERT_GE(elsewhereTimes.size(), 2u);
    EXPECT_LT(elsewhereTimes.back(), later);
    EXPECT_GT(elsewhereTimes.back(), elsewhereTimes.front());
}

TEST_F(PlaybackOfALongRecording, ADarkRecorderHoldsUpNoOtherCameraWhoseTimeItJoinsOnceItAnswers)
{
    Simulator dark({"--recording", std::to_string(kStart / kSecond) + ":" + std::to_string(kStart / kSecond + 1200)});
    const CorvaHandle unanswered = host.createStream(host.connect(dark), "1");
    // A stream can be in only one player at a time, so it has to leave the fixture's player before
    // the new one takes it.
    check(corvaRemoveStream(player, stream));
    // The dark camera comes first, whose time the others would wait for.
    const CorvaHandle wall = host.createPlayer({unanswered, stream});

    Frame one, two;
    const auto picturesDuring = [&](CorvaTime span, const std::function<bool()>& done = {}) {
        int pictures = 0;
        const CorvaTime until = now() + span;
        // A failed ASSERT returns without a value, which a lambda returning a count cannot do, so
        // the expectation is recorded and the count returned all the same.
        EXPECT_TRUE(waitUntil(
            [&] {
                pictures += fetchFrame(stream, one);
                fetchFrame(unanswered, two);
                return now() >= until || (done && done());
            },
            Duration::seconds(60)));
        return pictures;
    };

    // Two seconds hold 50 pictures, and the others wait about a second for the dark one at most.
    dark.setDark(600);
    for (const CorvaTime from : {kStart + 60 * kSecond, kStart + 300 * kSecond}) {
        SCOPED_TRACE(from);
        check(corvaStartRecorded(wall, from));
        // The first window may lose about a second to waiting for the dark camera, which leaves
        // some 25 of 50 pictures, hence 20. By the second window the waiting must be over, hence
        // 45.
        EXPECT_GE(picturesDuring(2 * kSecond), 20);
        EXPECT_GE(picturesDuring(2 * kSecond), 45);
        EXPECT_GE(one.time, from + 2 * kSecond);
        EXPECT_EQ(two.time, 0u);
    }

    dark.setDark(0);
    const CorvaTime lit = now();
    const auto joined = [&] {
        return two.time != 0 && std::max(one.time, two.time) - std::min(one.time, two.time) < kSecond;
    };
    // The wait ends early once the times meet, or after 20 seconds without that. The two checks
    // that follow tell these endings apart.
    picturesDuring(20 * kSecond, joined);
    EXPECT_TRUE(joined());
    EXPECT_LT(now() - lit, 10 * kSecond);
    // The joining stream's first pictures come late, and the clock waits for them, but not for long.
    EXPECT_GE(picturesDuring(2 * kSecond), 20);
    EXPECT_GE(picturesDuring(2 * kSecond), 45);
    expectTruePicture(two);
    EXPECT_TRUE(joined());
}

TEST_F(PlaybackNearThePresent, PlayThatTurnsLiveAfterADarkRecorderHeldItUpShowsThePresent)
{
    Simulator dark({"--recording", std::to_string(now() / kSecond - 3600) + ":now"});
    const CorvaHandle unanswered = host.createStream(host.connect(dark), "1");
    check(corvaRemoveStream(player, stream));
    // The dark camera comes first: the others are sought a second late, from where the seek was asked for, and their
    // recorder then says at once that they have reached the present.
    const CorvaHandle other = host.createStream(dvr, "2");
    const CorvaHandle wall = host.createPlayer({unanswered, stream, other});
    check(corvaStartRecorded(wall, now() - 60 * kSecond));
    waitForFrame(stream);
    // The recorder goes dark only after play has begun, so the first start works and the second,
    // two seconds behind the present, is the one that is held up.
    dark.setDark(60);
    check(corvaStartRecorded(wall, now() - 2 * kSecond));
    Frame frame = waitForFrame(stream);
    const CorvaTime until = now() + 3 * kSecond;
    while (now() < until) {
        fetchFrame(stream, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Live play: it has no speed but 1.
    check(corvaSetSpeed(wall, 2));
    double speed = 0;
    check(corvaGetSpeed(wall, &speed));
    EXPECT_EQ(speed, 1);
    expectTruePicture(frame);
    const auto secondsBehind = [](CorvaTime time) {
        // The signed cast turns a time slightly ahead of now() into a small negative lag. Left
        // unsigned, it would become an enormous one.
        return static_cast<double>(static_cast<std::int64_t>(now() - time)) / kSecond;
    };
    EXPECT_NEAR(secondsBehind(frame.time), 0.0, 0.5);
    EXPECT_NEAR(secondsBehind(playbackTime(wall)), 0.0, 0.5);
}

TEST(PlaybackOverAGap, SeekIntoAGapPastADarkRecorderGoesOnFromTheGapsFarSide)
{
    const auto span = [](int from, int to) {
        return std::to_string(kStart / kSecond + from) + ":" + std::to_string(kStart / kSecond + to);
    };
    // When the dark camera comes first, the others are sought at once in its place, strictly, as it was, and find
    // nothing. When it comes second, it was to cross the gap for the first, which found nothing, and nobody is left
    // to seek in its place. The target lies more than a minute past the gap's near side: backwards, the first stream
    // seeks with key frames, which take a shorter distance for key frames far apart and find the picture before it.
    const struct {
        // The gap runs from 600 s to 780 s and the target, 690 s, lies in its middle, 90 s from
        // either side. Backward play must therefore go on below 600 s and forward play from 780 s.
        bool darkFirst;
        double speed;
        CorvaTime farSide;
    } cases[] = {
        {true, -2, kStart + 600 * kSecond},
        {false, -2, kStart + 600 * kSecond},
        {false, 1, kStart + 780 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dark first " << c.darkFirst << ", speed " << c.speed);
        Simulator gapped({"--recording", span(0, 600), "--recording", span(780, 1200)});
        Simulator dark({"--recording", span(0, 1200)});
        // Declared after both simulators, so it is destroyed before them, and each case begins
        // with new recorders and a new host.
        Host host;
        const CorvaHandle unanswered = host.createStream(host.connect(dark), "1");
        const CorvaHandle dvr = host.connect(gapped);
        const CorvaHandle one = host.createStream(dvr, "1");
        std::vector<CorvaHandle> found{one};
        if (c.darkFirst)
            found.push_back(host.createStream(dvr, "2"));
        std::vector<CorvaHandle> streams = found;
        // Only the place of the dark camera differs between the cases. It is kept out of the list
        // of found streams, since no picture is expected from it.
        streams.insert(c.darkFirst ? streams.begin() : streams.end(), unanswered);
        const CorvaHandle wall = host.createPlayer(streams);
        check(corvaSetSpeed(wall, c.speed));
        dark.setDark(60);
        check(corvaStartRecorded(wall, kStart + 690 * kSecond));

        // The found pictures show at once; the clock follows once the seek has waited its second for the rest.
        const auto pastTheGap = [&](CorvaTime time) { return c.speed < 0 ? time < c.farSide : time >= c.farSide; };
        for (const CorvaHandle stream : found) {
            Frame frame;
            EXPECT_TRUE(
                waitUntil([&] { return fetchFrame(stream, frame) && pastTheGap(frame.time); }, Duration::seconds(3)));
        }
        EXPECT_TRUE(waitUntil([&] { return pastTheGap(playbackTime(wall)); }, Duration::seconds(3)));
    }
}

TEST(PlaybackPastADarkRecorder, StartThatNobodyElseCanMakeWaitsAtItsTimeUntilTheDarkRecorderAnswers)
{
    const std::string recording = std::to_string(kStart / kSecond) + ":" + std::to_string(kStart / kSecond + 1200);
    Simulator dark({"--recording", recording});
    Simulator away({"--recording", recording});
    Host host;
    const CorvaHandle unanswered = host.createStream(host.connect(dark), "1");
    const CorvaHandle other = host.createStream(host.connect(away), "1");
    const CorvaHandle wall = host.createPlayer({unanswered, other});
    // Both recorders had to be up for the connections. Now one is gone and the other does not
    // answer, so no stream is able to set the time of the start.
    away.kill();
    dark.setDark(6);
    const CorvaTime target = kStart + 100 * kSecond;
    check(corvaStartRecorded(wall, target));

    // Nobody can play: the clock waits where the start was asked for, and does not run on without pictures.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // A clock that ran would be four seconds past the target by now. The unsigned difference also
    // fails if the clock stands before the target, because it would wrap to a huge value.
    EXPECT_LT(playbackTime(wall) - target, 100'000u);
    // Once the dark recorder answers, play begins there.
    const Frame frame = waitForFrame(unanswered);
    EXPECT_GE(frame.time, target);
    EXPECT_LT(frame.time, target + 2 * kSecond);
    EXPECT_TRUE(waitUntil([&] { return playbackTime(wall) > target + kSecond; }, Duration::seconds(5)));
}

TEST_F(PlaybackOfALongRecording, ARecorderThatFallsSilentWhilePlayingHoldsNobodyBackWhenItGoesOn)
{
    Simulator silent({"--recording", std::to_string(kStart / kSecond) + ":" + std::to_string(kStart / kSecond + 1200)});
    const CorvaHandle stalled = host.createStream(host.connect(silent), "1");
    check(corvaAddStream(player, stalled));
    check(corvaStartRecorded(player, kStart + 60 * kSecond));

    Frame one, two;
    const auto picturesDuring = [&](CorvaTime span) {
        int pictures = 0;
        const CorvaTime until = now() + span;
        EXPECT_TRUE(waitUntil(
            [&] {
                pictures += fetchFrame(stream, one);
                fetchFrame(stalled, two);
                return now() >= until;
            },
            Duration::seconds(60)));
        return pictures;
    };
    picturesDuring(3 * kSecond);
    // The camera must have played before it falls silent. Otherwise the test would cover a late
    // start and not an interruption.
    ASSERT_NE(two.time, 0u);

    // What it holds lasts some seconds. Then it shows nothing, and once lit it goes on where it stood, seconds behind
    // the others, and catches up with them.
    silent.setDark(20);
    for (int window = 0; window < 14; ++window) {
        SCOPED_TRACE(window);
        // The 28 seconds of windows take in the silence, the return and the catching up, and no
        // window may lose more than five of its 50 pictures.
        EXPECT_GE(picturesDuring(2 * kSecond), 45);
        // A clock pulled back to the late camera would fall behind the pictures the first one has
        // already shown.
        EXPECT_GE(playbackTime(player), one.time);
    }
    EXPECT_LT(std::max(one.time, two.time) - std::min(one.time, two.time), kSecond);
    expectTruePicture(two);
}

TEST_F(Playback, UserRenderingCanBeSwitchedOffAndOnDuringPlay)
{
    check(corvaStartLive(player));
    waitForFrame(stream);
    check(corvaDisableUserRendering(stream));
    // Switching off twice must succeed as well. The frame is then gone altogether, so even a
    // request that accepts old pictures finds none.
    check(corvaDisableUserRendering(stream));
    EXPECT_EQ(corvaGetCurrentFrame(stream, 0, CORVA_FRAME_RGB24, nullptr, nullptr, 0, nullptr), CORVA_ERR_NO_FRAME);
    check(corvaEnableUserRendering(stream));
    expectLivePictures();

    check(corvaStartRecorded(player, kStart));
    // Only recorded pictures lie before the gap, so the bound passes over live ones that are still
    // held from the play before.
    waitForFrame(stream, [](const Frame& frame) { return frame.time < Simulator::kGapStart; });
    check(corvaDisableUserRendering(stream));
    check(corvaEnableUserRendering(stream));
    expectTruePicture(waitForFrame(stream));
}

TEST_F(Playback, AFrameStaysNewUntilItHasBeenCopied)
{
    std::string buffer(kPixels * 3, '\0');
    int required = 0;
    const auto get = [&](int newOnly, CorvaFrameFormat format, void* data, int size) {
        return corvaGetCurrentFrame(stream, newOnly, format, nullptr, data, size, &required);
    };
    // Format 3 is not valid, but with no picture to convert the missing frame is reported first.
    // The same format is refused as an argument further down, once there is a picture.
    EXPECT_EQ(get(0, 3, nullptr, 0), CORVA_ERR_NO_FRAME);
    EXPECT_EQ(get(1, CORVA_FRAME_RGB24, nullptr, 0), CORVA_ERR_NO_NEW_FRAME);

    // Pausing keeps one single picture current. In running play a new one could arrive between two
    // calls and spoil the check that the copied picture is no longer new.
    check(corvaPause(player));
    check(corvaStartRecorded(player, kStart));
    // An empty buffer serves as a probe: too small means that a new picture is there, and it stays
    // new because nothing was copied. The failed calls that follow must not use it up either.
    ASSERT_TRUE(waitUntil([&] { return get(1, CORVA_FRAME_RGB24, nullptr, 0) == CORVA_ERR_BUFFER_TOO_SMALL; }));
    EXPECT_EQ(required, kPixels * 3);
    EXPECT_EQ(get(1, CORVA_FRAME_YUYV422, buffer.data(), -1), CORVA_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(required, kPixels * 2);
    EXPECT_EQ(get(1, 3, buffer.data(), kPixels * 3), CORVA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(get(1, CORVA_FRAME_RGB24, nullptr, kPixels * 3), CORVA_ERR_INVALID_ARGUMENT);

    EXPECT_EQ(get(1, CORVA_FRAME_RGB24, buffer.data(), kPixels * 3), CORVA_OK);
    EXPECT_EQ(get(1, CORVA_FRAME_RGB24, buffer.data(), kPixels * 3), CORVA_ERR_NO_NEW_FRAME);
    // Switching on what is already on must keep the picture, so the copy that accepts old pictures
    // still succeeds afterwards.
    check(corvaEnableUserRendering(stream));
    EXPECT_EQ(get(0, CORVA_FRAME_RGB24, buffer.data(), kPixels * 3), CORVA_OK);
}

TEST_F(Playback, AStreamIsInOnePlayerAtATime)
{
    const CorvaHandle other = host.createPlayer();
    Host elsewhere;
    const CorvaHandle foreign = elsewhere.createPlayer();
    check(corvaStartLive(player));

    EXPECT_EQ(corvaAddStream(player, stream), CORVA_OK);
    EXPECT_EQ(corvaAddStream(other, stream), CORVA_ERR_INVALID_ARGUMENT);
    // Removing a stream from a player that does not hold it succeeds and changes nothing. The live
    // pictures and the single start in the journal show that the stream's real player was not
    // disturbed.
    EXPECT_EQ(corvaRemoveStream(other, stream), CORVA_OK);
    EXPECT_EQ(corvaRemoveStream(foreign, stream), CORVA_OK);
    expectLivePictures();
    EXPECT_EQ(simulator.journal(" start ").size(), 1u);

    check(corvaRemoveStream(player, stream));
    // The stream is free by now, so this refusal is due to the player belonging to another host
    // and not to the stream being taken.
    EXPECT_EQ(corvaAddStream(foreign, stream), CORVA_ERR_INVALID_ARGUMENT);
    check(corvaAddStream(other, stream));

    // A player that is destroyed in the middle of a seek sets its streams free.
    check(corvaStartRecorded(other, kStart));
    check(corvaDestroyPlayer(other));
    // The first player has been in live play since its start above, so the stream has to join that
    // play without another call to start it.
    check(corvaAddStream(player, stream));
    expectLivePictures();
}

TEST(PlaybackOfOddSizes, NothingIsWrittenBeyondTheRequiredSize)
{
    // Both sides are odd, so halving them for the shared colour samples leaves a remainder. The
    // 14651 pixels take 43953 bytes as RGB24, 29302 as YUYV422 and 21976 as YUV420P, where the
    // integer division drops the half byte.
    constexpr int kOddPixels = 161 * 91;
    constexpr std::size_t kGuardSize = 4096;
    Simulator simulator({"--camera", "Odd,scene=testsrc,size=161x91,codec=mjpeg"});
    Host host;
    const CorvaHandle stream = host.createStream(host.connect(simulator), "1");
    check(corvaStartLive(host.createPlayer({stream})));
    waitForFrame(stream);

    const std::pair<CorvaFrameFormat, int> sizes[] = {{CORVA_FRAME_RGB24, kOddPixels * 3},
                                                      {CORVA_FRAME_YUYV422, kOddPixels * 2},
                                                      {CORVA_FRAME_YUV420P, kOddPixels * 3 / 2}};
    for (const auto& [format, size] : sizes) {
        std::string buffer(size + kGuardSize, '#');
        CorvaFrameInfo info{};
        int required = 0;
        // The call is told the exact size, not that of the larger buffer. The 4096 marks behind it
        // belong to the test, and one that has changed betrays a write past the end.
        ASSERT_EQ(corvaGetCurrentFrame(stream, 0, format, &info, buffer.data(), size, &required), CORVA_OK);
        EXPECT_EQ(required, size);
        EXPECT_EQ(info.width * info.height, kOddPixels);
        EXPECT_EQ(buffer.find_first_not_of('#', size), std::string::npos) << "format " << format;
    }
}

} // namespace
} // namespace tervane::test
