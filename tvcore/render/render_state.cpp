#include "tvcore/render/render_state.h"

#include "tvcore/core/log.h"

namespace tervane::renderstate {

using mediastat::MediaStatus;

namespace {

const Logger logger = getLogger("rendercontroller");

} // namespace

bool DefaultState::tryRenderNextFrame(const DecodedFrameRef& frame)
{
    return renderer_->queue(RenderElement::ofFrame(frame), false);
}

void DefaultState::handleGap(Time, Time to)
{
    renderer_->queue(RenderElement::ofNoMedia(to), false);
}

void DefaultState::handleEndOfData()
{
    renderer_->queue(RenderElement::ofNoMedia(), false);
}

void DefaultState::handleError(streamerror::StreamError error)
{
    renderer_->queue(RenderElement::ofError(error), false);
}

void StepState::start(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
                      RenderController::StepCompletion completion)
{
    target_ = target;
    stepDir_ = stepDir;
    streamDir_ = streamDir;
    strict_ = strict;
    completion_ = completion;
}

bool StepState::tryRenderNextFrame(const DecodedFrameRef& frame)
{
    if (complete_)
        return false;

    if (isBeforeTarget(frame->time)) {
        CORVA_LOG(logger, Debug, "tryRenderNextFrame: waiting for %s, holding %s", target_, frame->time);
        heldFrame_ = frame;
        return true;
    }

    CORVA_LOG(logger, Debug, "tryRenderNextFrame: Reached target frame at %s", frame->time);
    if (stepDir_ == streamDir_ || frame->time == target_) {
        finish(RenderElement::ofFrame(frame));
        return true;
    }

    // The step has overshot. This frame stays in the decoder, to be shown when play goes on.
    if (heldFrame_)
        finishWithHeldFrame();
    else
        finish(strict_ ? RenderElement::ofNoMedia(frame->time) : RenderElement::ofFrame(frame));
    return false;
}

void StepState::handleGap(Time from, Time to)
{
    if (complete_ || !gapCoversTarget(from, to))
        return;

    // A lenient step in the stream's direction waits for the first frame after the gap.
    if (!strict_ && stepDir_ == streamDir_)
        return;
    if (strict_ || !heldFrame_) {
        finish(RenderElement::ofNoMedia(to));
        return;
    }

    // Against the stream's direction the step ends on the last frame before the gap, which play then goes on into.
    finishWithHeldFrameThen(RenderElement::ofNoMedia(to));
}

/// A lenient step settles for the last frame before the end, but the end is told after it. A picture kept from before
/// the step would belong to another time, and the stream would claim media that it does not have, which holds the
/// others in a gap and off the live edge.
void StepState::handleEndOfData()
{
    if (complete_)
        return;

    if (strict_ || !heldFrame_)
        finish(RenderElement::ofNoMedia());
    else
        finishWithHeldFrameThen(RenderElement::ofNoMedia());
}

void StepState::handleError(streamerror::StreamError error)
{
    if (!complete_)
        finish(RenderElement::ofError(error));
}

bool StepState::isBeforeTarget(Time time) const
{
    return streamDir_ == dir::Direction::Forwards ? time < target_ : time > target_;
}

/// A gap includes its start, but not its end.
bool StepState::gapCoversTarget(Time from, Time to) const
{
    return from < to ? from <= target_ && target_ < to : to < target_ && target_ <= from;
}

void StepState::finish(const RenderElement& element)
{
    renderer_->queue(element, true);
    resumesAt_ = element.time;
    report(element.frame ? element.frame->time : target_, element.status);
}

/// Finishes without media when no frame is held.
void StepState::finishWithHeldFrame()
{
    finish(heldFrame_ ? RenderElement::ofFrame(heldFrame_) : RenderElement::ofNoMedia());
}

/// Shows the held frame at once and queues what follows it, to be told when play reaches it; otherwise the stream would
/// claim media for as long as the gap or the end lasts. Both are queued before the completion, which may reset
/// everything.
void StepState::finishWithHeldFrameThen(const RenderElement& next)
{
    const RenderElement held = RenderElement::ofFrame(heldFrame_);
    renderer_->queue(held, true);
    renderer_->queue(next, false);
    report(held.frame->time, MediaStatus::MediaPresent);
}

void StepState::report(Time time, MediaStatus status)
{
    complete_ = true;
    heldFrame_.reset();
    if (completion_)
        completion_(time, status);
}

} // namespace tervane::renderstate
