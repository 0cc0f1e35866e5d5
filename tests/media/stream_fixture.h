/*
 * Surrounds a GenericStreamController with fakes so that a test can drive it by hand and read the
 * results as short texts. Elements pushed through the fixture go into a fake retriever, the
 * reactor runs what is pending, and what reaches a render controller's sink is recorded there.
 * Calls back to the player are recorded by the fixture itself in a separate list. Reading either
 * list also empties it, so each check sees only what came since the last one. One-shot hooks let a
 * test act from inside a callback, where re-entrance matters.
 */
#pragma once

#include "tests/support/manual_reactor.h"
#include "tests/support/media/fake_retriever.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/generic_stream_controller.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/media/render_controller.h"
#include "tvcore/media/render_timing_manager.h"
#include "tvcore/media/render_timing_reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace tervane::test {

using Texts = std::vector<std::string>;

/// Notes the elements that it takes as texts, such as "info7 3" for a sample of time 3 with the description marked 7.
class FakeRenderController final : public RenderController {
public:
    // The arguments of a step() call, kept so that a test can check them and later complete the
    // step through finishStep().
    struct Step {
        Time target;
        dir::Direction stepDir;
        dir::Direction streamDir;
        bool strict;
        StepCompletion completion;
    };

    /// While stalled, it leaves its element in the sink, as a real one does when its decoder is full.
    void setStalled(bool stalled)
    {
        stalled_ = stalled;
        // Ending a stall takes an element that already waits in the sink, without needing a new
        // notification. When the stall begins, the call returns at once.
        consume();
    }

    // Empties `runningStep` before calling the completion, so the completion may itself start
    // another step without hitting the check in step(). With no step running, value() throws
    // std::bad_optional_access.
    void finishStep(Time time, mediastat::MediaStatus status)
    {
        std::exchange(runningStep, std::nullopt).value().completion(time, status);
    }

    void report(mediastat::MediaStatus status)
    {
        // Stored before the callback runs, because a listener that calls getMediaStatus() from
        // inside it must see the new status.
        status_ = status;
        if (statusCallback)
            statusCallback();
    }

    Texts take() { return std::exchange(received, {}); }

    std::shared_ptr<StreamElementSink> getDataSink() override { return sink_; }
    void setRenderClock(std::shared_ptr<RenderClock> value) override { clock = value; }
    void setTimingReporter(std::shared_ptr<RenderTimingReporter> value) override { reporter = value; }
    void setFrameTransform(std::shared_ptr<FrameTransform>) override {}
    mediastat::MediaStatus getMediaStatus() const override { return status_; }
    Time getCurrentTime() const override { return currentTime; }
    Time getMediaStatusTime() const override { return statusTime; }
    void setStatusCallback(Delegate<void()> callback) override { statusCallback = callback; }
    AudioInfo getAudioInfo() const override { return {}; }
    VideoInfo getVideoInfo() const override { return {}; }
    CodecType getCodec() const override { return {}; }
    const RateMeter& getRateMeter() const override { throw std::logic_error("No rate meter"); }
    bool isLive() const override { return false; }
    void step(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
              StepCompletion completion) override
    {
        // Only finishStep() and reset() end a step, so a second one before either is an error in
        // the caller and throws instead of replacing the first completion.
        if (runningStep)
            throw std::logic_error("Can't step while already stepping");
        runningStep = {target, stepDir, streamDir, strict, completion};
    }
    void clearPending() override { sink_->clear(); }
    // Drops a running step without calling its completion, and empties the sink. What was already
    // received stays in `received` until take().
    void reset() override
    {
        runningStep.reset();
        clearPending();
    }
    void setGeneration(std::int32_t value) override { generation = value; }
    void onClockChanged() override { ++clockChanges; }
    void setName(const std::string&) override {}

