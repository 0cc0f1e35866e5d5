#pragma once

#include "tvcore/media/stream_pipeline_element.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tervane {

/// A first-in first-out queue of pipeline elements that knows how many of them are sample handles, which is what flow
/// control goes by. One thread at a time.
class StreamElementQueue {
public:
    void push(StreamPipelineElement element);

    /// Lets an element jump the queue.
    void pushFront(StreamPipelineElement element);

    /// Removes and returns the first element. The queue must not be empty.
    StreamPipelineElement pop();

    void clear();

    const StreamPipelineElement& front() const { return elements_.front(); }
    bool empty() const { return elements_.empty(); }
    std::size_t size() const { return elements_.size(); }

    /// The number of queued `SampleHandle` elements, including those that carry only a description.
    std::uint64_t sampleCount() const { return sampleCount_; }

private:
    std::deque<StreamPipelineElement> elements_;
    std::uint64_t sampleCount_ = 0;
};

} // namespace tervane
