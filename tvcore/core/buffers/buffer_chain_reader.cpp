/*
 * Walks a chain or a list of buffers as one stream by keeping the unread part of the present piece
 * in `current_` and the total still ahead in `remaining_`. Construction from data and each step of
 * `advance` end in `skipUsedUpPieces`, so `current_` is empty only when nothing remains. `read`
 * and `write` copy one piece at a time and leave the moving to `advance`.
 */
#include "tvcore/core/buffers/buffer_chain_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tervane {

BufferChainReader::BufferChainReader(const BufferChain& chain) : remaining_(chain.size()), segment_(chain.head())
{
    if (segment_)
        current_ = segment_->buffer();
    skipUsedUpPieces();
}

BufferChainReader::BufferChainReader(BufferChain& chain) : BufferChainReader(std::as_const(chain))
{
    writable_ = true;
}

BufferChainReader::BufferChainReader(BufferVector<ConstBuffer> buffers)
    : remaining_(buffers.totalBytes()), constPiece_(buffers.data())
{
    if (!buffers.empty())
        current_ = buffers.front();
    skipUsedUpPieces();
}

BufferChainReader::BufferChainReader(BufferVector<MutableBuffer> buffers)
    : remaining_(buffers.totalBytes()), writable_(true), mutablePiece_(buffers.data())
{
    if (!buffers.empty())
        current_ = buffers.front();
    skipUsedUpPieces();
}

void BufferChainReader::advance(std::size_t n)
{
    while (n > 0 && !atEnd()) {
        // With pieces of 4 and 6 bytes, advancing by 7 takes steps of 4 and 3 and leaves 3 bytes.
        const std::size_t step = std::min(n, current_.size);
        current_ = {current_.data + step, current_.size - step};
        remaining_ -= step;
        n -= step;
        skipUsedUpPieces();
    }
}

std::size_t BufferChainReader::read(MutableBuffer destination)
{
    const std::size_t total = std::min(destination.size, remaining_);
    for (std::size_t done = 0; done < total;) {
        const std::size_t step = std::min(total - done, current_.size);
        std::memcpy(destination.data + done, current_.data, step);
        advance(step);
        done += step;
    }
    return total;
}

std::size_t BufferChainReader::write(ConstBuffer source)
{
    // A read-only cursor at its end passes and returns 0.
    if (!writable_ && !atEnd())
        throw std::logic_error("Can't write to read-only buffers");
    const std::size_t total = std::min(source.size, remaining_);
    for (std::size_t done = 0; done < total;) {
        const std::size_t step = std::min(total - done, current_.size);
        // The check above limits this cast to cursors that were built from a mutable chain or
        // mutable buffers.
        std::memcpy(const_cast<std::uint8_t*>(current_.data), source.data + done, step);
        advance(step);
        done += step;
    }
    return total;
}

void BufferChainReader::skipUsedUpPieces()
{
    if (atEnd()) {
        current_ = {};
        // Makes `position` return the null pair that `trimTo` takes as the end.
        segment_ = nullptr;
        return;
    }
    // Bytes remain, so a further piece exists.
    while (current_.size == 0) {
        if (segment_) {
            segment_ = segment_->next();
            current_ = segment_->buffer();
        } else if (constPiece_) {
            current_ = *++constPiece_;
        } else {
            current_ = *++mutablePiece_;
        }
    }
}

} // namespace tervane
