/*
 * Runs a GenericRenderController between a scripted source, decoder and renderer, and compares
 * what comes out, written as short text lines, with the expected lines. A test hands Track a
 * script, which becomes source pushes; running the manual reactor then carries them through the
 * controller and the decoder to the renderer. Each sample carries its own fate in `value64`, so
 * the script also decides whether decoding gives a frame, nothing or an exception. Step
 * completions come back to Track and are recorded there. The last two tests use PendingEventQueue
 * alone.
 */
#include "tests/render/helpers.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/fake_retriever.h"
#include "tests/support/media/frames.h"
#include "tests/support/media/loop_decoder_factory.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/decoder_driver.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/media/render_timing_reporter.h"
#include "tvcore/render/generic_render_controller.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

using dir::Direction;
using mediastat::MediaStatus;
using streamerror::StreamError;

/// What becomes of a sample is written in its `value64`.
enum Fate : std::uint64_t { kFrame, kNoFrame, kFailure };

// Keeps no state between calls: a sample gives at most one frame, straight away, so flush() has
// nothing left to hand out.
class ScriptedDriver final : public DecoderDriver {
public:
    void setTrackInfo(const TrackInfo&) override {}
    DecodedFrameRef flush() override { return nullptr; }
    void reset() override {}

    DecodedFrameRef decode(const SampleRef& sample) override
    {
        if (sample->value64 == kFailure)
            throw std::runtime_error("Damaged");
        if (sample->value64 == kNoFrame)
            return nullptr;
        const DecodedFrameRef frame = makePicture(sample->time);
        // Assigned after the picture is made, so the frame carries the header of its sample and
        // not the one makePicture gave it.
        frame->header() = sample->header();
        return frame;
    }
};

class ScriptedDecoderFactory final : public DecoderFactory {
public:
    explicit ScriptedDecoderFactory(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

    std::shared_ptr<Decoder> createDecoder(MediaType mediaType, CodecType codec) override
    {
        ++created;
        // The decoder and its executor are both built on the test's reactor, so running that
        // reactor is enough to see decoded frames and no test here has to wait for a thread.
        return std::make_shared<ThreadPoolDecoder>(reactor_, std::make_shared<LoopExecutor>(reactor_),
                                                   std::make_shared<ScriptedDriver>(), mediaType, codec);
    }

    int created = 0;

private:
    const std::shared_ptr<Reactor> reactor_;
};

/// Writes down what it takes: "10" for a frame, "gap 20", "end" or "error", with "!" in front when immediate.
class RecordingRenderer final : public Renderer {
public:
    void clear() override {}
    void setRenderHandler(RenderHandler*) override {}
    void clearRenderHandler() override {}
    void setRenderClock(std::shared_ptr<RenderClock>) override {}
    void clearRenderClock() override {}
    // Queueing does not move this time; it stays unset until a test assigns `onShow`.
    Time getCurrentTime() const override { return onShow; }
    Duration getLatency() const override { return ms(60); }
    void onClockChanged() override {}
    void setName(const std::string&) override {}

    bool queue(const RenderElement& element, bool immediate) override
    {
        // Only frames are refused while `full` is set. Gaps, ends and errors are still taken, and
        // a refused frame leaves no line in `taken`.
        if (element.frame && full)
            return false;
        // The order of the checks matters: an error is recognised by its status before the time is
        // looked at, so an error with an empty time is not written down as "end". A gap is written
        // with the element's time, which for the script token "g3-9" is expected to be 9.
        const std::string text = element.frame                          ? words(offsetOf(element.frame->time))
                                 : element.status == MediaStatus::Error ? "error"
                                 : element.time == Time()               ? "end"
                                                                        : words("gap", offsetOf(element.time));
        taken.push_back((immediate ? "!" : "") + text);
        return true;
    }

