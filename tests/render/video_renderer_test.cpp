/*
 * Checks when a VideoRenderer accepts, holds, shows or drops what is queued, and what it tells its
 * handler. Most of it runs on one thread: a test queues elements, moves a ManualReactor and
 * fetches from a UserDisplay as a host would, then compares the handler's calls. A refused queue()
 * is followed by an "unblock" once the pending element has gone. The last test instead draws on a
 * second thread while the loop replaces renderers and changes speed, so there the locks and the
 * order of destruction matter.
 */
#include "corvaapi/corva_decoder_factory.h"
#include "tests/render/playback_rig.h"
#include "tests/support/log_capture.h"
#include "tests/support/media/frames.h"
#include "tvcore/media/ffmpeg/ffmpeg_frame_converter.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/generic_render_controller.h"
#include "tvcore/render/video_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tervane::test {
namespace {

using mediastat::MediaStatus;

// The members are destroyed in reverse order, so the renderer goes before the display, the handler
// and the clock that it was given.
class VideoRendering : public testing::Test {
protected:
    VideoRendering()
    {
        clock->setTime(at(0));
        renderer->setRenderClock(clock);
        renderer->setRenderHandler(&handler);
    }

    // True means that the renderer took the frame, false that the caller is held back.
    bool queue(std::int64_t time, bool immediate = false)
    {
        return renderer->queue(RenderElement::ofFrame(makePicture(at(time))), immediate);
    }

    /// Draws after this long, and returns what the handler is told as a result.
    Lines drawAfter(std::int64_t milliseconds)
    {
        // The order matters: the clock has to reach the new time before the fetch picks a frame,
        // and the handler hears of the result only when the tasks posted by that fetch are run.
        reactor->advance(ms(milliseconds));
        display->fetchCurrentFrame();
        reactor->runPending();
        return handler.takeCalls();
    }

    std::string status() const { return words(renderer->getMediaStatus(), offsetOf(renderer->getMediaStatusTime())); }

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>(reactor->timeProvider());
    RecordingRenderHandler handler;
    std::shared_ptr<UserDisplay> display = std::make_shared<UserDisplay>(std::make_shared<FfmpegFrameConverter>());
    std::shared_ptr<VideoRenderer> renderer = std::make_shared<VideoRenderer>(reactor, display);
};

TEST_F(VideoRendering, FrameWaitsForItsTimeAndHoldsBackTheNext)
{
    EXPECT_TRUE(queue(100));
    // This refusal is what brings the "unblock" below. Where no element was refused, a shown frame
    // comes without one.
    EXPECT_FALSE(queue(140));
    EXPECT_EQ(drawAfter(99), Lines{});
    EXPECT_EQ(status(), "NoMediaPresent 100");

    EXPECT_EQ(drawAfter(1), (Lines{"shown 100", "unblock"}));
    EXPECT_EQ(status(), "MediaPresent -1");
    EXPECT_EQ(renderer->getCurrentTime(), at(100));
    EXPECT_EQ(drawAfter(10), Lines{});
}

TEST_F(VideoRendering, FrameThatIsDueByTheExpectedDrawReplacesThePendingOne)
{
    // A stall of 200 ms after a steady 40 ms makes the next draw expected 50 ms later, at 330.
    for (const int interval : {0, 40, 40, 200})
        drawAfter(interval);
    // The draws were at 0, 40, 80 and 280. With the next one expected at 330, a frame for 330
    // still replaces that for 300, which is not shown at all, but one for 331 has to wait.
    EXPECT_TRUE(queue(300));
    EXPECT_TRUE(queue(330));
    EXPECT_FALSE(queue(331));
    EXPECT_EQ(drawAfter(50), (Lines{"shown 330", "unblock"}));
}

TEST_F(VideoRendering, PausedClockLetsOnlyImmediateElementsThrough)
{
    clock->setPaused(true);
    EXPECT_TRUE(queue(0));
    EXPECT_EQ(drawAfter(100), Lines{});
    // Takes the place of the pending frame for 0 and is shown although the clock still stands at
    // 0.
    EXPECT_TRUE(queue(500, true));
    EXPECT_EQ(drawAfter(10), Lines{"shown 500"});

    queue(540);
    // An immediate error overtakes the pending frame for 540, which is not shown.
    renderer->queue(RenderElement::ofError(streamerror::StreamError::ConnectionLost), true);
    EXPECT_EQ(drawAfter(10), Lines{"Error -1"});
}

TEST_F(VideoRendering, StatusFlushesThePendingFrameAndHoldsBackLaterOnes)
{
    queue(5000);
    renderer->queue(RenderElement::ofNoMedia(at(9000)), false);
    // Even an immediate frame cannot pass a status that is waiting.
    EXPECT_FALSE(queue(9000, true));
    // The clock is at 10 here, so the frame is shown almost five seconds early to make way for the
    // status.
    EXPECT_EQ(drawAfter(10), (Lines{"shown 5000", "unblock"}));
    EXPECT_FALSE(queue(9000));

    clock->setPaused(true);
    EXPECT_EQ(drawAfter(10), Lines{});
    clock->setPaused(false);
    // The status does not wait for its time of 9000 either, but it does need a running clock. The
    // display keeps its last picture.
    EXPECT_EQ(drawAfter(10), (Lines{"NoMediaPresent 9000", "unblock"}));
    EXPECT_EQ(status(), "NoMediaPresent 9000");
    EXPECT_EQ(renderer->getCurrentTime(), Time());
    EXPECT_TRUE(display->hasCurrentFrame());
}

TEST_F(VideoRendering, ClearDropsWhatIsPendingButKeepsThePicture)
{
    queue(0);
    drawAfter(0);
    queue(10);
    renderer->queue(RenderElement::ofNoMedia(), false);
    renderer->clear();
    EXPECT_EQ(drawAfter(100), Lines{});
    EXPECT_EQ(renderer->getCurrentTime(), at(0));
}

TEST_F(VideoRendering, WhatCannotBeShownIsDiscardedSoThatTheStreamFlows)
{
    const DecodedFrameRef packed = makePicture(at(0));
    packed->format = FrameFormat::Yuyv422;
    // The frame is accepted and dropped. A refusal would leave the stream waiting for an "unblock"
    // that no draw could bring.
    EXPECT_TRUE(renderer->queue(RenderElement::ofFrame(packed), true));
    EXPECT_EQ(drawAfter(10), Lines{});

    queue(1000);
    display.reset();
    // With a display this would be refused, as the frame for 1000 is still pending.
    EXPECT_TRUE(queue(2000));
}

TEST_F(VideoRendering, HandlerMayThrowOrDestroyTheRenderer)
{
    // Without a handler the ManualReactor would pass the exception on to the test.
    reactor->setExceptionHandler([](const std::exception&) {});
    queue(10);
    queue(500);
    // The exception leaves the first call, "shown 10", and must not cost the stream its "unblock".
    handler.onNextCall = [] { throw std::runtime_error("From the owner"); };
    EXPECT_EQ(drawAfter(10), (Lines{"shown 10", "unblock"}));

    queue(20);
    queue(500);
    // Once the renderer is gone, the "unblock" that was due does not come, and the display has to
    // cope with having no source.
    handler.onNextCall = [this] { renderer.reset(); };
    EXPECT_EQ(drawAfter(10), Lines{"shown 20"});
    EXPECT_FALSE(display->fetchCurrentFrame());
}

TEST_F(VideoRendering, UserDisplayCopiesItsFrameUntilThatIsDropped)
{
    // 16 by 16 pixels of three bytes without padding, 768 bytes in all, which makes one byte less
    // too small.
    std::vector<std::uint8_t> buffer(16 * 16 * 3);
    UserDisplay::FrameInfo info;
    const auto copy = [&](std::size_t size) {
        return display->copyCurrentFrame(FrameFormat::Rgb24, info, buffer.data(), size);
    };
    EXPECT_FALSE(copy(buffer.size()));

    queue(0);
    EXPECT_TRUE(display->fetchCurrentFrame());
    EXPECT_FALSE(display->fetchCurrentFrame());
    EXPECT_EQ(display->getFrameBufferSize(FrameFormat::Rgb24), buffer.size());
    EXPECT_THROW(copy(buffer.size() - 1), std::invalid_argument);
    EXPECT_TRUE(copy(buffer.size()));
    EXPECT_EQ(words(offsetOf(info.time), info.width, info.height), "0 16 16");

    display->dropCurrentFrame();
    EXPECT_FALSE(copy(buffer.size()));
    EXPECT_EQ(display->getFrameBufferSize(FrameFormat::Rgb24), 0U);
}

/// Draws without pause on a thread of its own, as a host does with a pane.
class ThreadedDisplay final : public VideoDisplay {
public:
    bool isFrameSupported(const DecodedFrame&) const override { return true; }
    void dropCurrentFrame() override {}