    Texts received;
    /// Runs once, inside the offer of the next element.
    std::function<void()> onNextElement;
    std::optional<Step> runningStep;
    std::shared_ptr<RenderClock> clock;
    std::shared_ptr<RenderTimingReporter> reporter;
    Delegate<void()> statusCallback;
    // Stays at -1 until setGeneration() is called, which tells "not set yet" from a generation of
    // 0.
    std::int32_t generation = -1;
    int clockChanges = 0;
    /// Where media resumes after a gap; 0 at the end of the data.
    Time statusTime = Time(22);
    /// Of the picture on show.
    Time currentTime = Time(11);

private:
    // A handle may carry a description, a sample or both: mark 7 alone gives "info7", time 3 alone
    // gives "3", and both give "info7 3". The space appears only when both are present.
    static std::string toText(const StreamPipelineElement& element)
    {
        if (const auto* handle = std::get_if<SampleHandle>(&element)) {
            const std::string info = handle->metadata ? "info" + std::to_string(handle->metadata->info.value1) : "";
            const std::string time = handle->sample ? std::to_string(handle->sample->time.count()) : "";
            return info + (handle->metadata && handle->sample ? " " : "") + time;
        }
        // The kinds count from 1, so kind 2 picks index 1, "end". A kind outside 1 to 3 makes at()
        // throw.
        if (const auto* event = std::get_if<StreamEvent>(&element))
            return Texts{"section", "end", "error"}.at(static_cast<int>(event->kind) - 1);
        return std::holds_alternative<StreamGap>(element) ? "gap" : "live";
    }

    // Called by the sink and by setStalled(). It takes at most one element per call, and leaves
    // the sink untouched while stalled.
    void consume()
    {
        if (stalled_ || !sink_->hasElement())
            return;
        received.push_back(toText(sink_->take()));
        // The element is recorded by now, so the hook sees it in `received`. The hook is cleared
        // before it runs, so it can install a successor and does not run again if consume() is
        // re-entered.
        if (onNextElement)
            std::exchange(onNextElement, nullptr)();
    }

    const std::shared_ptr<StreamElementSink> sink_ =
        std::make_shared<StreamElementSink>(makeDelegate<&FakeRenderController::consume>(this));
    mediastat::MediaStatus status_ = mediastat::MediaStatus::Idle;
    bool stalled_ = false;
};

// Hands out the same clock for rendering and for syncing, and one reporter per media type,
// whatever stream or track is asked for.
class FakeTimingManager final : public RenderTimingManager {
public:
    struct Reporter final : RenderTimingReporter {
        void setLatency(Duration) override {}
        void onFrameReceived(Time frameTime, bool) override { times.push_back(frameTime.count()); }
        void onFrameDecoded(Time, bool, Duration) override {}

        std::vector<std::uint64_t> times;
    };

    std::shared_ptr<RenderClock> getRenderClock() override { return clock; }
    std::shared_ptr<RenderClock> getSyncClock(std::uint64_t) override { return clock; }
    std::shared_ptr<RenderTimingReporter> getTrackReporter(std::uint64_t, MediaType mediaType, std::uint64_t,
                                                           const std::string&) override
    {
        // Every type other than video gets the audio reporter.
        return mediaType == MediaType::Video ? video : audio;
    }
    void removeStream(std::uint64_t streamIndex, std::uint64_t) override { removedStream = streamIndex; }
    void resetTiming(std::uint64_t) override {}
    void setLiveMode(bool) override {}
    void reset() override {}

    std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>(std::make_shared<ManualClock>());
    const std::shared_ptr<Reporter> video = std::make_shared<Reporter>();
    const std::shared_ptr<Reporter> audio = std::make_shared<Reporter>();
    // Starts at 0, which differs from the fixture's `kStreamIndex` of 4, so a test can tell
    // whether the stream was removed.
    std::uint64_t removedStream = 0;
};

/// A stream in a player, with a render controller for video and one for audio. The fixture stands in for the player.
class StreamFixture : public testing::Test, private StreamController::Observer {
protected:
    static constexpr std::int32_t kVideo = 1;
    static constexpr std::int32_t kAudio = 2;
    static constexpr std::uint64_t kStreamIndex = 4;
    static constexpr Time kClockTime = Time(5000);

    // Audio is attached before the timing manager is set and video after it, so each test covers
    // both orders. The observer comes first, and the final takeHeard() drops whatever the setup
    // reported, so tests start with an empty list.
    StreamFixture()
    {
        timing_->clock->setTime(kClockTime);
        stream_->setObserver(this);
        audio_ = attach(MediaType::Audio);
        stream_->setTimingManager(timing_, kStreamIndex);
        video_ = attach(MediaType::Video);
        takeHeard();
    }

