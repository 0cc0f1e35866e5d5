#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/media/buffer_strategy.h"
#include "tvcore/media/stream_element_queue.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class Reactor;
class RenderTimingReporter;

/// The queue of one track between the demultiplexer and the render controller, so that a busy decoder does not stall
/// the other tracks at once. It also reports when each sample that is to be shown arrives. Event-loop thread only.
class TrackBufferManager final : public BufferInfo {
public:
    TrackBufferManager(std::shared_ptr<Reactor> reactor, std::int32_t trackId, std::shared_ptr<BufferStrategy> strategy,
                       const std::string& streamName);
    TrackBufferManager(const TrackBufferManager&) = delete;
    TrackBufferManager& operator=(const TrackBufferManager&) = delete;

    std::int32_t getTrackId() const { return trackId_; }
    std::weak_ptr<StreamElementSink> getSink() const { return sink_; }
    std::weak_ptr<StreamElementSource> getSource() const { return source_; }

    std::uint64_t getQueuedSampleCount() const override { return queue_.sampleCount(); }
    bool hasReceivedSample() const override { return hasReceivedSample_; }

    /// Whether a sample is held back in the input, and with it the whole stream.
    bool isBlocked() const { return sink_->hasElement(); }

    void setTimingReporter(std::shared_ptr<RenderTimingReporter> reporter);

    /// The callback runs when the buffer has blocked, and when it has run empty. It may clear the buffer.
    void setLevelCallback(Delegate<void()> callback) { levelCallback_ = callback; }

    /// Sends the track's description ahead of everything queued, for a render controller that has missed it. The linked
    /// sink gets it before this returns, so that a `clear` cannot take it away again; the rest follows later.
    void describeTrack(std::shared_ptr<const TrackMetadata> metadata);

    /// Queues, holds back or drops the element that waits in the input.
    void processInput();

    /// Passes on queued elements for as long as they are taken.
    void processOutput();

    /// Drops the queue and the element that is held back in the input.
    void clear();

private:
    BufferStrategy::Decision decide(const SampleRef& sample);
    void notifyLevel();

    const std::shared_ptr<Reactor> reactor_;
    const std::int32_t trackId_;
    const std::shared_ptr<BufferStrategy> strategy_;
    const std::string name_;
    std::shared_ptr<StreamElementSource> source_;
    std::shared_ptr<StreamElementSink> sink_;
    StreamElementQueue queue_;
    std::shared_ptr<RenderTimingReporter> timingReporter_;
    Delegate<void()> levelCallback_;
    Time lastReportedTime_;
    bool hasReceivedSample_ = false;
    LivenessToken token_;
};

} // namespace tervane
