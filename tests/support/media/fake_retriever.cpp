/*
 * Stands in for a retriever: a test pushes stream elements, and they are handed to a
 * StreamElementSource as long as it can take them. Each start is recorded, empties the queue and
 * is announced through onStart, or fails once with a prepared error. On the way in, elements also
 * feed the recorder clock.
 */
#include "tests/support/media/fake_retriever.h"

#include <ostream>

namespace tervane::test {

FakeRetriever::FakeRetriever(std::shared_ptr<Reactor> reactor)
    : reactor_(std::move(reactor)),
      source_(std::make_shared<StreamElementSource>(makeDelegate<&FakeRetriever::drain>(this)))
{}

void FakeRetriever::push(StreamPipelineElement element)
{
    // Stamps the sample with the current generation.
    if (const auto* handle = std::get_if<SampleHandle>(&element); handle && handle->sample)
        handle->sample->generation = generation;
    // Has to come before the element is moved into the queue.
    watchRecorderClock(element);
    queue_.push(std::move(element));
    drain();
}

void FakeRetriever::watchRecorderClock(const StreamPipelineElement& element)
{
    const Time now = reactor_->timeProvider()->now();
    if (const auto* handle = std::get_if<SampleHandle>(&element)) {
        // The track is learned before the sample is looked at, so a handle that carries both
        // already counts.
        if (handle->metadata && handle->metadata->info.mediaType == MediaType::Video)
            videoTrack_ = handle->metadata->trackId;
        if (handle->sample && isLive() && handle->sample->track == videoTrack_ && !handle->sample->catchUp)
            recorderClock_.onLivePicture(handle->sample->time, now);
    } else if (const auto* event = std::get_if<StreamEvent>(&element)) {
        if (event->kind == StreamEvent::Kind::NewSection)
            recorderClock_.beginRetrieval();
    } else if (const auto* update = std::get_if<LiveStatusUpdate>(&element)) {
        recorderClock_.onRecorderTime(update->liveTime, now);
    }
}

void FakeRetriever::startLive()
{
    begin({Start::Kind::Live});
}

void FakeRetriever::start(Time startTime, dir::Direction searchDirection)
{
    begin({Start::Kind::Recorded, startTime, searchDirection});
}

void FakeRetriever::startExport(Time startTime, dir::Direction searchDirection)
{
    begin({Start::Kind::Export, startTime, searchDirection});
}

void FakeRetriever::startIFrames(Time startTime, dir::Direction direction, Duration interval)
{
    begin({Start::Kind::IFrames, startTime, direction, interval});
}

void FakeRetriever::begin(const Start& start)
{
    starts.push_back(start);
    queue_.clear();
    // Invalidates the guard of an earlier start, so its onStart is skipped if it has not run yet.
    startToken_.renew();

    // The exchange clears the error, so the next start succeeds. A failed start does not call
    // onStart.
    if (const auto error = std::exchange(failNextStart, std::nullopt)) {
        pushError(*error);
        return;
    }
    // Posted, so that onStart runs from the loop and not inside the caller's start.
    reactor_->post(startToken_, [this, start] {
        if (onStart)
            onStart(start);
    });
}

void FakeRetriever::drain()
{
    // What an element sets off may destroy the stream, and this retriever with it.
    const std::weak_ptr<StreamElementSource> alive = source_;
    // alive is tested first, because after an offer the queue and the source may be gone.
    while (!alive.expired() && !queue_.empty() && source_->canOffer())
        source_->offer(queue_.pop());
}

std::ostream& operator<<(std::ostream& out, const FakeRetriever::Start& start)
{
    // Indexed by the value of Kind, so the order must match that of the enumerators.
    constexpr const char* kKinds[] = {"live", "recorded", "export", "key frames"};
    return out << kKinds[static_cast<int>(start.kind)] << " from " << start.time << ' ' << start.direction << " every "
               << start.interval;
}

} // namespace tervane::test
