/*
 * Moves a track's elements from the sink into the decoder, and offers decoded frames to a render
 * state along with the gaps, errors and end of data that belong between them. processInput drives
 * the first half and tryNextFrame the second. An item that is refused stays where it is until
 * unblockDecode or unblockRender tries again. Events wait in pendingEvents_ for the frames ahead
 * of them. A step swaps in its own render state, and since its completion can clear or destroy the
 * controller, frames and events reach the state through callState, whose false result has to end
 * the work under way.
 */
#include "tvcore/render/generic_render_controller.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/media/render_timing_reporter.h"
#include "tvcore/render/render_state.h"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace tervane {

using mediastat::MediaStatus;
using streamerror::StreamError;

namespace {

const Logger logger = getLogger("rendercontroller");

std::uint32_t nextId()
{
    static std::atomic<std::uint32_t> count{0};
    return ++count;
}

} // namespace

// The initializers follow the order of the members, so the state can be built from renderer_; the
// parameter has been moved from by then.
GenericRenderController::GenericRenderController(std::shared_ptr<Reactor> reactor, std::shared_ptr<Renderer> renderer,
                                                 std::shared_ptr<DecoderFactory> decoderFactory)
    : reactor_(std::move(reactor)), renderer_(std::move(renderer)), decoderFactory_(std::move(decoderFactory)),
      sink_(std::make_shared<StreamElementSink>(makeDelegate<&GenericRenderController::processInput>(this))),
      id_(nextId()), renderState_(std::make_shared<renderstate::DefaultState>(renderer_))
{
    renderer_->setRenderHandler(this);
    setName("");
}

GenericRenderController::~GenericRenderController()
{
    // Others may keep any of these three alive.
    sink_->setDataCallback({});
    renderer_->clearRenderHandler();
    if (decoder_)
        decoder_->clearDecodeHandler();
}

void GenericRenderController::setRenderClock(std::shared_ptr<RenderClock> clock)
{
    renderClock_ = std::move(clock);
    renderer_->setRenderClock(renderClock_);
    if (renderClock_)
        CORVA_LOG(logger, Debug, "%s Attached render clock: %s", logPrefix_, *renderClock_);
    else
        CORVA_LOG(logger, Debug, "%s Detached render clock", logPrefix_);
}

void GenericRenderController::setTimingReporter(std::shared_ptr<RenderTimingReporter> reporter)
{
    // Held by a weak pointer, so the reporter may go first; reportDecodeTime then has nobody to
    // tell.
    timingReporter_ = reporter;
    if (reporter)
        reporter->setLatency(renderer_->getLatency());
}

void GenericRenderController::setFrameTransform(std::shared_ptr<FrameTransform> transform)
{
    // Kept as well as passed on, because createDecoder has to give it to later decoders.
    frameTransform_ = std::move(transform);
    if (decoder_)
        decoder_->setFrameTransform(frameTransform_);
}

void GenericRenderController::onClockChanged()
{
    // Sound from before this point is dropped by isLeftBehind.
    playsFrom_ = renderClock_ ? renderClock_->getTime() : Time();
    renderer_->onClockChanged();
}

void GenericRenderController::setName(const std::string& name)
{
    logPrefix_ = name + '(' + std::to_string(id_) + ')';
    renderer_->setName(logPrefix_);
}

Time GenericRenderController::getCurrentTime() const
{
    return mediaStatus_ == MediaStatus::MediaPresent ? renderer_->getCurrentTime() : Time();
}

CodecType GenericRenderController::getCodec() const
{
    return decoder_ ? decoder_->getCodec() : CodecType::None;
}

void GenericRenderController::step(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
                                   StepCompletion completion)
{
    CORVA_LOG(logger, Debug, "%s Starting step to %s, step dir %s, stream dir %s, strict=%s", logPrefix_, target,
              stepDir, streamDir, strict);
    // The completion of one step may start the next.
    checkStepComplete();
    if (!renderState_->isDefault())
        throw std::logic_error("Can't step while already stepping");

    // The state is started before it is installed, so if start throws, the default state remains
    // in place.
    auto state = std::make_shared<renderstate::StepState>(renderer_);
    state->start(target, stepDir, streamDir, strict, completion);
    renderState_ = std::move(state);
    // With the time unset, a status that comes with the same time as before the step still counts
    // as a change in setMediaStatus.
    mediaStatusTime_ = Time();
}

