/*
 * Moves one element per call from the input to the track outputs, with `forwardElement` as the
 * callback of the input and of every output. The observer hears of the element first, so that it
 * can add the track a description announces before that element is routed. Calls to the observer
 * and the outputs may re-enter or destroy the object, so a guard on the token is checked before
 * members are used again.
 */
#include "tvcore/media/stream_demultiplexer.h"

#include "tvcore/core/log.h"

namespace tervane {

namespace {

const Logger logger = getLogger("streamdemux");

// Sizes the table and bounds the loop in `forwardToAllTracks`, which would miss tracks if the two
// differed.
constexpr std::int32_t kMaxTrackId = 32;

} // namespace

StreamDemultiplexer::StreamDemultiplexer()
    : sink_(std::make_shared<StreamElementSink>(makeDelegate<&StreamDemultiplexer::forwardElement>(this))),
      tracks_(kMaxTrackId)
{}

StreamDemultiplexer::~StreamDemultiplexer() = default;

std::weak_ptr<StreamElementSource> StreamDemultiplexer::addTrack(std::int32_t trackId)
{
    if (const TrackHandler* track = tracks_.find(trackId))
        return track->source;

    const auto source = std::make_shared<StreamElementSource>(makeDelegate<&StreamDemultiplexer::forwardElement>(this));
    tracks_.insert(trackId).source = source;
    return source;
}

void StreamDemultiplexer::clear()
{
    // Expires the guards held further up the call stack, so an element already taken from the
    // input goes to no further track.
    token_.renew();
    sink_->clear();
}

bool StreamDemultiplexer::isAnyTrackBlocked() const
{
    for (const auto& [trackId, track] : tracks_) {
        // An output whose buffer is gone would never have room again.
        if (track.source->isLinked() && !track.source->canOffer()) {
            CORVA_LOG(logger, Debug, "%s Track %d is blocked", name_, trackId);
            return true;
        }
    }
    return false;
}

void StreamDemultiplexer::forwardElement()
{
    // Checked before the take, because an element that has left the input is not put back.
    if (paused_ || isAnyTrackBlocked())
        return;
    if (!sink_->hasElement()) {
        CORVA_LOG(logger, Debug, "%s Sink is empty, nothing to do", name_);
        return;
    }

    const StreamPipelineElement element = sink_->take();
    const auto guard = token_.guard();
    if (observer_)
        notifyObserver(element);
    if (guard.expired())
        return;

    // A description goes by its own track number, and a sample alone by the sample's. Gaps, events
    // and live updates are no handles and reach the last branch.
    const auto* handle = std::get_if<SampleHandle>(&element);
    if (handle && handle->metadata && observer_)
        forwardToTrack(handle->metadata->trackId, element);
    else if (handle && handle->sample)
        forwardToTrack(handle->sample->track, element);
    else
        forwardToAllTracks(element);
}

// Makes at most one observer call and touches no member after it, since that call may destroy this
// object. Gaps and samples without a description are not announced.
void StreamDemultiplexer::notifyObserver(const StreamPipelineElement& element)
{
    if (const auto* handle = std::get_if<SampleHandle>(&element)) {
        if (handle->metadata)
            observer_->handleTrackInfo(handle->metadata->trackId, handle->metadata->info);
    } else if (const auto* event = std::get_if<StreamEvent>(&element)) {
        if (event->kind == StreamEvent::Kind::NewSection)
            observer_->onNewSection(*event);
        else
            observer_->onStreamEvent(*event);
    } else if (const auto* update = std::get_if<LiveStatusUpdate>(&element)) {
        observer_->onLiveStatus(*update);
    }
}

void StreamDemultiplexer::forwardToTrack(std::int32_t trackId, const StreamPipelineElement& element)
{
    if (const TrackHandler* track = tracks_.find(trackId)) {
        CORVA_LOG(logger, Debug, "%s Forwarding element to track %d", name_, trackId);
        offerElementToSink(*track->source, element);
    }
}

void StreamDemultiplexer::forwardToAllTracks(const StreamPipelineElement& element)
{
    // The end of the data can finish a seek whose completion starts the next one. The remaining tracks must not get
    // the old event then. It can also add a track, which is why this goes by number and not by iterator.
    const auto guard = token_.guard();
    // If track 1's output calls `clear`, the guard has expired before number 2 is looked up, and
    // the loop ends.
    for (std::int32_t trackId = 1; trackId <= kMaxTrackId && !guard.expired(); ++trackId) {
        if (const TrackHandler* track = tracks_.find(trackId)) {
            CORVA_LOG(logger, Debug, "%s Forwarding element to all tracks", name_);
            offerElementToSink(*track->source, element);
        }
    }
}

} // namespace tervane