    // The stream goes first, and the reactor then runs the tasks still pending while the retriever
    // and render controllers exist. Only after those are released can the pool be checked: a
    // sample still outstanding is then held by something that should have let go. A test that
    // keeps a sample in a member of the fixture would fail here.
    ~StreamFixture() override
    {
        stream_.reset();
        reactor_->runPending();
        retriever_.reset();
        video_.reset();
        audio_.reset();
        EXPECT_EQ(maker_.pool().outstanding(), 0u);
    }

    std::shared_ptr<FakeRenderController> attach(MediaType mediaType)
    {
        auto controller = std::make_shared<FakeRenderController>();
        stream_->addRenderController(mediaType, controller);
        return controller;
    }

    // The mark ends up in `value1`, the number that a render controller prints after "info". Any
    // track other than `kAudio` is described as video.
    static std::shared_ptr<const TrackMetadata> description(std::int32_t track, std::uint32_t mark)
    {
        const MediaType type = track == kAudio ? MediaType::Audio : MediaType::Video;
        return std::make_shared<const TrackMetadata>(
            TrackMetadata{.trackId = track, .info = {.mediaType = type, .value1 = mark, .setupBlocks = {}}});
    }

    void push(StreamPipelineElement element)
    {
        retriever_->push(std::move(element));
        // Lets the effects of the element show before push() returns, so callers can check at
        // once.
        reactor_->runPending();
    }

    void pushSample(std::int32_t track, std::uint64_t time, std::shared_ptr<const TrackMetadata> metadata = {})
    {
        push(SampleHandle{std::move(metadata), maker_.make(track, Time(time))});
    }

    /// Builds both tracks, and forgets what the render controllers have received in doing so.
    void describeTracks()
    {
        // A handle without a sample carries the description alone. Only the render controllers'
        // lists are emptied below, so calls that the player got meanwhile remain for takeHeard().
        push(SampleHandle{description(kVideo, 1), nullptr});
        push(SampleHandle{description(kAudio, 2), nullptr});
        video_->take();
        audio_->take();
    }

    // Unlike push(), this does not run the reactor, so a test can act between the request and the
    // work posted for it. The outcome is heard as a text that starts with "seek".
    void seek(std::uint64_t target, dir::Direction direction = dir::Direction::Forwards)
    {
        stream_->seek(Time(target), direction, true, makeDelegate<&StreamFixture::onSeekComplete>(this));
    }

    Texts takeHeard() { return std::exchange(heard_, {}); }

    const std::shared_ptr<ManualReactor> reactor_ = std::make_shared<ManualReactor>();
    SampleMaker maker_;
    const std::shared_ptr<FakeTimingManager> timing_ = std::make_shared<FakeTimingManager>();
    std::shared_ptr<FakeRetriever> retriever_ = std::make_shared<FakeRetriever>(reactor_);
    // Built from `reactor_` and `retriever_`, so it has to be declared after both.
    std::unique_ptr<GenericStreamController> stream_ =
        std::make_unique<GenericStreamController>(reactor_, retriever_, 0);
    std::shared_ptr<FakeRenderController> video_;
    std::shared_ptr<FakeRenderController> audio_;
    /// Runs once, inside the next call that the player gets.
    std::function<void()> onNextCall_;

private:
    // The callbacks below build their text first and do nothing after this call, so the hook may
    // change the stream without upsetting them. As in the render controller, the hook is cleared
    // before it runs.
    void hear(const std::string& text)
    {
        heard_.push_back(text);
        if (onNextCall_)
            std::exchange(onNextCall_, nullptr)();
    }

    void onSeekComplete(StreamController*, Time time, mediastat::MediaStatus status)
    {
        // A seek that ends at time 30 is heard as "seek 30 " followed by the status as its stream
        // operator prints it.
        hear((std::ostringstream() << "seek " << time.count() << ' ' << status).str());
    }
    void onLiveStatus(StreamController*, const LiveStatusUpdate&) override { hear("live"); }
    void onStatusChanged(StreamController* stream) override { hear(testing::PrintToString(stream->getMediaStatus())); }
    void onVideoOutputChanged(StreamController* stream) override
    {
        hear(stream->hasVideoOutput() ? "video" : "no video");
    }

    Texts heard_;
};

} // namespace tervane::test