// Sets the status directly, so the status callback does not run. The state is replaced before
// clearPending, which therefore looks at the new default state and not at a step that was under
// way.
void GenericRenderController::reset()
{
    CORVA_LOG(logger, Debug, "%s Resetting render controller", logPrefix_);
    mediaStatus_ = MediaStatus::Idle;
    renderState_ = std::make_shared<renderstate::DefaultState>(renderer_);
    clearPending();
}

void GenericRenderController::clearPending()
{
    CORVA_LOG(logger, Debug, "%s Clearing pending samples and frames", logPrefix_);
    // Renewing comes first: it expires the guards of any callState further up the stack, so those
    // callers stop. The retry that checkStepComplete may post at the end then goes out with the
    // renewed token.
    token_.renew();
    if (decoder_)
        decoder_->clear();
    renderer_->clear();
    sink_->clear();
    pendingEvents_.clear();
    decodeTimeReported_ = false;
    playsFrom_ = Time();
    // When a step's completion is the caller, nothing else will get to replace the finished state.
    checkStepComplete();
}

void GenericRenderController::processInput()
{
    if (!handleElement(sink_->element()))
        return;

    // The element is out of the way before anything runs that can reach a step's completion.
    CORVA_LOG(logger, Debug, "%s: Element handled, clearing sink", logPrefix_);
    const StreamPipelineElement element = sink_->take();
    // Points into the local element, so it stays valid even if a completion clears the sink.
    const auto* event = std::get_if<StreamEvent>(&element);
    // After an end of data or an error, the decoder may already be empty and flushed. Trying a
    // frame lets tryNextFrame notice that and release the waiting event.
    if (handlePendingEvents() && event && event->kind != StreamEvent::Kind::NewSection)
        tryNextFrame();
}

/// Returns false for a sample that has to wait for the decoder.
bool GenericRenderController::handleElement(const StreamPipelineElement& element)
{
    if (const auto* handle = std::get_if<SampleHandle>(&element))
        return handleSample(*handle);

    if (const auto* gap = std::get_if<StreamGap>(&element))
        pendingEvents_.attachGap(gap->from, gap->to);
    else if (const auto* update = std::get_if<LiveStatusUpdate>(&element))
        handleLiveStatus(*update);
    else if (const auto& event = std::get<StreamEvent>(element); event.kind == StreamEvent::Kind::EndOfData)
        handleNoMoreData();
    else if (event.kind == StreamEvent::Kind::Error)
        handleError(event.error);
    return true;
}

// The metadata goes first, so that a decoder for the right codec exists when the sample is
// offered. If the sample is refused, the whole handle comes through here again; the codec then
// matches, and the decoder is kept.
bool GenericRenderController::handleSample(const SampleHandle& handle)
{
    if (const auto& metadata = handle.metadata) {
        createDecoder(metadata->info);
        if (metadata->hasVideoInfo)
            videoInfo_ = {metadata->width, metadata->height};
        if (metadata->hasAudioInfo)
            audioInfo_ = {metadata->audioValue1, metadata->audioValue2, metadata->audioValue3};
    }
    return !handle.sample || feedDecoder(handle.sample);
}

void GenericRenderController::handleNoMoreData()
{
    CORVA_LOG(logger, Debug, "%s handleNoMoreData", logPrefix_);
    // Queued before the flush, so that the event is already there if the flush leads back into
    // tryNextFrame.
    pendingEvents_.attachEndOfData();
    if (decoder_)
        decoder_->flush();
}

void GenericRenderController::handleError(StreamError error)
{
    CORVA_LOG(logger, Debug, "%s handleError: %s", logPrefix_, error);
    pendingEvents_.attachError(error);
    if (decoder_)
        decoder_->flush();
}

void GenericRenderController::handleLiveStatus(const LiveStatusUpdate& update)
{
    CORVA_LOG(logger, Debug, "%s handleLiveStatus: %s", logPrefix_, update.isLive);
    // While the clock is paused or slow, a report of being live is ignored and live_ keeps its
    // value. A report of not being live is taken in either case.
    const bool fallingBehind = renderClock_ && (renderClock_->isPaused() || renderClock_->getSpeed() < 1.0);
    if (!(update.isLive && fallingBehind))
        live_ = update.isLive;
}

