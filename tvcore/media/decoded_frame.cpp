/*
 * Collects a frame's description in a builder, copies it into a frame on the heap and counts the
 * references to that frame. Dropping the last reference passes the frame to its deleter, which
 * also has to free the memory behind the planes.
 */
#include "tvcore/media/decoded_frame.h"

#include <ostream>
#include <stdexcept>

namespace tervane {

std::ostream& operator<<(std::ostream& out, FrameFormat format)
{
    return out << static_cast<std::int32_t>(format);
}

DecodedFrame::DecodedFrame(FrameDeleter& deleter, const FrameContent& content)
    : FrameContent(content), deleter_(deleter)
{}

const FramePlane& DecodedFrame::plane(std::size_t index) const
{
    if (index >= planeCount)
        throw std::out_of_range("Buffer index out of range");
    return planes[index];
}

std::uint64_t DecodedFrame::getSampleCount() const
{
    if (planeCount == 0)
        return 0;
    // The size covers one channel even when channels are interleaved, so it is not divided by
    // their number: 2048 bytes of `PcmS16` are 1024 samples.
    switch (format) {
    case FrameFormat::PcmS16: return planes[0].size / sizeof(std::int16_t);
    case FrameFormat::PcmFloatPlanar: return planes[0].size / sizeof(float);
    default: return 0;
    }
}

void intrusive_ptr_add_ref(DecodedFrame* frame) noexcept
{
    frame->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(DecodedFrame* frame) noexcept
{
    // `fetch_sub` returns the count before the subtraction, so 1 marks the last reference. The
    // acquire-release order makes other threads' earlier use of the frame happen before its
    // deletion.
    if (frame->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        frame->deleter_.deleteFrame(frame);
}

DecodedFrameBuilder::DecodedFrameBuilder(FrameDeleter& deleter, MediaType mediaType, FrameFormat format)
    : deleter_(deleter), content_{.mediaType = mediaType, .format = format}
{}

DecodedFrameBuilder& DecodedFrameBuilder::addPlane(const FramePlane& plane)
{
    if (content_.planeCount == FrameContent::kMaxPlanes)
        throw std::logic_error("Too many buffers");
    content_.planes[content_.planeCount++] = plane;
    return *this;
}

DecodedFrameBuilder& DecodedFrameBuilder::addPlanes(std::span<const FramePlane> planes)
{
    for (const FramePlane& plane : planes)
        addPlane(plane);
    return *this;
}

DecodedFrameBuilder& DecodedFrameBuilder::addPlanes(std::uint8_t* const* data, std::span<const std::uint64_t> sizes)
{
    for (std::size_t i = 0; i < sizes.size() && data[i]; ++i)
        addPlane({.base = data[i], .capacity = sizes[i], .size = sizes[i], .data = data[i]});
    return *this;
}

DecodedFrameRef DecodedFrameBuilder::build() const
{
    // The count starts at 0, and the conversion to the intrusive pointer raises it to 1.
    return new DecodedFrame(deleter_, content_);
}

} // namespace tervane
