#pragma once

#include "tvcore/net/socket_ring_buffer.h"

#include <cstddef>
#include <vector>

namespace tervane {

/// A ring of received bytes and one pending read. Bytes move into the reader's buffers as soon as both are there.
/// Not thread-safe.
class SocketReceiveBuffer {
public:
    void init(std::size_t capacity);

    /// Copies the list and serves it from what is buffered. Throws std::logic_error while another read is pending.
    void startRead(const BufferVector<MutableBuffer>& buffers, bool readAll);
    bool isReadPending() const { return !readBuffers_.empty(); }
    /// Whether the pending read has what it asked for; if so, gives its byte count.
    bool isReadComplete(std::size_t& bytes) const;
    /// What the pending read has got so far.
    std::size_t readFilled() const { return readFilled_; }
    void clearRead();

    /// Stores as much as the ring takes and says how much that was.
    std::size_t write(const void* source, std::size_t size);
    /// The ring's free space, cut to at most limit bytes; 0 means no limit.
    BufferVector<MutableBuffer> writableRegions(SocketRingBuffer::WriteRegions& regions, std::size_t limit);
    /// Commits bytes that were stored in the writable regions.
    void advanceWrite(std::size_t size);

    const SocketRingBuffer& ring() const { return ring_; }

private:
    void fillPendingRead();

    SocketRingBuffer ring_;
    std::vector<MutableBuffer> readBuffers_;
    bool readAll_ = false;
    std::size_t bufferIndex_ = 0;
    std::size_t bufferOffset_ = 0;
    std::size_t readCapacity_ = 0;
    std::size_t readFilled_ = 0;
};

} // namespace tervane
