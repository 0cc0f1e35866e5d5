#include "tvcore/media/track_buffer_manager.h"

#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/render_timing_reporter.h"

namespace tervane {

namespace {

const Logger logger = getLogger("trackbufmgr");

using Decision = BufferStrategy::Decision;

} // namespace

TrackBufferManager::TrackBufferManager(std::shared_ptr<Reactor> reactor, std::int32_t trackId,
                                       std::shared_ptr<BufferStrategy> strategy, const std::string& streamName)
    : reactor_(std::move(reactor)), trackId_(trackId), strategy_(std::move(strategy)),
      name_(streamName + " <" + std::to_string(trackId) + ">"),
      source_(std::make_shared<StreamElementSource>(makeDelegate<&TrackBufferManager::processOutput>(this))),
      sink_(std::make_shared<StreamElementSink>(makeDelegate<&TrackBufferManager::processInput>(this)))
{}

void TrackBufferManager::setTimingReporter(std::shared_ptr<RenderTimingReporter> reporter)
{
    timingReporter_ = std::move(reporter);
}

void TrackBufferManager::describeTrack(std::shared_ptr<const TrackMetadata> metadata)
{
    StreamPipelineElement element = SampleHandle{std::move(metadata), nullptr};
    if (!offerElementToSink(*source_, element))
        queue_.pushFront(std::move(element));
}

void TrackBufferManager::processInput()
{
    if (!sink_->hasElement()) {
        CORVA_LOG(logger, Debug, "%s processInput(): No more input", name_);
        return;
    }

    const auto* handle = std::get_if<SampleHandle>(&sink_->element());
    switch (handle && handle->sample ? decide(handle->sample) : Decision::Queue) {
    case Decision::Queue:
        CORVA_LOG(logger, Debug, "%s Queuing new element", name_);
        queue_.push(sink_->take());
        processOutput();
        break;
    case Decision::Block:
        CORVA_LOG(logger, Debug, "%s Blocking queue", name_);
        notifyLevel();
        break;
    case Decision::Discard:
        CORVA_LOG(logger, Debug, "%s Discarding element", name_);
        sink_->clear();
        break;
    }
}

void TrackBufferManager::processOutput()
{
    const auto guard = token_.guard();
    bool madeRoom = false;

    // An offer runs the render controller and perhaps the completion of a seek, which may clear or destroy this buffer.
    // So the element leaves the queue first.
    while (!queue_.empty() && source_->canOffer()) {
        source_->offer(queue_.pop());
        if (guard.expired())
            return;
        madeRoom = true;
    }

    if (madeRoom && sink_->hasElement())
        reactor_->post(token_, [this] { processInput(); });
    else if (madeRoom && queue_.sampleCount() == 0)
        notifyLevel();
}

void TrackBufferManager::clear()
{
    CORVA_LOG(logger, Debug, "%s Clearing process queue buffer", name_);
    queue_.clear();
    sink_->clear();
}

Decision TrackBufferManager::decide(const SampleRef& sample)
{
    // A catch-up sample is decoded but never shown, so its arrival says nothing of when shown ones are due. Reported,
    // the first of a backlog would start the live clock as far behind the camera as the backlog is long.
    // Comparing the times also keeps a sample that was held back from being reported twice.
    if (timingReporter_ && !sample->catchUp && sample->time != lastReportedTime_) {
        timingReporter_->onFrameReceived(sample->time, sample->keyFrame);
        lastReportedTime_ = sample->time;
    }

    const Decision decision = strategy_->decide(trackId_, sample);
    CORVA_LOG(logger, Debug, "%s Got sample %s, BufferStrategy says %s", name_, sample->time, decision);
    hasReceivedSample_ = true;
    return decision;
}

void TrackBufferManager::notifyLevel()
{
    if (levelCallback_)
        levelCallback_();
}

} // namespace tervane
