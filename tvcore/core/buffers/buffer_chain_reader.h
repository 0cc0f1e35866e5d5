#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/buffers/buffer_vector.h"

namespace tervane {

/// A cursor that treats a chain or a list of buffers as one stream of bytes. It owns nothing, and the chain or list
/// must not be cut while it is in use. A copy of the cursor can look ahead.
class BufferChainReader {
public:
    BufferChainReader() = default;
    explicit BufferChainReader(const BufferChain& chain);
    explicit BufferChainReader(BufferVector<ConstBuffer> buffers);
    /// Only cursors made by the next two may write.
    explicit BufferChainReader(BufferChain& chain);
    explicit BufferChainReader(BufferVector<MutableBuffer> buffers);

    bool atEnd() const { return remaining_ == 0; }
    /// The bytes from here to the end of the whole sequence.
    std::size_t remaining() const { return remaining_; }
    /// The bytes from here to the end of the present segment or buffer; empty only at the end.
    ConstBuffer current() const { return current_; }
    /// For `BufferChain::trimTo`.
    BufferChain::Position position() const { return {segment_, current_.data}; }

    /// Moves on by `n` bytes, or to the end.
    void advance(std::size_t n);

    /// Copy as many bytes as there are, move past them and return their number.
    std::size_t read(MutableBuffer destination);
    std::size_t read(void* destination, std::size_t n) { return read({destination, n}); }
    /// Throws `std::logic_error` on a cursor over read-only memory.
    std::size_t write(ConstBuffer source);
    std::size_t write(const void* source, std::size_t n) { return write({source, n}); }

private:
    void skipUsedUpPieces();

    ConstBuffer current_;
    std::size_t remaining_ = 0;
    bool writable_ = false;

    // At most one of these is set. It is the piece that `current_` lies in.
    const BufferSegment* segment_ = nullptr;
    const ConstBuffer* constPiece_ = nullptr;
    const MutableBuffer* mutablePiece_ = nullptr;
};

} // namespace tervane
