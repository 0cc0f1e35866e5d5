#pragma once

#include "tvcore/media/render_controller.h"
#include "tvcore/render/renderer.h"

#include <memory>

namespace tervane {

/// The policy by which a render controller passes frames and events, in stream order, to its renderer. Event-loop
/// thread only.
class RenderState {
public:
    virtual ~RenderState() = default;

    virtual bool isDefault() const = 0;

    /// Returns true when the frame is consumed. Otherwise it is offered again, to this state or to the next.
    virtual bool tryRenderNextFrame(const DecodedFrameRef& frame) = 0;

    virtual void handleGap(Time from, Time to) = 0;
    virtual void handleEndOfData() = 0;
    virtual void handleError(streamerror::StreamError error) = 0;

    /// Whether the state has done its job and should be replaced.
    virtual bool isComplete() const = 0;

    /// The end of the gap in which the state has completed; otherwise 0.
    virtual Time resumesAt() const = 0;
};

namespace renderstate {

/// Passes everything on, to be presented at its time.
class DefaultState final : public RenderState {
public:
    explicit DefaultState(std::shared_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}

    bool isDefault() const override { return true; }
    bool tryRenderNextFrame(const DecodedFrameRef& frame) override;
    void handleGap(Time from, Time to) override;
    void handleEndOfData() override;
    void handleError(streamerror::StreamError error) override;
    bool isComplete() const override { return false; }
    Time resumesAt() const override { return {}; }

private:
    const std::shared_ptr<Renderer> renderer_;
};

/// Swallows the frames before a target and shows the one that belongs there at once. A step in the stream's direction
/// ends on the first frame at or past the target; one against it ends on the last frame that is not past it.
///
/// The completion is called exactly once, unless the state is destroyed first. From then on frames are refused and
/// events ignored.
class StepState final : public RenderState {
public:
    explicit StepState(std::shared_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}

    /// The arguments are those of `RenderController::step`.
    void start(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
               RenderController::StepCompletion completion);

    bool isDefault() const override { return false; }
    bool tryRenderNextFrame(const DecodedFrameRef& frame) override;
    void handleGap(Time from, Time to) override;
    void handleEndOfData() override;
    void handleError(streamerror::StreamError error) override;
    bool isComplete() const override { return complete_; }
    Time resumesAt() const override { return resumesAt_; }

private:
    bool isBeforeTarget(Time time) const;
    bool gapCoversTarget(Time from, Time to) const;
    void finish(const RenderElement& element);
    void finishWithHeldFrame();
    void finishWithHeldFrameThen(const RenderElement& next);
    void report(Time time, mediastat::MediaStatus status);

    const std::shared_ptr<Renderer> renderer_;
    Time target_;
    dir::Direction stepDir_ = dir::Direction::Forwards;
    dir::Direction streamDir_ = dir::Direction::Forwards;
    bool strict_ = false;
    bool complete_ = false;
    Time resumesAt_;
    RenderController::StepCompletion completion_;
    /// The newest frame before the target.
    DecodedFrameRef heldFrame_;
};

} // namespace renderstate

} // namespace tervane
