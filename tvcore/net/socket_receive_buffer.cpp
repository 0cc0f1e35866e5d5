/*
 * Lets received bytes and a read request arrive in either order. startRead, write and advanceWrite
 * all end by moving bytes from the ring into the reader's buffers until one side runs out. A
 * finished read stays pending until clearRead, which must come before the next startRead.
 */
#include "tvcore/net/socket_receive_buffer.h"

#include <stdexcept>

namespace tervane {

void SocketReceiveBuffer::init(std::size_t capacity)
{
    ring_.init(capacity);
    clearRead();
}

void SocketReceiveBuffer::startRead(const BufferVector<MutableBuffer>& buffers, bool readAll)
{
    if (isReadPending())
        throw std::logic_error("Read already in progress");

    readBuffers_.assign(buffers.begin(), buffers.end());
    readAll_ = readAll;
    readCapacity_ = buffers.totalBytes();
    fillPendingRead();
}

bool SocketReceiveBuffer::isReadComplete(std::size_t& bytes) const
{
    if (!isReadPending() || (readAll_ ? readFilled_ < readCapacity_ : readFilled_ == 0))
        return false;
    bytes = readFilled_;
    return true;
}

void SocketReceiveBuffer::clearRead()
{
    readBuffers_.clear();
    readAll_ = false;
    bufferIndex_ = 0;
    bufferOffset_ = 0;
    readCapacity_ = 0;
    readFilled_ = 0;
}

std::size_t SocketReceiveBuffer::write(const void* source, std::size_t size)
{
    // The count is what the ring took, even if the pending read then empties it: 20 bytes offered
    // to an empty ring of 8 give 8, and the caller must offer the other 12 again.
    const std::size_t written = ring_.write(source, size);
    fillPendingRead();
    return written;
}

BufferVector<MutableBuffer> SocketReceiveBuffer::writableRegions(SocketRingBuffer::WriteRegions& regions,
                                                                 std::size_t limit)
{
    const BufferVector<MutableBuffer> free = ring_.writableRegions(regions);
    if (limit == 0 || limit >= free.totalBytes())
        return free;

    // With regions of 6 and 4 bytes, a limit of 5 leaves one region of 5, and a limit of 8 leaves
    // 6 and 2.
    if (limit <= regions[0].size) {
        regions[0].size = limit;
        return BufferVector<MutableBuffer>(regions.data(), 1);
    }
    regions[1].size = limit - regions[0].size;
    return free;
}

void SocketReceiveBuffer::advanceWrite(std::size_t size)
{
    ring_.advanceWrite(size);
    fillPendingRead();
}

void SocketReceiveBuffer::fillPendingRead()
{
    while (readFilled_ < readCapacity_ && !ring_.isEmpty()) {
        const MutableBuffer& buffer = readBuffers_[bufferIndex_];
        const std::size_t copied = ring_.read(buffer.data + bufferOffset_, buffer.size - bufferOffset_);
        readFilled_ += copied;
        bufferOffset_ += copied;
        // An empty buffer in the list passes here too, as 0 equals 0, so it cannot stall the loop.
        if (bufferOffset_ == buffer.size) {
            ++bufferIndex_;
            bufferOffset_ = 0;
        }
    }
}

} // namespace tervane
