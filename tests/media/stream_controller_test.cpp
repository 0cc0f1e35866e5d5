/*
 * Checks what the stream controller asks of the retriever and what it tells its observer while the
 * player seeks, changes speed, goes live or loses the connection, and while render controllers
 * come and go. Most tests do one step and then compare takeStarts, the retrievals begun, and
 * takeHeard, the calls the observer got. Both also empty their record, so whatever the set-up
 * caused has to be taken before the step under test. Controllers, clock and retriever are fakes
 * that report only when a test tells them to, which makes every order of events repeatable.
 */
#include "tests/media/stream_fixture.h"

#include <cmath>

namespace tervane::test {
namespace {

using enum dir::Direction;
using mediastat::MediaStatus;
using streamerror::StreamError;
using Start = FakeRetriever::Start;
using Starts = std::vector<Start>;

class StreamControllerTest : public StreamFixture {
protected:
    static Start recorded(Time time, dir::Direction direction = Forwards)
    {
        return {Start::Kind::Recorded, time, direction};
    }

    static Start keyFrames(Time time, dir::Direction direction, std::int64_t interval)
    {
        return {Start::Kind::IFrames, time, direction, Duration::microseconds(interval)};
    }

    Starts takeStarts() { return std::exchange(retriever_->starts, {}); }

    // Setting the speed does not reach the stream by itself; onClockChanged does. The result holds
    // only the retrievals begun since the last take.
    Starts changeSpeed(double speed)
    {
        timing_->clock->setSpeed(speed);
        stream_->onClockChanged();
        return takeStarts();
    }