void GenericRenderController::createDecoder(const TrackInfo& info)
{
    if (!decoder_ || decoder_->getCodec() != info.codec) {
        CORVA_LOG(logger, Debug, "%s Creating new decoder of type %s/%s", logPrefix_, info.mediaType, info.codec);
        // The old decoder is held in a local until its handler is cleared, so it cannot call back
        // into the controller afterwards.
        const auto previous = std::exchange(decoder_, decoderFactory_->createDecoder(info.mediaType, info.codec));
        if (previous)
            previous->clearDecodeHandler();
        decoder_->setDecodeHandler(this);
        decoder_->setFrameTransform(frameTransform_);
        // What the previous decoder held has gone with it.
        pendingEvents_.takeAll();
        decodeTimeReported_ = false;
    }
    decoder_->setTrackInfo(info);
    rateMeter_.setTickRate(static_cast<std::uint64_t>(static_cast<std::int32_t>(info.value1)));
}

bool GenericRenderController::feedDecoder(const SampleRef& sample)
{
    // Returning true here means that the sample is dealt with. False would leave it in the sink
    // and block what follows it.
    if (!decoder_ || sample->generation != generation_ || sample->time == Time()) {
        CORVA_LOG(logger, Debug, "%s Discarding %d, %s", logPrefix_, sample->track, sample->time);
        return true;
    }
    if (!decoder_->queueSample(sample)) {
        CORVA_LOG(logger, Debug, "%s Decoder not ready for sample %d, %s", logPrefix_, sample->track, sample->time);
        return false;
    }

    CORVA_LOG(logger, Debug, "%s Queued sample %d, %s", logPrefix_, sample->track, sample->time);
    // Done after the decoder has accepted the sample, because a refused one is offered again and
    // would otherwise be counted twice.
    rateMeter_.addSample(*sample);
    pendingEvents_.append(sample->time);
    return true;
}

template <typename Call>
bool GenericRenderController::callState(Call call)
{
    // Taken before the call, to tell afterwards whether a completion has renewed or destroyed the
    // token. If so, not even checkStepComplete may run here; clearPending has already run it for a
    // controller that was just cleared.
    const auto guard = token_.guard();
    // A copy, since a completion may replace the state that is calling it.
    const auto state = renderState_;
    try {
        call(*state);
    } catch (...) {
        if (!guard.expired())
            checkStepComplete();
        throw;
    }
    if (guard.expired())
        return false;
    checkStepComplete();
    return true;
}

// Swaps a finished step's state for the default one. resumesAt has to be read before the swap. The
// next attempt at a frame is posted, not made here, because this can run in the middle of
// tryNextFrame or clearPending.
void GenericRenderController::checkStepComplete()
{
    if (!renderState_->isComplete())
        return;
    // The stream has its status from the step at once. Until the next draw it would lack the time that goes with it.
    mediaStatusTime_ = renderState_->resumesAt();
    renderState_ = std::make_shared<renderstate::DefaultState>(renderer_);
    // The step may have ended by refusing a frame. The renderer has never seen that one, so it will not ask for it.
    reactor_->post(token_, [this] { unblockRender(); });
}

bool GenericRenderController::handlePendingEvents()
{
    // Stops as soon as handling one event has cleared or destroyed the controller, since the queue
    // itself may be gone.
    while (const auto event = pendingEvents_.nextDue()) {
        if (!callState([&](RenderState& state) { handleEvent(state, *event); }))
            return false;
    }
    return true;
}

void GenericRenderController::handleEvent(RenderState& state, const PendingEventQueue::Event& event)
{
    if (const auto* gap = std::get_if<StreamGap>(&event)) {
        CORVA_LOG(logger, Debug, "%s Handling gap from %s to %s", logPrefix_, gap->from, gap->to);
        state.handleGap(gap->from, gap->to);
    } else if (const auto* error = std::get_if<StreamError>(&event)) {
        CORVA_LOG(logger, Debug, "%s Handling error %s", logPrefix_, *error);
        state.handleError(*error);
    } else {
        CORVA_LOG(logger, Debug, "%s Handling end of stream", logPrefix_);
        state.handleEndOfData();
    }
}