    bool full = false;
    Time onShow;
    Lines taken;
};

class RecordingReporter final : public RenderTimingReporter {
public:
    void setLatency(Duration latency) override { calls.push_back(words("latency", latency.totalMilliseconds())); }
    void onFrameReceived(Time, bool) override {}
    void onFrameDecoded(Time frameTime, bool, Duration) override { calls.push_back(words(offsetOf(frameTime))); }

    Lines calls;
};

/// A controller between a source and a renderer that the test scripts.
struct Track {
    // Every track starts out described as H264 video of 640 by 480, so a script can begin with
    // samples at once.
    Track()
    {
        connectSourceToSink(source.getSource(), controller->getDataSink(), reactor);
        describe(CodecType::H264);
    }

    // Runs before the members are destroyed, so work still waiting in the reactor is dropped while
    // the objects it may refer to exist.
    ~Track() { reactor->discardPendingWork(); }

    void describe(CodecType codec)
    {
        TrackMetadata metadata;
        metadata.info.mediaType = MediaType::Video;
        metadata.info.codec = codec;
        metadata.info.value1 = 1000;
        metadata.hasVideoInfo = true;
        metadata.width = 640;
        metadata.height = 480;
        // Metadata travels in a handle without a sample, and push() below does the reverse.
        source.push(SampleHandle{std::make_shared<const TrackMetadata>(metadata), nullptr});
    }

    void push(std::int64_t time, Fate fate = kFrame, bool catchUp = false)
    {
        const SampleRef sample = samples.make(1, at(time));
        sample->value64 = fate;
        sample->value32 = static_cast<std::uint32_t>(time);
        sample->catchUp = catchUp;
        source.push(SampleHandle{nullptr, sample});
    }

    /// A number is a sample with a frame, and "c" after it makes it catch-up, "n" frameless and "f" failing. "gA-B" is
    /// a gap, "end" and "error" are themselves.
    void play(const std::string& script)
    {
        // An empty script pushes nothing and just runs the reactor, which is how tests let earlier
        // work finish.
        std::istringstream tokens(script);
        for (std::string token; tokens >> token;) {
            const char mark = token.back();
            // The words must be compared before the number branch, as std::stoi would throw on
            // them. It also stops at the first character that is no digit: "2n" gives 2, and for
            // "g3-9" the text "3-9" gives 3 while the part after the dash gives 9.
            if (token == "end")
                source.pushEndOfData();
            else if (token == "error")
                source.pushError(StreamError::ConnectionLost);
            else if (token.front() == 'g')
                source.push(
                    StreamGap{at(std::stoi(token.substr(1))), at(std::stoi(token.substr(token.find('-') + 1)))});
            else
                push(std::stoi(token), mark == 'n' ? kNoFrame : mark == 'f' ? kFailure : kFrame, mark == 'c');
        }
        reactor->runPending();
    }

    void step(std::int64_t target, Direction stepDir = Direction::Forwards, Direction streamDir = Direction::Forwards,
              bool strict = true)
    {
        // The delegate holds the address of this Track, so the Track must stay in place while a
        // step runs.
        controller->step(at(target), stepDir, streamDir, strict, makeDelegate<&Track::onStepDone>(this));
    }

    void onStepDone(Time time, MediaStatus status)
    {
        outcomes.push_back(words(status, offsetOf(time)));
        // Emptied before it is called, so the action runs once even if it starts another step that
        // completes, or throws.
        if (const auto action = std::exchange(afterStep, {}))
            action();
    }

