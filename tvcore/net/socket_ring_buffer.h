#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tervane {

/// A byte ring of fixed capacity that shows its content and its free space as at most two regions each, so that a
/// socket can send straight out of it and receive straight into it. Not thread-safe.
class SocketRingBuffer {
public:
    using ReadRegions = std::array<ConstBuffer, 2>;
    using WriteRegions = std::array<MutableBuffer, 2>;

    /// Allocates the ring, empty.
    void init(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    bool isFull() const { return count_ == capacity_; }

    /// These fill in the regions and give the list of those in use, which points into the argument.
    BufferVector<ConstBuffer> readableRegions(ReadRegions& regions) const;
    BufferVector<MutableBuffer> writableRegions(WriteRegions& regions);

    /// Consumes bytes that were taken from the readable regions.
    void advanceRead(std::size_t size);
    /// Commits bytes that were stored in the writable regions.
    void advanceWrite(std::size_t size);

    /// These copy as much as they can and say how much that was.
    std::size_t read(void* destination, std::size_t size);
    std::size_t write(const void* source, std::size_t size);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t readOffset_ = 0;
    std::size_t writeOffset_ = 0;
    std::size_t count_ = 0;
};

} // namespace tervane
