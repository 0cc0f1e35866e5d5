#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <cstddef>
#include <cstdint>

namespace tervane {

/// Reads bits, most significant first. Running past the end sets a flag that stays set, so a parser checks once,
/// after a whole structure.
class BitReader {
public:
    BitReader() = default;
    explicit BitReader(ConstBuffer bytes) : bytes_(bytes) {}
    BitReader(const void* data, std::size_t size) : bytes_(data, size) {}

    /// Gives 0 past the end.
    unsigned readBit()
    {
        if (!ensureBits(1))
            return 0;
        const unsigned bit = bytes_.data[position_ / 8] >> (7 - position_ % 8) & 1;
        ++position_;
        return bit;
    }

    /// Does not move when fewer than `n` bits are left.
    bool skipBits(std::uint64_t n)
    {
        if (!ensureBits(n))
            return false;
        position_ += n;
        return true;
    }

    bool hasBits(std::uint64_t n) const { return n <= bitsLeft(); }

    /// Like `hasBits`, but a shortage sets the flag.
    bool ensureBits(std::uint64_t n)
    {
        if (hasBits(n))
            return true;
        overflowed_ = true;
        return false;
    }

    std::uint64_t bitsLeft() const { return totalBits() - position_; }
    std::uint64_t bitPosition() const { return position_; }
    std::uint64_t totalBits() const { return std::uint64_t{8} * bytes_.size; }
    bool overflowed() const { return overflowed_; }

private:
    ConstBuffer bytes_;
    std::uint64_t position_ = 0;
    bool overflowed_ = false;
};

} // namespace tervane
