#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/render/renderer.h"
#include "tvcore/render/running_average.h"
#include "tvcore/render/video_display.h"

#include <memory>
#include <mutex>
#include <string>

namespace tervane {

/// Hands pictures from the event loop to the thread that draws a display. It holds only the frame on show and the next
/// one, so the draws pace the stream, and a slow display loses frames instead of falling behind.
///
/// The `Renderer` operations belong to the event loop; those of `RenderFrameSource` may be called from any thread.
class VideoRenderer final : public Renderer, public RenderFrameSource {
public:
    /// Becomes the frame source of the display, which it does not keep alive.
    VideoRenderer(std::shared_ptr<Reactor> reactor, const std::shared_ptr<VideoDisplay>& display);

    /// Detaches the display from whatever source it has by then. So a display's old renderer has to be gone before a
    /// new one is made for it.
    ~VideoRenderer() override;

    void clear() override;
    void setRenderHandler(RenderHandler* handler) override;
    void clearRenderHandler() override;
    void setRenderClock(std::shared_ptr<RenderClock> clock) override;
    void clearRenderClock() override;
    bool queue(const RenderElement& element, bool immediate) override;
    Time getCurrentTime() const override;
    Duration getLatency() const override { return {}; }
    void onClockChanged() override {}
    void setName(const std::string& name) override;

    DecodedFrameRef getCurrentFrame() override;
    mediastat::MediaStatus getMediaStatus() const override;
    Time getMediaStatusTime() const override;

private:
    static constexpr std::int64_t kDrawIntervalWeight = 16;

    struct Status {
        mediastat::MediaStatus status = mediastat::MediaStatus::Idle;
        Time time;

        bool isSet() const { return status != mediastat::MediaStatus::Idle; }
    };

    // Called with the mutex held.
    bool queueFrame(const DecodedFrameRef& frame, bool immediate);
    void queueStatus(const RenderElement& element, bool immediate);
    bool isReadyToRender(const DecodedFrame& frame, Time now) const;
    Time estimateNextDraw() const;
    void recordDraw(Time now);
    DecodedFrameRef showPendingFrame(Time now);
    void showPendingStatus();

    // Posted to the event loop.
    void onFrameRendered(Time frameTime, std::int32_t generation);
    void onMediaStatusShown(Status shown);
    template <typename Report>
    void reportThenUnblock(Report report);
    void unblockSource();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::weak_ptr<VideoDisplay> display_;
    const LivenessToken token_;

    // Event loop only.
    RenderHandler* renderHandler_ = nullptr;
    bool senderBlocked_ = false;

    mutable std::mutex mutex_;
    std::shared_ptr<RenderClock> renderClock_;
    DecodedFrameRef currentFrame_;
    DecodedFrameRef pendingFrame_;
    bool pendingImmediate_ = false;
    /// Holds back further frames until a draw has shown it.
    Status pendingStatus_;
    /// Counts only while there is no current frame.
    Status shownStatus_;
    RunningAverage drawInterval_{kDrawIntervalWeight};
    Time lastDrawTime_;
    /// Written only by the event loop, which may therefore read it without the mutex.
    std::string name_;
};

} // namespace tervane
