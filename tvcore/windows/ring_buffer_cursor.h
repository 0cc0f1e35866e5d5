#pragma once

#include <cstdint>
#include <iosfwd>

namespace tervane {

/// A position in a ring buffer, with the total of bytes that it has passed. The totals make cursors of one buffer
/// comparable across wraps. Prints as "position (total)".
class RingBufferCursor {
public:
    RingBufferCursor() = default;
    explicit RingBufferCursor(std::uint64_t bufferSize) : bufferSize_(bufferSize) {}

    std::uint64_t position() const { return position_; }
    std::uint64_t total() const { return total_; }

    void reset(std::uint64_t bufferSize) { *this = RingBufferCursor(bufferSize); }

    /// Moves forward to that position. A whole lap cannot be seen, so call it more often than the buffer wraps.
    void setPosition(std::uint64_t position);

    /// The buffer's size must not be 0.
    void advance(std::uint64_t bytes);

    /// The way forward to the other cursor's position. Throws `std::logic_error` for buffers of different sizes.
    std::uint64_t distanceTo(const RingBufferCursor& other) const;

    /// The difference of the totals, which is negative when this cursor is behind.
    std::int64_t leadOver(const RingBufferCursor& other) const
    {
        return static_cast<std::int64_t>(total_ - other.total_);
    }

private:
    std::uint64_t distanceTo(std::uint64_t position) const;

    std::uint64_t bufferSize_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t total_ = 0;
};

std::ostream& operator<<(std::ostream& out, const RingBufferCursor& cursor);

} // namespace tervane
