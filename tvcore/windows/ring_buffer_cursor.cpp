#include "tvcore/windows/ring_buffer_cursor.h"

#include <ostream>
#include <stdexcept>

namespace tervane {

void RingBufferCursor::setPosition(std::uint64_t position)
{
    total_ += distanceTo(position);
    position_ = position;
}

void RingBufferCursor::advance(std::uint64_t bytes)
{
    total_ += bytes;
    position_ = (position_ + bytes) % bufferSize_;
}

std::uint64_t RingBufferCursor::distanceTo(const RingBufferCursor& other) const
{
    if (bufferSize_ != other.bufferSize_)
        throw std::logic_error("Can't compare cursors with different buffer sizes");
    return distanceTo(other.position_);
}

std::uint64_t RingBufferCursor::distanceTo(std::uint64_t position) const
{
    return position < position_ ? bufferSize_ - position_ + position : position - position_;
}

std::ostream& operator<<(std::ostream& out, const RingBufferCursor& cursor)
{
    return out << cursor.position() << " (" << cursor.total() << ')';
}

} // namespace tervane