    void setFrameSource(RenderFrameSource* source) override
    {
        // Waits for a draw in progress, so that the drawing thread no longer uses the previous
        // source when this returns.
        const std::lock_guard lock(mutex_);
        source_ = source;
    }

    std::atomic<int> framesShown{0};

private:
    void draw(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            // The pause comes before the lock is taken, so setFrameSource() gets its turn between
            // draws.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::lock_guard lock(mutex_);
            if (source_ && source_->getCurrentFrame() && source_->getMediaStatus() == MediaStatus::MediaPresent)
                ++framesShown;
        }
    }

    std::mutex mutex_;
    RenderFrameSource* source_ = nullptr;
    // Has to be the last member: it starts drawing at once, when the others must exist, and is
    // stopped and joined before they are destroyed.
    std::jthread thread_{[this](const std::stop_token& stop) { draw(stop); }};
};

TEST(ThreadedRendering, DrawsAndDecodesWhileTheLoopChangesEverything)
{
    // Logging makes the drawing thread read the renderer's name.
    const LogCapture log(log::Level::Notice);
    setLogLevel("videorender", log::Level::Spam);

    PlaybackRig rig;
    const auto decoders = std::make_shared<corvaapi::CorvaDecoderFactory>(rig.reactor);
    const auto display = std::make_shared<ThreadedDisplay>();
    const Camera& camera = rig.addCamera({.spans = {{0, 20'000}}});

    for (int round = 0; round < 8; ++round) {
        camera.stream->removeRenderController(MediaType::Video);
        const auto controller = std::make_shared<GenericRenderController>(
            rig.reactor, std::make_shared<VideoRenderer>(rig.reactor, display), decoders);
        camera.stream->addRenderController(MediaType::Video, controller);

        // The start lies in the middle of the recording, so there is material for both directions.
        rig.start(10'000);
        ASSERT_TRUE(rig.reactor->runUntil([&] { return rig.player->getState() == PlayerState::Started; }));
        for (const double speed : {1.0, -2.0, 4.0}) {
            rig.player->setPaused(true);
            rig.player->setSpeed(speed);
            rig.player->setPaused(false);

            // The count runs on over all rounds, so progress is measured from here.
            const int before = display->framesShown;
            ASSERT_TRUE(waitUntil([&] {
                // Changes the name on this thread while the drawing thread may be logging it.
                controller->setName("round " + std::to_string(round));
                rig.reactor->advance(ms(20));
                return display->framesShown > before;
            }));
        }
    }
    EXPECT_EQ(rig.completions, std::vector(8, true));
}

} // namespace
} // namespace tervane::test
