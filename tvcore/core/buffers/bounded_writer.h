#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/buffers/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tervane {

/// Builds a packet in a fixed buffer. A write that does not fit writes nothing and makes every later write fail too,
/// so the caller checks `overflowed` once, at the end.
class BoundedWriter {
public:
    explicit BoundedWriter(MutableBuffer buffer) : buffer_(buffer) {}
    BoundedWriter(void* data, std::size_t size) : buffer_(data, size) {}

    /// Writes exactly `n` bytes: the start of `source`, padded with zeros when that is shorter.
    bool write(std::size_t n, ConstBuffer source)
    {
        if (overflowed_ || n > remaining()) {
            overflowed_ = true;
            return false;
        }
        const std::size_t copied = n < source.size ? n : source.size;
        if (copied > 0)
            std::memcpy(position(), source.data, copied);
        if (n > copied)
            std::memset(position() + copied, 0, n - copied);
        size_ += n;
        return true;
    }

    bool write(ConstBuffer source) { return write(source.size, source); }
    bool writeZeros(std::size_t n) { return write(n, {}); }

    /// Name the width at the call: `writeBigEndian<std::uint16_t>(port)`.
    template <std::integral T>
    bool writeBigEndian(std::type_identity_t<T> value)
    {
        std::uint8_t bytes[sizeof(T)];
        storeBigEndian(bytes, value);
        return write(bytes);
    }

    /// Where the next byte goes.
    std::uint8_t* position() const { return buffer_.data + size_; }
    MutableBuffer written() const { return {buffer_.data, size_}; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return buffer_.size - size_; }
    bool overflowed() const { return overflowed_; }

private:
    MutableBuffer buffer_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

} // namespace tervane
