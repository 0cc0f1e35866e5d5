#include "tvcore/zel/zel_connection.h"
#include "tvcore/zel/zel_stream_retriever.h"

#include <utility>

namespace tervane {

namespace {

bool holdsSample(const StreamPipelineElement& element)
{
    const auto* handle = std::get_if<SampleHandle>(&element);
    return handle && handle->sample;
}

} // namespace

void ZelStreamRetriever::handleSectionHeader(const zel::SectionHeader& header)
{
    if (header.cookie == sectionCookie_) {
        CORVA_LOG(logger, Debug, "%s Got section header with existing cookie %u", logPrefix_, header.cookie);
        return;
    }
    CORVA_LOG(logger, Debug, "%s Got section header with cookie %u", logPrefix_, header.cookie);
    // Some recorders begin the section before they answer the start.
    if (header.cookie == cookieCounter_ && !pendingStart_)
        startAnswerTimer_.stop();
    sectionCookie_ = header.cookie;
    sectionLive_ = header.live;
    recorderClock_.beginRetrieval();
    queueElement(StreamEvent{.kind = StreamEvent::Kind::NewSection,
                             .resumesAfter = resumesAfter_,
                             .resumed = resumed_,
                             .live = header.live});
}

void ZelStreamRetriever::handleTrackHeader(const pim::TrackHeader& header)
{
    CORVA_LOG(logger, Debug, "%s Got track header %d (%s/%s)", logPrefix_, header.track, header.mediaType,
              header.codec);
    const auto track = static_cast<std::int32_t>(header.track);
    if (track < 1 || track > kMaxTrack) {
        CORVA_LOG(logger, Notice, "%s Ignoring track header %d: track number out of range", logPrefix_, header.track);
        return;
    }

    auto description = std::make_shared<TrackMetadata>();
    description->trackId = track;
    description->info = header;
    auto* const slot = trackTable_.find(track);
    (slot ? *slot : trackTable_.insert(track)) = std::move(description);

    if (header.mediaType == MediaType::Video)
        videoTrack_ = track;
}

TrackMetadata* ZelStreamRetriever::findDescription(std::uint32_t track)
{
    const auto* const slot = trackTable_.find(static_cast<std::int32_t>(track));
    return slot ? slot->get() : nullptr;
}

void ZelStreamRetriever::handleVideoInfoHeader(const pim::VideoInfoHeader& header)
{
    CORVA_LOG(logger, Debug, "%s Got VideoInfoHeader %d (%sx%s)", logPrefix_, header.track, header.width,
              header.height);
    if (TrackMetadata* const description = findDescription(header.track)) {
        description->hasVideoInfo = true;
        description->width = header.width;
        description->height = header.height;
    }
}

void ZelStreamRetriever::handleAudioInfoHeader(const pim::AudioInfoHeader& header)
{
    CORVA_LOG(logger, Debug, "%s Got AudioInfoHeader %d (%s, %s, %s)", logPrefix_, header.track, header.value1,
              header.value2, header.value3);
    if (TrackMetadata* const description = findDescription(header.track)) {
        description->hasAudioInfo = true;
        description->audioValue1 = header.value1;
        description->audioValue2 = header.value2;
        description->audioValue3 = header.value3;
    }
}

bool ZelStreamRetriever::handleSample(const SampleRef& sample)
{
    CORVA_LOG(logger, Debug, "%s Received sample: %d, %s", logPrefix_, sample->track, sample->time);
    if (!source_->isLinked() || sectionCookie_ != cookieCounter_) {
        CORVA_LOG(logger, Debug, "%s Sample is from previous stream, discarding.", logPrefix_);
        return true;
    }
    recovering_ = false;
    if (queuedSamples_ >= kMaxInFlight) {
        CORVA_LOG(logger, Notice, "%s Queued samples > max-in-flight (%u/%u)! Blocking source.", logPrefix_,
                  queuedSamples_, kMaxInFlight);
        blocked_ = true;
        return false;
    }

    sample->generation = generation_;
    // Pictures that lead up to the live one were taken earlier, and say nothing of the present.
    if (sectionLive_ && videoTrack_ != 0 && sample->track == videoTrack_ && !sample->catchUp)
        recorderClock_.onLivePicture(sample->time, reactor_->timeProvider()->now());
    std::shared_ptr<const TrackMetadata> description;
    if (auto* const slot = trackTable_.find(sample->track))
        description = std::move(*slot);

    // All of it is queued before any is handed on, so that a start made on seeing the gap drops the sample too.
    if (const auto gap = followVideoTime(*sample)) {
        if (description)
            queue_.push(SampleHandle{std::move(description), nullptr});
        queue_.push(*gap);
    }
    queueElement(SampleHandle{std::move(description), sample});
    return true;
}

/// Notes how far the video has come, and returns the gap before this sample if there is one.
std::optional<StreamGap> ZelStreamRetriever::followVideoTime(const Sample& sample)
{
    if (videoTrack_ == 0 || sample.track != videoTrack_)
        return std::nullopt;

    const Time previous = std::exchange(lastVideoTime_, sample.time);
    // From a picture on, the recording goes on in the direction in which it arrives.
    searchDirection_ = playDirection_;
    const Duration step = playDirection_ == dir::Direction::Forwards ? sample.time - previous : previous - sample.time;
    if (gapThreshold_ == Duration() || step < gapThreshold_)
        return std::nullopt;
    return StreamGap{previous, sample.time};
}

void ZelStreamRetriever::queueElement(StreamPipelineElement element)
{
    // Only samples can be refused, so a peer could fill the memory with events while the pipeline is blocked.
    if (queue_.size() >= zel::kMaxQueueLength) {
        CORVA_LOG(logger, Notice, "%s Giving up the connection, with %u elements queued", logPrefix_, queue_.size());
        return onConnectionLost();
    }
    const bool isSample = holdsSample(element);
    queue_.push(std::move(element));
    if (isSample)
        ++queuedSamples_;
    drainQueue();
}

void ZelStreamRetriever::queueError(streamerror::StreamError error)
{
    queueElement(StreamEvent{StreamEvent::Kind::Error, error});
}

void ZelStreamRetriever::drainQueue()
{
    // The pipeline is not entered twice: the drain further up the stack goes on with what has been queued meanwhile.
    if (std::exchange(draining_, true))
        return;

    const auto guard = lifeToken_.guard();
    try {
        while (!guard.expired() && !queue_.empty() && source_->canOffer())
            offerFront();
    } catch (...) {
        if (!guard.expired())
            draining_ = false;
        throw;
    }
    if (guard.expired())
        return;

    draining_ = false;
    if (blocked_ && queuedSamples_ == 0)
        reactor_->post(lifeToken_, [this] { unblockConnection(); });
}

void ZelStreamRetriever::offerFront()
{
    StreamPipelineElement element = queue_.pop();
    const bool isSample = holdsSample(element);
    if (isSample)
        --queuedSamples_;

    const auto guard = lifeToken_.guard();
    const std::uint32_t cookie = cookieCounter_;
    source_->offer(std::move(element));

    // After a start from inside the offer, the recorder would take the old count for one of the new stream.
    if (guard.expired() || !isSample || !connection_ || cookie != cookieCounter_)
        return;
    const zel::SampleAck ack{static_cast<std::uint32_t>(++ackCount_)};
    sendUnanswered("SampleAck", [ack](ZelConnection& connection) { connection.handleSampleAck(ack); });
}

void ZelStreamRetriever::unblockConnection()
{
    if (!unblockCallback_) {
        CORVA_LOG(logger, Notice, "%s No unblock callback, can't unblock!", logPrefix_);
        return;
    }
    CORVA_LOG(logger, Debug, "%s Unblocking ZEL connection", logPrefix_);
    unblockCallback_();
}

void ZelStreamRetriever::dropQueuedElements()
{
    queue_.clear();
    queuedSamples_ = 0;
}

void ZelStreamRetriever::clearQueue()
{
    sectionCookie_ = 0;
    dropQueuedElements();
    blocked_ = false;
}

} // namespace tervane