    // The order of these members counts. The source and the controller are initialised from
    // members above them, and destruction in reverse order lets the sample maker outlive both.
    SampleMaker samples;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    const std::shared_ptr<ScriptedDecoderFactory> decoders = std::make_shared<ScriptedDecoderFactory>(reactor);
    FakeRetriever source{reactor};
    // Not const like its neighbours, because one completion drops the controller from inside its
    // own callback.
    std::shared_ptr<GenericRenderController> controller =
        std::make_shared<GenericRenderController>(reactor, renderer, decoders);
    Lines outcomes;
    std::function<void()> afterStep;
};

TEST(RenderController, EveryEventReachesTheRendererInOrderWithTheFrames)
{
    // Samples that give no frame leave no line but must not hold back what follows: "1c 2c end"
    // still yields "end". A failed sample turns into "error" at its own place, and the sample
    // after it is decoded as usual.
    const struct {
        const char* script;
        Lines expected;
    } cases[] = {
        {"end", {"end"}},
        {"1 2 3 g3-9 end", {"1", "2", "3", "gap 9", "end"}},
        {"1 g1-9 error 9 10", {"1", "gap 9", "error", "9", "10"}},
        {"1 2n g2-9 9", {"1", "gap 9", "9"}},
        {"1c 2c g2-9 9", {"gap 9", "9"}},
        {"1c 2c end", {"end"}},
        {"1 2n 3n error", {"1", "error"}},
        {"1 2f 3", {"1", "error", "3"}},
    };
    for (const auto& [script, expected] : cases) {
        Track track;
        track.play(script);
        EXPECT_EQ(track.renderer->taken, expected) << script;
    }
}

TEST(RenderController, RefusedFrameHoldsBackTheSourceAndIsReportedOnce)
{
    Track track;
    const auto reporter = std::make_shared<RecordingReporter>();
    track.controller->setTimingReporter(reporter);
    track.renderer->full = true;
    track.play("1c 2 3 4 5 6 7 end");
    // The renderer is still full here, so this retry must neither lose frame 2 nor report it
    // again. Two of the eight scripted items remain with the source.
    track.controller->unblockRender();
    EXPECT_EQ(track.source.undelivered(), 2U);

    track.renderer->full = false;
    // Unblocking comes first, then the empty script runs the reactor so that the source can
    // deliver the rest.
    track.controller->unblockRender();
    track.play("");
    EXPECT_EQ(track.renderer->taken, (Lines{"2", "3", "4", "5", "6", "7", "end"}));
    // Sample 1 is catch-up and so is missing, while frame 2 appears once although it was refused
    // before.
    EXPECT_EQ(reporter->calls, (Lines{"latency 60", "2", "3", "4", "5", "6", "7"}));
}

TEST(RenderController, ClearDropsFramesAndEventsAndSoDoesANewGeneration)
{
    Track track;
    const auto reporter = std::make_shared<RecordingReporter>();
    track.controller->setTimingReporter(reporter);
    track.renderer->full = true;
    track.play("1 2 g2-9 end");

    track.controller->clearPending();
    track.controller->setGeneration(1);
    track.renderer->full = false;
    // Only the controller has moved to generation 1 so far, so sample 3 is neither shown nor
    // reported. Sample 4 passes once the source has moved as well.
    track.play("3");
    track.source.setGeneration(1);
    track.play("4");
    EXPECT_EQ(track.renderer->taken, Lines{"4"});
    // Frame 1 was reported before the clearing, though the full renderer never took it. Frame 2
    // was dropped before it got a report.
    EXPECT_EQ(reporter->calls, (Lines{"latency 60", "1", "4"}));
}

TEST(RenderController, EventsPassAnEndlessRunOfSamplesWithoutFrames)
{
    Track track;
    track.play("1n 2n g2-9");
    // No frame ever arrives to show that samples 1 and 2 are done with, yet the gap must come
    // through. The reactor runs after each push, so the samples are handled one by one.
    for (int time = 10; time < 10'000; ++time) {
        track.push(time, kNoFrame);
        track.reactor->runPending();
    }
    EXPECT_EQ(track.renderer->taken, Lines{"gap 9"});
    track.play("end");
    EXPECT_EQ(track.renderer->taken, (Lines{"gap 9", "end"}));
    // Checked while the track is still alive: neither the controller nor the decoder may hang on
    // to samples that gave no frame.
    EXPECT_EQ(track.samples.pool().outstanding(), 0U);
}

TEST(RenderController, OnlyAnotherCodecMakesANewDecoder)
{
    Track track;
    // Repeats the description the constructor already pushed, so the count below stays at 1.
    track.describe(CodecType::H264);
    track.play("1");
    EXPECT_EQ(track.decoders->created, 1);
    EXPECT_EQ(track.controller->getVideoInfo(), (VideoInfo{640, 480}));

    // The gap follows a sample without a frame and comes just before the codec change. It must
    // still reach the renderer ahead of frame 9 from the new decoder.
    track.play("2n g2-9");
    track.describe(CodecType::Mjpeg);
    track.play("9");
    EXPECT_EQ(track.decoders->created, 2);
    EXPECT_EQ(track.controller->getCodec(), CodecType::Mjpeg);
    EXPECT_EQ(track.renderer->taken, (Lines{"1", "gap 9", "9"}));
}

TEST(RenderController, StepEndsOnceOnTheRightFrameAndPlayGoesOn)
{
    constexpr Direction kOn = Direction::Forwards;
    constexpr Direction kBack = Direction::Backwards;
    // A step along the stream ends on the first frame at or past the target: with 10 40 60 70
    // forwards, 10 and 40 are dropped and 60 is shown. A step against the stream has to hold a
    // frame until a later one passes the target: 40 is shown once 60 arrives, and 60 is then
    // played. When no frame is found, the outcome carries the target 50 instead of a frame's time.
    const struct {
        const char* script;
        Direction stepDir, streamDir;
        // A strict step fails at a gap, or where the stream ends or starts on the wrong side of
        // the target. A lenient one takes the frame it can get: "20 end" forwards gives 20, and
        // "60 70" backwards gives 60, which is then played again.
        bool strict;
        const char* outcome;
        Lines shown;
    } cases[] = {
        // The target is always 50.
        {"10 40 60 70", kOn, kOn, true, "MediaPresent 60", {"!60", "70"}},
        {"10 40 60 70", kBack, kOn, true, "MediaPresent 40", {"!40", "60", "70"}},
        {"40 50 60", kBack, kOn, true, "MediaPresent 50", {"!50", "60"}},
        {"70 60 40 10", kBack, kBack, true, "MediaPresent 40", {"!40", "10"}},
        {"60 70", kBack, kOn, false, "MediaPresent 60", {"!60", "60", "70"}},
        {"60 70", kBack, kOn, true, "NoMediaPresent 50", {"!gap 60", "60", "70"}},

        {"20 g20-90 90", kOn, kOn, true, "NoMediaPresent 50", {"!gap 90", "90"}},
        {"90 g90-20 20", kBack, kBack, true, "NoMediaPresent 50", {"!gap 20", "20"}},
        {"20 g20-90 90", kOn, kOn, false, "MediaPresent 90", {"!90"}},
        // Play goes on from the frame before the gap, into the gap.
        {"20 g20-90 90", kBack, kOn, false, "MediaPresent 20", {"!20", "gap 90", "90"}},
        {"g50-90 90", kBack, kOn, false, "NoMediaPresent 50", {"!gap 90", "90"}},
        {"20 g20-50 50", kOn, kOn, true, "MediaPresent 50", {"!50"}},

        {"20 end", kOn, kOn, true, "NoMediaPresent 50", {"!end"}},
        // Play goes on from the frame before the end, into the end.
        {"20 end", kOn, kOn, false, "MediaPresent 20", {"!20", "end"}},
        {"20 end", kBack, kOn, false, "MediaPresent 20", {"!20", "end"}},
        {"70 60 end", kBack, kBack, false, "MediaPresent 60", {"!60", "end"}},
        {"70 60 end", kOn, kBack, false, "MediaPresent 60", {"!60", "end"}},
        {"10c 20c end", kOn, kOn, false, "NoMediaPresent 50", {"!end"}},
        {"20 error", kOn, kOn, true, "Error 50", {"!error"}},
        {"10f 20f 60", kOn, kOn, true, "Error 50", {"!error", "error", "60"}},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(words(step.script, step.stepDir, step.strict));
        Track track;
        // The step starts before the script is played, so it sees every item from the first on.
        track.step(50, step.stepDir, step.streamDir, step.strict);
        track.play(step.script);
        // The whole list is compared, so a second completion of the same step would fail here.
        EXPECT_EQ(track.outcomes, Lines{step.outcome});
        EXPECT_EQ(track.renderer->taken, step.shown);
    }
}

TEST(RenderController, LenientStepPastTheEndWithNothingHeldEndsWithoutMediaWhateverIsOnShow)
{
    constexpr Direction kOn = Direction::Forwards;
    constexpr Direction kBack = Direction::Backwards;
    for (const auto& [stepDir, streamDir] : {std::pair{kOn, kOn}, {kBack, kBack}, {kBack, kOn}, {kOn, kBack}}) {
        SCOPED_TRACE(words(stepDir, streamDir));
        Track track;
        // The renderer claims to show 30, but no frame has passed through the controller. The step
        // must not pass that time off as a frame it found.
        track.renderer->onShow = at(30);
        track.step(50, stepDir, streamDir, false);
        track.play("end");
        EXPECT_EQ(track.outcomes, Lines{"NoMediaPresent 50"});
        EXPECT_EQ(track.renderer->taken, Lines{"!end"});
    }
}

TEST(RenderController, RunningStepRefusesAnotherAndIsEndedSilentlyByReset)
{
    Track track;
    track.step(50);
    EXPECT_THROW(track.step(10), std::logic_error);
    track.controller->reset();
    track.play("10 60");
    EXPECT_EQ(track.outcomes, Lines{});
    // Both frames arrive without "!", so they are plain playback. Had the step survived the reset,
    // 10 would have been dropped and 60 shown at once.
    EXPECT_EQ(track.renderer->taken, (Lines{"10", "60"}));
}

TEST(RenderController, CompletionMayStepClearDestroyOrThrow)
{
    const struct {
        // Two of the actions look alike: `controller->reset()` resets the controller, which then
        // plays 80, while `controller.reset()` releases Track's pointer to it, after which nothing
        // more is shown.
        std::function<void(Track&)> action;
        Lines shown;
    } cases[] = {
        {[](Track& track) { track.step(80); }, {"!50", "!80"}},
        {[](Track& track) { track.controller->clearPending(); }, {"!50", "80"}},
        {[](Track& track) { track.controller->reset(); }, {"!50", "80"}},
        {[](Track& track) { track.controller.reset(); }, {"!50"}},
        {[](Track&) { throw std::runtime_error("From the owner"); }, {"!50", "50", "80"}},
    };
    for (const auto& [action, shown] : cases) {
        Track track;
        // The throwing completion needs a handler that swallows the exception, as play() does not
        // catch it.
        track.reactor->setExceptionHandler([](const std::exception&) {});
        // The action is copied into `run` because a structured binding cannot be captured by name
        // before C++20.
        track.afterStep = [&, run = action] { run(track); };
        track.step(50);
        track.play("50");
        // Played separately, so sample 80 meets whatever state the action left: a new step shows
        // it as "!80", plain playback as "80".
        track.play("80");
        EXPECT_EQ(track.renderer->taken, shown);
    }
}

TEST(RenderController, StatusChangesAreToldOnceAndOldFramesDoNotCount)
{
    Track track;
    GenericRenderController& controller = *track.controller;
    Lines told;
    const auto onStatus = [&] {
        told.push_back(words(controller.getMediaStatus(), offsetOf(controller.getMediaStatusTime()),
                             offsetOf(controller.getCurrentTime())));
    };
    controller.setStatusCallback(Delegate<void()>::referTo(onStatus));
    controller.setGeneration(2);
    track.renderer->onShow = at(5);

    // Generation 1 is older than the controller's 2, so this frame must change nothing and adds no
    // line.
    controller.onFrameRendered(Time(), at(5), 1);
    for (int i = 0; i < 2; ++i)
        controller.reportMediaStatus(MediaStatus::NoMediaPresent, at(9));
    for (int i = 0; i < 2; ++i)
        controller.onFrameRendered(Time(), at(5), 2);
    controller.reset();
    // An unset time reads as -1. Without media the status has a time, 9, and there is no current
    // time, although the renderer already says 5; with media it is the other way round. The reset
    // adds no third line, even though the status becomes Idle.
    EXPECT_EQ(told, (Lines{"NoMediaPresent 9 -1", "MediaPresent -1 5"}));
    EXPECT_EQ(controller.getMediaStatus(), MediaStatus::Idle);
}

TEST(RenderController, TrackThatFallsBehindDoesNotBecomeLive)
{
    Track track;
    const auto clock = std::make_shared<RenderClock>(track.reactor->timeProvider());
    track.controller->setRenderClock(clock);
    // The calls share one track and clock. The last one therefore also shows that the earlier
    // refusals do not keep the track from becoming live.
    const auto isLiveAfter = [&](double speed, bool update) {
        clock->setSpeed(speed);
        track.source.push(LiveStatusUpdate{update, Time()});
        track.play("");
        return track.controller->isLive();
    };
    EXPECT_FALSE(isLiveAfter(0.5, false));
    EXPECT_FALSE(isLiveAfter(0.5, true));
    EXPECT_TRUE(isLiveAfter(1, true));
}

TEST(RenderController, MeasuresRatesOverTwoSecondsOfMediaAndIgnoresJumps)
{
    Track track;
    const RateMeter& meter = track.controller->getRateMeter();
    const auto playFor = [&](std::int64_t from, std::int64_t to, std::int64_t every) {
        for (auto time = from; time <= to; time += every)
            track.push(time);
        track.play("");
    };

    // Both ends count, so this is 50 samples, but they span 1960 ms, short of the two seconds
    // needed for a first result.
    playFor(10'000, 11'960, 40);
    EXPECT_EQ(meter.frameRate(), 0.0);
    // The sample at 12'000 completes 2000 ms with 50 intervals, which makes 25 frames a second. At
    // 8 bits for each sample that is the 200 expected below.
    playFor(12'000, 12'400, 40);
    EXPECT_EQ(meter.frameRate(), 25.0);
    EXPECT_EQ(meter.bitRate(), 200.0);

    track.describe(CodecType::H264);
    // Jumps ahead from 12'400 to 18'001, and the next call jumps back to 100. Neither distance may
    // enter a rate, and the last result stands until a new run is long enough: 100 to 2000 spans
    // 1900 ms.
    playFor(18'001, 19'000, 100);
    playFor(100, 2000, 100);
    EXPECT_EQ(meter.frameRate(), 25.0);
    // Now the run spans 2000 ms with 20 intervals, hence 10 frames a second.
    playFor(2100, 2100, 100);
    EXPECT_EQ(meter.frameRate(), 10.0);
}

TEST(PendingEventQueue, EventWaitsForFramesThatComeOutOfOrder)
{
    PendingEventQueue queue;
    // Samples go in as decoded, with 30 ahead of 10 and 20. The end of data is attached after 20,
    // but it must also wait for 30.
    for (const int time : {0, 30, 10, 20})
        queue.append(at(time));
    queue.attachEndOfData();

    for (const int time : {0, 10, 20}) {
        queue.takeUpTo(at(time), time == 0);
        EXPECT_FALSE(queue.nextDue());
    }
    // No sample has the time 25, and passing it must not release the one at 30, which still holds
    // the event back.
    queue.takeUpTo(at(25), false);
    EXPECT_FALSE(queue.nextDue());
    queue.takeUpTo(at(30), false);
    EXPECT_TRUE(queue.nextDue());
    EXPECT_EQ(queue.size(), 0U);
}

TEST(PendingEventQueue, StaysSmallWhileNoFrameComes)
{
    PendingEventQueue queue;
    for (int time = 0; time < 100'000; ++time)
        queue.append(at(time));
    // Nothing is ever taken out here, so it is a limit of the queue itself that keeps 100'000
    // appended times down to 64 entries.
    EXPECT_EQ(queue.size(), 64U);
}

} // namespace
} // namespace tervane::test