    // Brings the stream to a finished seek with both tracks described. The step has to finish,
    // because a running seek keeps clock changes from restarting the retrieval. Both records are
    // emptied for the caller.
    void playRecorded()
    {
        seek(100);
        describeTracks();
        video_->finishStep(Time(100), MediaStatus::MediaPresent);
        takeStarts();
        takeHeard();
    }
};

TEST_F(StreamControllerTest, RetrievalRestartsOnlyWhenTheSpeedNeedsAnotherKind)
{
    // Forward speeds up to 2 use the full recording. Faster or backwards needs key frames, 125'000
    // microseconds apart times the speed, cut to whole ones: 2.0001 gives 250'012. The next row
    // starts something only if kind, direction or interval changes, so the second 4 starts nothing
    // and neither does 0 after 0.5. An extreme speed is capped at 2^59, and NaN counts as
    // backwards with interval 0.
    const std::pair<double, Starts> changes[] = {
        {2.0, {}},
        {2.0001, {keyFrames(kClockTime, Forwards, 250'012)}},
        {4, {keyFrames(kClockTime, Forwards, 500'000)}},
        {4, {}},
        {8, {keyFrames(kClockTime, Forwards, 1'000'000)}},
        {-8, {keyFrames(kClockTime, Backwards, 1'000'000)}},
        {-1, {keyFrames(kClockTime, Backwards, 125'000)}},
        {0.5, {recorded(kClockTime)}},
        {0, {}},
        {1e300, {keyFrames(kClockTime, Forwards, std::int64_t{1} << 59)}},
        {NAN, {keyFrames(kClockTime, Backwards, 0)}},
        {1, {recorded(kClockTime)}},
    };
    playRecorded();
    for (const auto& [speed, starts] : changes) {
        SCOPED_TRACE(speed);
        // Each start raises the generation by one, and both controllers must follow, or they could
        // not tell new samples from those of the retrieval before.
        const std::int32_t generation = retriever_->generation + static_cast<std::int32_t>(starts.size());
        EXPECT_EQ(changeSpeed(speed), starts);
        EXPECT_EQ(retriever_->generation, generation);
        EXPECT_EQ(video_->generation, generation);
        EXPECT_EQ(audio_->generation, generation);
    }
    EXPECT_EQ(audio_->clockChanges, std::ssize(changes));

    // Key frame mode applies even at speed 1, where the full recording would do.
    stream_->setIFrameMode(true);
    EXPECT_EQ(changeSpeed(1), Starts{keyFrames(kClockTime, Forwards, 125'000)});
}

TEST_F(StreamControllerTest, LiveModeReplacesKeyFrameRetrievalOnlyAndForgetsIt)
{
    playRecorded();
    // Puts the picture at the present, so that entering live mode has no lag to make up and keeps
    // the retrieval.
    video_->currentTime = reactor_->clock().now();
    timing_->clock = std::make_shared<RenderClock>(reactor_->timeProvider());
    timing_->clock->setTime(kClockTime);
    stream_->setLiveMode(true);
    EXPECT_EQ(audio_->clock, timing_->clock);
    EXPECT_EQ(changeSpeed(-1), Starts{});
    EXPECT_EQ(video_->clockChanges, 0);

    // The speed is -1 already, yet leaving live mode must start the key frames again, in the
    // second round too: what was retrieved before live mode no longer counts.
    for (int round = 0; round < 2; ++round) {
        stream_->setLiveMode(false);
        EXPECT_EQ(changeSpeed(-1), Starts{keyFrames(kClockTime, Backwards, 125'000)});
        stream_->setLiveMode(true);
        EXPECT_EQ(takeStarts(), Starts{Start{Start::Kind::Live}});
    }
}

TEST_F(StreamControllerTest, LiveModeBegunOnARetrievalThatHasNotCaughtUpStartsALiveOne)
{
    // Live pictures come through the network, and the recorder's clock may differ from this computer's.
    const Time now = reactor_->clock().now();
    const Duration recorderAhead = Duration::seconds(5);
    // Tells the stream that the recorder's present is five seconds ahead of the local clock. A lag
    // of two seconds then puts the picture at now + 3 s, which would pass for up to date if it
    // were compared with the local clock.
    retriever_->push(LiveStatusUpdate{false, now + recorderAhead});
    const struct {
        MediaStatus status;
        Time resumesAt;
        /// A seek that its recorder has not answered yet.
        bool seeking;
        /// How far the picture on show stands behind the recorder's present.
        Duration behind;
        Starts starts;
    } cases[] = {
        {MediaStatus::NoMediaPresent, Time(), false, {}, {Start{Start::Kind::Live}}},
        {MediaStatus::NoMediaPresent, Time(9000), false, {}, {Start{Start::Kind::Live}}},
        {MediaStatus::Starting, Time(), false, {}, {Start{Start::Kind::Live}}},
        {MediaStatus::MediaPresent, Time(), true, {}, {Start{Start::Kind::Live}}},
        {MediaStatus::MediaPresent, Time(), false, Duration::milliseconds(900), {}},
        // Live timing would keep such a lag for good.
        {MediaStatus::MediaPresent, Time(), false, Duration::seconds(2), {Start{Start::Kind::Live}}},
    };
    for (const auto& [status, resumesAt, seeking, behind, starts] : cases) {
        SCOPED_TRACE(testing::PrintToString(status) + (seeking ? " seeking" : "") + " " +
                     testing::PrintToString(behind));
        // The case before left live mode on, and entering it again would otherwise change nothing.
        stream_->setLiveMode(false);
        playRecorded();
        video_->currentTime = now + recorderAhead - behind;
        video_->statusTime = resumesAt;
        video_->report(status);
        // The seek's own start is thrown away, so only what live mode starts is compared.
        if (seeking) {
            seek(200);
            takeStarts();
        }
        stream_->setLiveMode(true);
        EXPECT_EQ(takeStarts(), starts);
    }
}

TEST_F(StreamControllerTest, SeekRetrievesAsTheClockAsks)
{
    constexpr Time kTarget = Time(100);
    // A full retrieval takes the direction of the seek, key frames that of the clock. A paused
    // clock's speed is ignored: -8 paused asks for the full recording, forwards. Key frame mode
    // holds while paused too, with the interval of speed 1.
    const struct {
        double speed;
        bool paused;
        bool iFrameMode;
        Start start;
        dir::Direction streamDir;
    } cases[] = {
        {1, false, false, recorded(kTarget, Backwards), Forwards},
        {8, false, false, keyFrames(kTarget, Forwards, 1'000'000), Forwards},
        {-1, false, false, keyFrames(kTarget, Backwards, 125'000), Backwards},
        {-8, true, false, recorded(kTarget, Backwards), Forwards},
        {1, true, true, keyFrames(kTarget, Forwards, 125'000), Forwards},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.start);
        timing_->clock->setSpeed(row.speed);
        timing_->clock->setPaused(row.paused);
        stream_->setIFrameMode(row.iFrameMode);
        seek(kTarget.count(), Backwards);
        EXPECT_EQ(takeStarts(), Starts{row.start});
        EXPECT_EQ(video_->runningStep->stepDir, Backwards);
        EXPECT_EQ(video_->runningStep->streamDir, row.streamDir);
    }

    // Without a player there is no clock to ask. Key frame mode is still on from the last row, so
    // the direction comes from the seek and the interval is 0.
    stream_->setTimingManager(nullptr, 0);
    seek(kTarget.count(), Backwards);
    EXPECT_EQ(takeStarts(), Starts{keyFrames(kTarget, Backwards, 0)});
}

TEST_F(StreamControllerTest, OnlyTheLatestSeekCompletesAndTheClockDoesNotDisturbIt)
{
    stream_->startLive();
    seek(100);
    seek(200);
    takeStarts();
    EXPECT_FALSE(stream_->isLiveMode());
    // A restart now would replace the retrieval that the seek is waiting for.
    EXPECT_EQ(changeSpeed(-1), Starts{});
    EXPECT_EQ(video_->runningStep->target, Time(200));

    takeHeard();
    video_->finishStep(Time(210), MediaStatus::MediaPresent);
    // The seek to 100 is never reported as completed; only the later one is.
    EXPECT_EQ(takeHeard(), (Texts{"seek 210 MediaPresent", "MediaPresent"}));
    // The speed has not changed since the seek, but only now may it start key frames.
    EXPECT_EQ(changeSpeed(-1), Starts{keyFrames(kClockTime, Backwards, 125'000)});

    // The picture stays during a seek, so the status does too.
    seek(300);
    // Stopping drops the seek without reporting it, and the late event must not bring the status
    // back from Idle.
    stream_->stop();
    push(StreamEvent{StreamEvent::Kind::EndOfData});
    EXPECT_EQ(takeHeard(), Texts{});
    EXPECT_EQ(stream_->getMediaStatus(), MediaStatus::Idle);
    EXPECT_FALSE(video_->runningStep);
}

TEST_F(StreamControllerTest, StreamThatEndsBeforeAnyTrackEndsTheSeekOrTheLiveStart)
{
    seek(100);
    // No track has been described, so no controller will receive the event and finish the step.
    // The stream has to end the seek itself, with time 0.
    push(StreamEvent{StreamEvent::Kind::EndOfData});
    EXPECT_EQ(takeHeard(), (Texts{"Starting", "seek 0 NoMediaPresent", "NoMediaPresent"}));
    EXPECT_FALSE(video_->runningStep);

    stream_->startLive();
    push(StreamEvent{StreamEvent::Kind::Error, StreamError::NotAuthorized});
    EXPECT_EQ(takeHeard(), (Texts{"Starting", "Error"}));
    EXPECT_EQ(stream_->getStreamError(), StreamError::NotAuthorized);

    // Only video decides about the stream's status: audio with a picture status neither clears the
    // error nor is heard. Video reporting an error keeps the reason already known, and a present
    // picture clears it.
    audio_->report(MediaStatus::MediaPresent);
    video_->report(MediaStatus::Error);
    EXPECT_EQ(stream_->getStreamError(), StreamError::NotAuthorized);
    video_->report(MediaStatus::MediaPresent);
    EXPECT_EQ(stream_->getStreamError(), StreamError::NoError);
    EXPECT_EQ(takeHeard(), (Texts{"Error", "MediaPresent"}));
}

TEST_F(StreamControllerTest, ErrorEndsASeekItselfUnlessTheVideoTrackCarriesIt)
{
    // With only audio described, the error goes to a track that cannot finish a seek, so the
    // stream does it.
    push(SampleHandle{description(kAudio, 2), nullptr});
    seek(100);
    push(StreamEvent{StreamEvent::Kind::Error, StreamError::ConnectionLost});
    EXPECT_EQ(takeHeard(), (Texts{"Starting", "seek 0 Error", "Error"}));
    EXPECT_EQ(audio_->take(), (Texts{"info2", "error"}));

    describeTracks();
    seek(100);
    push(StreamEvent{StreamEvent::Kind::Error, StreamError::ConnectionLost});
    // Here the error travels in the video track behind its samples, and the seek stays open until
    // that controller reports.
    EXPECT_EQ(takeHeard(), Texts{"Starting"});
    EXPECT_EQ(video_->take(), Texts{"error"});
}

TEST_F(StreamControllerTest, FullAudioTrackGivesWayOnlyToASeekThatHasRunOutOfVideo)
{
    describeTracks();
    seek(100);
    video_->setStalled(true);
    audio_->setStalled(true);
    pushSample(kVideo, 1);
    pushSample(kVideo, 2);
    // Of the 204, 1 sits in the sink, 200 in the queue and 2 in the inputs, so 204 stays in the
    // retriever and video 3 joins it: two undelivered.
    for (std::uint64_t time = 1; time <= 204; ++time)
        pushSample(kAudio, time);
    pushSample(kVideo, 3);
    EXPECT_EQ(retriever_->undelivered(), 2u);

    video_->setStalled(false);
    // Once video has used up 1 and 2, the seek could only wait for audio that nobody takes. Audio
    // then gives up what it has buffered, so that 3 gets through.
    reactor_->runPending();
    EXPECT_EQ(video_->take(), (Texts{"1", "2", "3"}));

    audio_->setStalled(false);
    reactor_->runPending();
    // What was dropped includes the description, so it comes again before the first sample that is
    // kept.
    EXPECT_EQ(audio_->take(), (Texts{"info2", "203", "204"}));
}

TEST_F(StreamControllerTest, LiveStartTimesNoSampleThatTheRetrievalBeforeItLeftBehind)
{
    playRecorded();
    video_->setStalled(true);
    // Fills every place on the way, up to the first sample that the retriever has to keep.
    for (std::uint64_t time = 101; retriever_->undelivered() == 0; ++time)
        pushSample(kVideo, time);
    stream_->startLive();
    reactor_->runPending();
    timing_->video->times.clear();

    video_->setStalled(false);
    // The recorded sample still in the stalled sink is let go before the live one comes. Reporting
    // its time would set the clock by the old retrieval.
    push(StreamEvent{});
    pushSample(kVideo, 9000);
    EXPECT_EQ(timing_->video->times, std::vector<std::uint64_t>{9000});
}

TEST_F(StreamControllerTest, ErrorIsStillHeardWhenEveryTrackHasBeenRemoved)
{
    stream_->startLive();
    describeTracks();
    stream_->removeRenderController(MediaType::Video);
    stream_->removeRenderController(MediaType::Audio);
    // No controller is left to carry the error back as a status, so the stream has to note it
    // itself.
    push(StreamEvent{StreamEvent::Kind::Error, StreamError::ConnectionLost});
    EXPECT_EQ(stream_->getStreamError(), StreamError::ConnectionLost);
}

TEST_F(StreamControllerTest, StartThatFailsInsideTheCallIsNotLost)
{
    // The failure comes while the stream is still inside its own call to the retriever. It must
    // wait for the reactor, so that "Starting" is heard first and the seek is fully set up when it
    // ends.
    retriever_->failNextStart = StreamError::UnknownError;
    seek(100);
    EXPECT_EQ(takeHeard(), Texts{"Starting"});
    reactor_->runPending();
    EXPECT_EQ(takeHeard(), (Texts{"seek 0 Error", "Error"}));

    retriever_->failNextStart = StreamError::UnknownError;
    stream_->startLive();
    reactor_->runPending();
    EXPECT_EQ(takeHeard(), (Texts{"Starting", "Error"}));
}

TEST_F(StreamControllerTest, WithoutVideoThereIsNoSeekAndNoTime)
{
    EXPECT_EQ(stream_->getCurrentTime(), video_->getCurrentTime());
    EXPECT_EQ(stream_->getMediaStatusTime(), video_->getMediaStatusTime());
    stream_->removeRenderController(MediaType::Video);

    EXPECT_EQ(takeHeard(), Texts{"no video"});
    // Only video can finish a seek, so it is refused before a retrieval starts or anything is
    // reported.
    EXPECT_THROW(seek(100), std::logic_error);
    EXPECT_EQ(takeStarts(), Starts{});
    EXPECT_EQ(takeHeard(), Texts{});
    EXPECT_EQ(stream_->getCurrentTime(), Time());
    EXPECT_EQ(stream_->getMediaStatusTime(), Time());
}

TEST_F(StreamControllerTest, NewMasterTakesOverASeekAndLosingItEndsTheSeek)
{
    playRecorded();
    seek(200, Backwards);
    const auto old = std::exchange(video_, attach(MediaType::Video));
    EXPECT_FALSE(old->runningStep);
    // The seek is made twice with the same target and direction: once as asked, and once for the
    // new controller, which has seen none of its samples.
    EXPECT_EQ(takeStarts(), Starts(2, recorded(Time(200), Backwards)));
    EXPECT_EQ(video_->generation, retriever_->generation);
    video_->finishStep(Time(190), MediaStatus::MediaPresent);
    EXPECT_EQ(takeHeard(), (Texts{"seek 190 MediaPresent", "MediaPresent"}));

    seek(300);
    // Audio plays no part in a seek. Removing video ends it with an error, so the player does not
    // wait forever.
    stream_->removeRenderController(MediaType::Audio);
    EXPECT_EQ(takeHeard(), Texts{});
    stream_->removeRenderController(MediaType::Video);
    EXPECT_EQ(takeHeard(), (Texts{"seek 0 Error", "Error", "no video"}));
    // video_ still refers to the removed controller, which must not be left with a step to finish.
    EXPECT_FALSE(video_->runningStep);
}

TEST_F(StreamControllerTest, NewVideoIsToldToThePlayerAndWithoutOneTheRecordingRestartsAtTheClock)
{
    playRecorded();
    // Putting a new video controller directly in place of the old one is no news to the player and
    // keeps the retrieval, unlike removing it first as below.
    attach(MediaType::Video);
    stream_->removeRenderController(MediaType::Audio);
    attach(MediaType::Audio);
    EXPECT_EQ(takeStarts(), Starts{});
    EXPECT_EQ(takeHeard(), Texts{});

    // The player seeks the stream.
    stream_->removeRenderController(MediaType::Video);
    video_ = attach(MediaType::Video);
    EXPECT_EQ(takeHeard(), (Texts{"no video", "video"}));
    EXPECT_EQ(takeStarts(), Starts{});
    EXPECT_EQ(video_->take(), Texts{"info1"});

    // Out of a player, nothing else would bring the recording back to the clock.
    stream_->setObserver(nullptr);
    stream_->removeRenderController(MediaType::Video);
    video_ = attach(MediaType::Video);
    EXPECT_EQ(takeStarts(), Starts{recorded(kClockTime)});
    EXPECT_EQ(video_->take(), Texts{"info1"});

    // After a stop there is no recording to bring back, so attaching video starts nothing even
    // without an observer.
    stream_->stop();
    stream_->removeRenderController(MediaType::Video);
    attach(MediaType::Video);
    EXPECT_EQ(takeStarts(), Starts{});
}

TEST_F(StreamControllerTest, ReconnectThatResumesAheadOfTheClockIsTakenBackToIt)
{
    // Time() stands for an event that does not resume anything. It would lie ahead of a clock that
    // runs backwards, so there the flag has to prevent a restart.
    const auto resumeAfter = [&](Time time) {
        reactor_->runPending();
        push(StreamEvent{.resumesAfter = time, .resumed = time != Time()});
        return takeStarts();
    };
    // One microsecond to either side shows that the clock's own time is the limit. Which side lies
    // ahead depends on the direction: later when playing forwards, earlier when backwards.
    const Time earlier = kClockTime - Duration::microseconds(1);
    const Time later = kClockTime + Duration::microseconds(1);

    playRecorded();
    EXPECT_EQ(resumeAfter(earlier), Starts{});
    EXPECT_EQ(resumeAfter(later), Starts{recorded(kClockTime)});

    changeSpeed(-1);
    EXPECT_EQ(resumeAfter(Time()), Starts{});
    EXPECT_EQ(resumeAfter(later), Starts{});
    EXPECT_EQ(resumeAfter(earlier), Starts{keyFrames(kClockTime, Backwards, 125'000)});

    stream_->startLive();
    takeStarts();
    // A live retrieval has no recording to take back to the clock.
    EXPECT_EQ(resumeAfter(later), Starts{});
}

TEST_F(StreamControllerTest, LiveReconnectGoesBackToAClockThatCannotReachThePresent)
{
    // A live start that brought no picture before the connection was lost leaves no time to resume after.
    enum Retrieval { Live, LiveWithNoPicture, Recorded };
    const struct {
        Retrieval retrieval;
        double speed;
        bool paused;
        Starts starts;
    } cases[] = {
        {Live, 0.25, false, {recorded(kClockTime)}},
        {Live, 0.25, true, {recorded(kClockTime)}},
        {Live, 1, true, {recorded(kClockTime)}},
        {Live, 0, false, {recorded(kClockTime)}},
        // The live pictures bring the clock back, and the player turns live again.
        {Live, 1, false, {}},
        {Live, 2, false, {}},
        {LiveWithNoPicture, 0.25, false, {recorded(kClockTime)}},
        {LiveWithNoPicture, 0.25, true, {recorded(kClockTime)}},
        {LiveWithNoPicture, 1, false, {}},
        // Late pictures of a recording bring the clock back to them.
        {Recorded, 0.25, false, {}},
        {Recorded, 0.25, true, {}},
        {Recorded, -1, false, {}},
    };
    describeTracks();
    for (const auto& row : cases) {
        const bool live = row.retrieval != Recorded;
        SCOPED_TRACE(testing::Message() << (live ? "live" : "recorded")
                                        << (row.retrieval == LiveWithNoPicture ? " with no picture" : "") << " at "
                                        << row.speed << (row.paused ? " paused" : ""));
        // Undoes the speed and pause of the row before, which would otherwise decide how this
        // row's seek retrieves.
        timing_->clock->setPaused(false);
        timing_->clock->setSpeed(1);
        if (live) {
            stream_->startLive();
            // The retrieval stays live while live timing ends, as when the player slows down or
            // pauses. A clock slower than 1 or paused only falls further behind, so it needs the
            // recording at its own time; from speed 1 on, the live pictures can take it along.
            stream_->setLiveMode(false);
        } else {
            playRecorded();
        }
        timing_->clock->setSpeed(row.speed);
        timing_->clock->setPaused(row.paused);
        stream_->onClockChanged();
        // Whatever the change of the clock started is settled and thrown away, so only the
        // reconnect counts.
        reactor_->runPending();
        takeStarts();

        // The clock has passed the last picture received before the connection was lost.
        const Duration beyond = Duration::microseconds(timing_->clock->isReverse() ? 1 : -1);
        const Time reached = row.retrieval == LiveWithNoPicture ? Time() : kClockTime + beyond;
        push(StreamEvent{.resumesAfter = reached, .resumed = true, .live = live});
        EXPECT_EQ(takeStarts(), row.starts);
        EXPECT_FALSE(stream_->isLiveMode());
    }
}

TEST_F(StreamControllerTest, StreamBackFromAnErrorGoesOnAtTheClock)
{
    const Time present = reactor_->timeProvider()->now();
    const struct {
        const char* name;
        Time clock;
    } cases[] = {
        // The clock has gone on without it, over a gap that the others skipped.
        {"far behind the present", present - Duration::seconds(600)},
        // Over the outage. A start past the recorder's present that finds nothing is made again later.
        {"near the present", present - Duration::seconds(5)},
        {"past the present", present + Duration::seconds(5)},
    };
    describeTracks();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        timing_->clock->setTime(row.clock);
        playRecorded();
        // This makes the difference: without an error, a stream that resumes behind the clock is
        // left alone, as the tests above show. After one, it starts again at the clock, even past
        // the present.
        video_->report(MediaStatus::Error);
        reactor_->runPending();
        takeStarts();

        // Resuming three seconds behind the clock must not pull the start back there.
        push(StreamEvent{.resumesAfter = row.clock - Duration::seconds(3), .resumed = true});
        EXPECT_EQ(takeStarts(), Starts{recorded(row.clock)});
    }
}

TEST_F(StreamControllerTest, ControllersAreTimedWhetherTheyCameBeforeOrAfterThePlayer)
{
    EXPECT_EQ(audio_->clock, timing_->clock);
    EXPECT_EQ(video_->clock, timing_->clock);
    EXPECT_EQ(audio_->reporter, timing_->audio);
    EXPECT_EQ(video_->reporter, timing_->video);

    describeTracks();
    const auto otherPlayer = std::make_shared<FakeTimingManager>();
    stream_->setTimingManager(otherPlayer, 1);
    // A player that comes later, under another index, gets the times of controllers that were
    // attached long before.
    pushSample(kVideo, 5);
    EXPECT_EQ(otherPlayer->video->times.size(), 1u);
}

TEST_F(StreamControllerTest, DestructionLeavesNoCallbackBehind)
{
    // A seek is under way, so the controller holds both a callback and a step that lead back to
    // the stream. It outlives the stream and could otherwise call into freed memory.
    seek(100);
    stream_.reset();
    EXPECT_FALSE(video_->statusCallback);
    EXPECT_FALSE(video_->runningStep);
    EXPECT_EQ(timing_->removedStream, kStreamIndex);
}

TEST_F(StreamControllerTest, SeekCompletionMayDestroyTheStream)
{
    seek(100);
    takeHeard();
    // The stream goes away inside the report of the seek. The status change that would follow it
    // must not be sent any more, so only the first text is heard.
    onNextCall_ = [&] { stream_.reset(); };
    push(StreamEvent{StreamEvent::Kind::EndOfData});
    EXPECT_EQ(takeHeard(), Texts{"seek 0 NoMediaPresent"});
}

TEST_F(StreamControllerTest, ObserverMayDestroyTheStreamBeforeTheStatusCallback)
{
    int calls = 0;
    auto count = [&] { ++calls; };
    stream_->setStatusCallback(Delegate<void()>::referTo(count));
    video_->report(MediaStatus::NoMediaPresent);

    // "Starting" is the call that destroys the stream, before the retriever is asked for anything.
    // The count stays at the 1 from the report above, and no start is recorded.
    onNextCall_ = [&] { stream_.reset(); };
    stream_->startLive();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(takeStarts(), Starts{});
}

} // namespace
} // namespace tervane::test
