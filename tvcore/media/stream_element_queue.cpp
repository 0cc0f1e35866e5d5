/*
 * Keeps a count of sample handles in step with a deque, so that reading it needs no walk through
 * the elements.
 */
#include "tvcore/media/stream_element_queue.h"

namespace tervane {

namespace {

std::uint64_t samplesIn(const StreamPipelineElement& element)
{
    return std::holds_alternative<SampleHandle>(element) ? 1 : 0;
}

} // namespace

void StreamElementQueue::push(StreamPipelineElement element)
{
    // Counts the stored element that `emplace_back` returns, since the parameter has been moved
    // from.
    sampleCount_ += samplesIn(elements_.emplace_back(std::move(element)));
}

void StreamElementQueue::pushFront(StreamPipelineElement element)
{
    sampleCount_ += samplesIn(elements_.emplace_front(std::move(element)));
}

StreamPipelineElement StreamElementQueue::pop()
{
    StreamPipelineElement element = std::move(elements_.front());
    elements_.pop_front();
    sampleCount_ -= samplesIn(element);
    return element;
}

void StreamElementQueue::clear()
{
    elements_.clear();
    sampleCount_ = 0;
}

} // namespace tervane
