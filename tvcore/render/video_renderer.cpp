/*
 * Passes pictures from the event loop to the drawing thread and lets the draws pace the sender.
 * `queue` fills the pending slot, or refuses a frame and notes that the sender is blocked.
 * `getCurrentFrame` puts the pending frame on show once it is immediate or due, and posts a report
 * to the event loop, which tells the handler first and then wakes the sender. A status waits in a
 * slot of its own until no frame is pending.
 */
#include "tvcore/render/video_renderer.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

#include <algorithm>
#include <utility>

namespace tervane {

using mediastat::MediaStatus;

namespace {

const Logger logger = getLogger("videorender");

// A break in drawing, as while a window is minimised, counts for no more than the larger of these two, and so does the
// first interval, which has no average to go by. Otherwise the next draw would be expected minutes away, and every
// frame up to then dropped as late.
constexpr Duration kLongDrawInterval = Duration::seconds(1);
constexpr std::int64_t kMaxAverageIntervals = 4;

} // namespace

VideoRenderer::VideoRenderer(std::shared_ptr<Reactor> reactor, const std::shared_ptr<VideoDisplay>& display)
    : reactor_(std::move(reactor)), timeProvider_(reactor_->timeProvider()), display_(display)
{
    // Comes last, since a display that draws on another thread may call back as soon as it has the
    // source.
    if (display)
        display->setFrameSource(this);
}

VideoRenderer::~VideoRenderer()
{
    // This waits for a running draw, which needs the mutex and every member.
    if (const auto display = display_.lock())
        display->setFrameSource(nullptr);
}

void VideoRenderer::clear()
{
    const std::lock_guard lock(mutex_);
    pendingFrame_.reset();
    pendingStatus_ = {};
}

void VideoRenderer::setRenderHandler(RenderHandler* handler)
{
    renderHandler_ = handler;
}

void VideoRenderer::clearRenderHandler()
{
    renderHandler_ = nullptr;
}

void VideoRenderer::setRenderClock(std::shared_ptr<RenderClock> clock)
{
    const std::lock_guard lock(mutex_);
    renderClock_ = std::move(clock);
}

void VideoRenderer::clearRenderClock()
{
    setRenderClock(nullptr);
}

void VideoRenderer::setName(const std::string& name)
{
    const std::lock_guard lock(mutex_);
    name_ = name;
}

bool VideoRenderer::queue(const RenderElement& element, bool immediate)
{
    const auto display = display_.lock();
    // A discarded element counts as taken, since a refusal would leave the sender waiting for a
    // draw that cannot come.
    if (!display) {
        CORVA_LOG(logger, Debug, "%s No display, discarding frame", name_);
        return true;
    }
    if (element.frame && !display->isFrameSupported(*element.frame)) {
        CORVA_LOG(logger, Info, "%s Incompatible frame type, discarding frame", name_);
        return true;
    }

    const std::lock_guard lock(mutex_);
    if (!element.frame) {
        queueStatus(element, immediate);
        return true;
    }
    if (queueFrame(element.frame, immediate))
        return true;
    // No wake-up is lost by setting this late: a draw posts its report to this same event loop,
    // where it cannot run before `queue` has returned.
    senderBlocked_ = true;
    return false;
}

// Takes a frame if the slot is free, or if the frame is immediate or due by the next draw. With
// the last draw at 10.000 s and an average interval of 40 ms, a frame due at 10.040 s replaces the
// pending one, while one due at 10.060 s is refused.
bool VideoRenderer::queueFrame(const DecodedFrameRef& frame, bool immediate)
{
    // This holds for immediate frames too: a draw looks at the pending frame first, so the new one
    // would overtake the status queued before it.
    if (pendingStatus_.isSet()) {
        CORVA_LOG(logger, Debug, "%s Blocking frame %s until media status has been read", name_, frame->time);
        return false;
    }
    // A frame that will be due at the next draw makes the pending one late, and takes its place.
    if (pendingFrame_ && !immediate && !isReadyToRender(*frame, estimateNextDraw())) {
        CORVA_LOG(logger, Debug, "%s Not ready for frame %s - blocking sender", name_, frame->time);
        return false;
    }

    CORVA_LOG(logger, Debug, "%s Queuing frame %s, immediate=%s", name_, frame->time, immediate);
    pendingFrame_ = frame;
    pendingImmediate_ = immediate;
    return true;
}

// A status is never refused. It replaces one that still waits, and an immediate one also drops the
// pending frame, which would otherwise be shown first.
void VideoRenderer::queueStatus(const RenderElement& element, bool immediate)
{
    CORVA_LOG(logger, Debug, "%s No frame in render element, status %u, next time %s (%s)", name_,
              static_cast<int>(element.status), element.time, immediate);
    pendingStatus_ = {element.status, element.time};
    pendingImmediate_ = true;
    if (immediate)
        pendingFrame_.reset();
}

bool VideoRenderer::isReadyToRender(const DecodedFrame& frame, Time now) const
{
    if (!renderClock_) {
        CORVA_LOG(logger, Debug, "%s isReadyToRender(%s, %s): No render clock", name_, frame.time, now);
        return true;
    }
    // An inactive clock answers the earliest possible time and a stopped one the latest.
    const Time due = renderClock_->getReferenceTime(frame.time);
    CORVA_LOG(logger, Debug, "%s isReadyToRender(%s, %s): Render time is %s", name_, frame.time, now, due);
    return due <= now;
}

Time VideoRenderer::estimateNextDraw() const
{
    if (lastDrawTime_ == Time())
        return timeProvider_->now();
    return lastDrawTime_ + Duration::microseconds(drawInterval_.value);
}

DecodedFrameRef VideoRenderer::getCurrentFrame()
{
    const std::lock_guard lock(mutex_);
    const Time now = timeProvider_->now();
    recordDraw(now);

    if (pendingFrame_)
        return showPendingFrame(now);
    showPendingStatus();
    return nullptr;
}

void VideoRenderer::recordDraw(Time now)
{
    if (lastDrawTime_ != Time()) {
        const std::int64_t interval = (now - lastDrawTime_).totalMicroseconds();
        // With an average of 40 ms, a break of five minutes counts as max(1 s, 160 ms) = 1 s,
        // which lifts the average to (1000 + 15 * 40) / 16 = 100 ms. With an average of 500 ms the
        // limit is 2 s.
        const std::int64_t limit =
            std::max(kLongDrawInterval.totalMicroseconds(), kMaxAverageIntervals * drawInterval_.value);
        drawInterval_.add(std::min(interval, limit));
    }
    lastDrawTime_ = now;
}

DecodedFrameRef VideoRenderer::showPendingFrame(Time now)
{
    if (!pendingImmediate_ && !isReadyToRender(*pendingFrame_, now)) {
        // Before anything has been shown, the waiting frame's time serves as the time at which
        // media begins. A status already on show is left as it is.
        if (!currentFrame_ && !shownStatus_.isSet())
            shownStatus_ = {MediaStatus::NoMediaPresent, pendingFrame_->time};
        return nullptr;
    }

    CORVA_LOG(logger, Debug, "%s Swapping in frame %s as current frame", name_, pendingFrame_->time);
    currentFrame_ = std::exchange(pendingFrame_, nullptr);
    pendingImmediate_ = false;
    // Posted because the mutex is held here and the handler belongs to the event loop. The time
    // and generation are copied, since another draw may have replaced the current frame before the
    // report runs.
    reactor_->post(token_, [this, time = currentFrame_->time, generation = currentFrame_->generation] {
        onFrameRendered(time, generation);
    });
    return currentFrame_;
}

void VideoRenderer::showPendingStatus()
{
    const bool paused = pendingStatus_.isSet() && renderClock_ && renderClock_->isPaused();
    if (!pendingStatus_.isSet() || (paused && !pendingImmediate_)) {
        CORVA_LOG(logger, Spam, "%s No frame", name_);
        return;
    }

    CORVA_LOG(logger, Debug, "%s No frame, but have no-frame status or paused (%u, %s)", name_,
              static_cast<int>(pendingStatus_.status), paused);
    currentFrame_.reset();
    // Emptying the pending status lets `queueFrame` accept frames again, and the report posted
    // below wakes a sender that was refused meanwhile.
    shownStatus_ = std::exchange(pendingStatus_, {});
    reactor_->post(token_, [this, shown = shownStatus_] { onMediaStatusShown(shown); });
}

Time VideoRenderer::getCurrentTime() const
{
    const std::lock_guard lock(mutex_);
    return currentFrame_ ? currentFrame_->time : Time();
}

MediaStatus VideoRenderer::getMediaStatus() const
{
    const std::lock_guard lock(mutex_);
    return currentFrame_ ? MediaStatus::MediaPresent : shownStatus_.status;
}

Time VideoRenderer::getMediaStatusTime() const
{
    const std::lock_guard lock(mutex_);
    return currentFrame_ ? Time() : shownStatus_.time;
}

/// A report can reach the owner's callbacks, which may destroy the renderer or throw. In the second case the sender
/// must still be woken, since no further draw would do it.
template <typename Report>
void VideoRenderer::reportThenUnblock(Report report)
{
    // Taken before the report, since the token is a member and may be gone afterwards.
    const auto guard = token_.guard();
    try {
        if (renderHandler_)
            report(*renderHandler_);
    } catch (...) {
        if (!guard.expired())
            reactor_->post(token_, [this] { unblockSource(); });
        throw;
    }
    if (!guard.expired())
        unblockSource();
}

void VideoRenderer::onFrameRendered(Time frameTime, std::int32_t generation)
{
    if (renderHandler_)
        CORVA_LOG(logger, Debug, "%s onFrameRendered(%s)", name_, frameTime);
    else
        CORVA_LOG(logger, Notice, "%s onFrameRendered(%s): No render handler!", name_, frameTime);
    reportThenUnblock(
        [&](RenderHandler& handler) { handler.onFrameRendered(timeProvider_->now(), frameTime, generation); });
}

void VideoRenderer::onMediaStatusShown(Status shown)
{
    reportThenUnblock([&](RenderHandler& handler) { handler.reportMediaStatus(shown.status, shown.time); });
}

void VideoRenderer::unblockSource()
{
    // Cleared before the call, because `unblockRender` may queue at once and be refused again.
    // Clearing it afterwards would wipe out that new refusal, and the sender would not be woken
    // for it.
    if (!std::exchange(senderBlocked_, false)) {
        CORVA_LOG(logger, Debug, "%s Not blocked, so not unblocking", name_);
    } else if (!renderHandler_) {
        CORVA_LOG(logger, Debug, "%s unblockSource: No render handler!", name_);
    } else {
        CORVA_LOG(logger, Debug, "%s Unblocking source", name_);
        renderHandler_->unblockRender();
    }
}

} // namespace tervane
