/*
 * Maps track numbers to buffers it does not own, and reads a buffer's current state whenever a
 * sample needs a decision.
 */
#include "tvcore/media/buffer_strategy.h"

#include "tvcore/core/enum_names.h"

namespace tervane {

std::ostream& operator<<(std::ostream& out, BufferStrategy::Decision decision)
{
    using enum BufferStrategy::Decision;
    return printEnum(out, decision, {{Queue, "Queue"}, {Block, "Block"}, {Discard, "Discard"}});
}

void SimpleBufferStrategy::addTrack(std::int32_t trackId, const BufferInfo* buffer)
{
    buffers_[trackId] = buffer;
}

void SimpleBufferStrategy::removeTrack(std::int32_t trackId)
{
    buffers_.erase(trackId);
}

BufferStrategy::Decision SimpleBufferStrategy::decide(std::int32_t trackId, const SampleRef&)
{
    const auto found = buffers_.find(trackId);
    if (found == buffers_.end())
        return Decision::Queue;
    const BufferInfo& buffer = *found->second;
    // With a limit of 3, a third queued sample makes the next one block. Before the first sample
    // arrives, even a limit of 0 does not block.
    return buffer.hasReceivedSample() && buffer.getQueuedSampleCount() >= limit_ ? Decision::Block : Decision::Queue;
}

} // namespace tervane
