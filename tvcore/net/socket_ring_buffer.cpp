/*
 * Keeps bytes in a fixed array with a read offset, a write offset and a count. Content and free
 * space are each described as one stretch from an offset, split in two where the array ends; read
 * and write copy through the same description and then move the offsets. The count tells a full
 * ring from an empty one, as the offsets are equal in both.
 */
#include "tvcore/net/socket_ring_buffer.h"

#include "tvcore/core/log.h"

#include <algorithm>
#include <cstring>

namespace tervane {

namespace {

const Logger logger = getLogger("socketbuffer");

/// Describes `size` bytes from `offset` on, wrapping at the end of the array.
template <typename Buffer>
BufferVector<Buffer> describe(std::array<Buffer, 2>& regions, MutableBuffer array, std::size_t offset, std::size_t size)
{
    if (size == 0)
        return {};
    // In an array of 10, 5 bytes from offset 7 become 3 at offset 7 and 2 at offset 0; 3 bytes
    // from there need one region, and the list leaves out the second.
    const std::size_t firstSize = std::min(size, array.size - offset);
    regions[0] = Buffer(array.data + offset, firstSize);
    regions[1] = Buffer(array.data, size - firstSize);
    return BufferVector<Buffer>(regions.data(), firstSize == size ? 1 : 2);
}

std::size_t wrapped(std::size_t offset, std::size_t capacity)
{
    // One subtraction is enough, because an offset inside the ring plus at most one capacity stays
    // below twice the capacity: 7 + 5 in a ring of 10 gives 2.
    return offset >= capacity ? offset - capacity : offset;
}

} // namespace

void SocketRingBuffer::init(std::size_t capacity)
{
    // The array starts uninitialised, which is fine as count_ is 0 and nothing is readable until
    // it is written. Regions handed out before point into the old array and end with it.
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    capacity_ = capacity;
    readOffset_ = 0;
    writeOffset_ = 0;
    count_ = 0;
}

BufferVector<ConstBuffer> SocketRingBuffer::readableRegions(ReadRegions& regions) const
{
    return describe(regions, {data_.get(), capacity_}, readOffset_, count_);
}

BufferVector<MutableBuffer> SocketRingBuffer::writableRegions(WriteRegions& regions)
{
    return describe(regions, {data_.get(), capacity_}, writeOffset_, capacity_ - count_);
}

void SocketRingBuffer::advanceRead(std::size_t size)
{
    readOffset_ = wrapped(readOffset_ + size, capacity_);
    // size must not exceed count_, which is unsigned and would wrap round to a huge value.
    count_ -= size;
    CORVA_LOG(logger, Debug, "[%p] advanceRead(%u): rd = %u, wr = %u, count = %u", data_.get(), size, readOffset_,
              writeOffset_, count_);
}

void SocketRingBuffer::advanceWrite(std::size_t size)
{
    writeOffset_ = wrapped(writeOffset_ + size, capacity_);
    count_ += size;
    CORVA_LOG(logger, Debug, "[%p] advanceWrite(%u): rd = %u, wr = %u, count = %u", data_.get(), size, readOffset_,
              writeOffset_, count_);
}

std::size_t SocketRingBuffer::read(void* destination, std::size_t size)
{
    const std::size_t amount = std::min(size, count_);
    if (amount == 0)
        return 0;

    auto* next = static_cast<std::uint8_t*>(destination);
    ReadRegions regions;
    for (const ConstBuffer& region : describe(regions, {data_.get(), capacity_}, readOffset_, amount))
        next = std::copy_n(region.data, region.size, next);
    advanceRead(amount);
    return amount;
}

std::size_t SocketRingBuffer::write(const void* source, std::size_t size)
{
    const std::size_t amount = std::min(size, capacity_ - count_);
    if (amount == 0)
        return 0;

    const auto* next = static_cast<const std::uint8_t*>(source);
    WriteRegions regions;
    for (const MutableBuffer& region : describe(regions, {data_.get(), capacity_}, writeOffset_, amount)) {
        std::memcpy(region.data, next, region.size);
        next += region.size;
    }
    advanceWrite(amount);
    return amount;
}

} // namespace tervane
