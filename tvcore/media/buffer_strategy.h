#pragma once

#include "tvcore/media/sample.h"

#include <cstdint>
#include <iosfwd>
#include <map>

namespace tervane {

/// A track's buffer as a `BufferStrategy` sees it.
class BufferInfo {
public:
    virtual ~BufferInfo() = default;
    virtual std::uint64_t getQueuedSampleCount() const = 0;
    virtual bool hasReceivedSample() const = 0;
};

/// Decides what the track buffers of one stream do with each sample. Event-loop thread only.
class BufferStrategy {
public:
    /// `Block` leaves the sample upstream, to be decided again when the buffer has passed something on.
    enum class Decision : std::int32_t { Queue = 0, Block = 1, Discard = 2 };

    virtual ~BufferStrategy() = default;

    /// The buffer is not owned; remove the track before it goes away.
    virtual void addTrack(std::int32_t trackId, const BufferInfo* buffer) = 0;
    virtual void removeTrack(std::int32_t trackId) = 0;
    virtual Decision decide(std::int32_t trackId, const SampleRef& sample) = 0;
};

std::ostream& operator<<(std::ostream& out, BufferStrategy::Decision decision);

/// Blocks a track that has `limit` samples queued, and never discards.
class SimpleBufferStrategy final : public BufferStrategy {
public:
    explicit SimpleBufferStrategy(std::uint64_t limit) : limit_(limit) {}

    void addTrack(std::int32_t trackId, const BufferInfo* buffer) override;
    void removeTrack(std::int32_t trackId) override;
    Decision decide(std::int32_t trackId, const SampleRef& sample) override;

private:
    const std::uint64_t limit_;
    std::map<std::int32_t, const BufferInfo*> buffers_;
};

} // namespace tervane