bool GenericRenderController::tryNextFrame()
{
    if (!decoder_)
        return false;

    // The frame is just peeked at, so a refusal leaves it in the decoder. It is popped once the
    // state has taken it or it has been discarded.
    const DecodedFrameRef frame = decoder_->peekFrame();
    if (!frame) {
        // With the decoder drained, no further frame will come to release the waiting events, so
        // they all become due now.
        if (decoder_->isFlushed())
            pendingEvents_.takeAll();
        handlePendingEvents();
        return false;
    }

    // Events are handled at two points: those that passOver releases before the frame is offered,
    // and those that takeUpTo releases once it has left the decoder.
    pendingEvents_.passOver(frame->time, frame->keyFrame);
    if (!handlePendingEvents())
        return false;

    if (frame->catchUp || isLeftBehind(*frame))
        CORVA_LOG(logger, Debug, "%s Discarding catch-up frame %s", logPrefix_, frame->time);
    else if (!offerFrame(frame))
        return false;

    decoder_->popFrame();
    decodeTimeReported_ = false;
    pendingEvents_.takeUpTo(frame->time, frame->keyFrame);
    return handlePendingEvents();
}

/// Sound that a seek or a skipped gap has jumped over. Taken for late, it would pull the clock back and freeze every
/// picture until it had been played.
bool GenericRenderController::isLeftBehind(const DecodedFrame& frame) const
{
    // If the clock was put at 10 s and now reads 10.5 s, sound at 9.9 s is dropped, while sound at
    // 10.2 s is merely late and still offered.
    return frame.mediaType == MediaType::Audio && frame.time < playsFrom_ && renderClock_ &&
           frame.time < renderClock_->getTime();
}

/// Returns true when the state has consumed the frame, and the controller is still as it was.
bool GenericRenderController::offerFrame(const DecodedFrameRef& frame)
{
    reportDecodeTime(*frame);

    bool accepted = false;
    // The order of the tests matters: accepted has a meaning for the caller only if the controller
    // has come through the call unchanged.
    if (!callState([&](RenderState& state) { accepted = state.tryRenderNextFrame(frame); }) || !accepted)
        return false;
    CORVA_LOG(logger, Debug, "%s State handled frame %s, clearing from decoder", logPrefix_, frame->time);
    return true;
}

void GenericRenderController::reportDecodeTime(const DecodedFrame& frame)
{
    // The flag is set even without a reporter, so one that is attached later hears of the next
    // frame first. tryNextFrame clears it when a frame is popped.
    if (std::exchange(decodeTimeReported_, true))
        return;
    if (const auto reporter = timingReporter_.lock())
        reporter->onFrameDecoded(frame.time, frame.keyFrame, decoder_->getLastDecodeTime());
}

void GenericRenderController::onFrameDecoded()
{
    // Tries one frame, whereas unblockRender goes on until one is refused or none is left.
    tryNextFrame();
}

void GenericRenderController::unblockDecode()
{
    CORVA_LOG(logger, Debug, "%s unblockDecode: Unblocking source", logPrefix_);
    // The sample that the decoder refused is still in the sink, so this handles it once more from
    // the start.
    processInput();
}

void GenericRenderController::onDecodeError()
{
    CORVA_LOG(logger, Debug, "%s Decode error reported", logPrefix_);
    // Goes straight to the state and so overtakes the events in pendingEvents_, unlike an error
    // from the stream, which waits its turn.
    callState([](RenderState& state) { state.handleError(StreamError::DecodeError); });
}

void GenericRenderController::unblockRender()
{
    CORVA_LOG(logger, Debug, "%s unblockRender: Trying next frame", logPrefix_);
    // The loop touches no member between rounds, so it ends cleanly when a completion has
    // destroyed the controller.
    while (tryNextFrame()) {
    }
}

void GenericRenderController::onFrameRendered(Time, Time, std::int32_t generation)
{
    // A frame from an earlier generation must not make the new one look as if it were already
    // showing media.
    if (generation == generation_)
        setMediaStatus(MediaStatus::MediaPresent, Time());
}

void GenericRenderController::reportMediaStatus(MediaStatus status, Time time)
{
    setMediaStatus(status, time);
}

void GenericRenderController::setMediaStatus(MediaStatus status, Time time)
{
    // Keeps the callback from running for each rendered frame; while nothing changes, the first
    // one is enough.
    if (status == mediaStatus_ && time == mediaStatusTime_)
        return;

    CORVA_LOG(logger, Info, "%s Media status changed to %s (%s)", logPrefix_, status, time);
    // Both fields are set before the callback so that it can read them. The callback comes last,
    // because the controller may be gone when it returns.
    mediaStatus_ = status;
    mediaStatusTime_ = time;
    if (statusCallback_)
        statusCallback_();
}

} // namespace tervane
