/*
 * Computes SHA-1 digests piece by piece and builds HMAC from them. `update` collects input in a
 * block buffer and compresses it whenever it is full. `finalize` sends the padding and the length
 * through `update` too, then writes the state out as the digest; after that it returns the stored
 * digest and new data is refused.
 */
#include "tvcore/core/sha1.h"

#include "tvcore/core/buffers/byte_order.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace tervane {
namespace {

constexpr std::size_t kRounds = 80;

/// The round's logical function plus its constant.
std::uint32_t mix(std::size_t round, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    switch (round / 20) {
    case 0: return ((b & c) | (~b & d)) + 0x5a827999;
    case 1: return (b ^ c ^ d) + 0x6ed9eba1;
    case 2: return ((b & c) | (b & d) | (c & d)) + 0x8f1bbcdc;
    default: return (b ^ c ^ d) + 0xca62c1d6;
    }
}

Sha1::Digest hashBehindPad(std::uint8_t padByte, ConstBuffer key, ConstBuffer message)
{
    std::array<std::uint8_t, Sha1::kBlockSize> pad;
    // A key shorter than the block counts as extended with zeros, and zero xor the pad byte is the
    // pad byte itself.
    for (std::size_t i = 0; i < pad.size(); ++i)
        pad[i] = i < key.size ? key.data[i] ^ padByte : padByte;
    Sha1 hash;
    hash.update(pad);
    hash.update(message);
    return hash.finalize();
}

} // namespace

void Sha1::update(ConstBuffer bytes)
{
    if (finalized_)
        throw std::logic_error("Can't add new data to finalized hash");
    for (std::size_t done = 0; done < bytes.size;) {
        const std::size_t waiting = messageBytes_ % kBlockSize;
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the
        // next one.
        const std::size_t step = std::min(bytes.size - done, kBlockSize - waiting);
        std::copy_n(bytes.data + done, step, block_.data() + waiting);
        done += step;
        messageBytes_ += step;
        if (waiting + step == kBlockSize)
            compressBlock();
    }
}

const Sha1::Digest& Sha1::finalize()
{
    if (finalized_)
        return digest_;

    std::uint8_t bitLength[8];
    // Must be stored before padding, since `update` adds the padding to the byte count as well.
    storeBigEndian(bitLength, messageBytes_ * 8);
    // A one bit, then as many zeros as make the length end on a block boundary.
    static constexpr std::uint8_t kPadding[kBlockSize] = {0x80};
    // A 3-byte message gets 64 - 11 = 53 bytes, and with the 8 of the length fills one block. A
    // 56-byte message gets a whole 64, so the marker bit always has room.
    update({kPadding, kBlockSize - (messageBytes_ + sizeof bitLength) % kBlockSize});
    update(bitLength);

    for (std::size_t i = 0; i < state_.size(); ++i)
        storeBigEndian(&digest_[4 * i], state_[i]);
    // Set only after the padding, which `update` would otherwise reject.
    finalized_ = true;
    return digest_;
}

void Sha1::compressBlock()
{
    std::uint32_t words[kRounds];
    for (std::size_t i = 0; i < 16; ++i)
        words[i] = loadBigEndian<std::uint32_t>(&block_[4 * i]);
    for (std::size_t i = 16; i < kRounds; ++i)
        words[i] = std::rotl(words[i - 3] ^ words[i - 8] ^ words[i - 14] ^ words[i - 16], 1);

    auto working = state_;
    for (std::size_t round = 0; round < kRounds; ++round) {
        // These are copies, so assigning to `working` below cannot disturb the values being read.
        const auto [a, b, c, d, e] = working;
        working = {std::rotl(a, 5) + mix(round, b, c, d) + e + words[round], a, std::rotl(b, 30), c, d};
    }
    for (std::size_t i = 0; i < state_.size(); ++i)
        state_[i] += working[i];
}

Sha1::Digest computeHmac(ConstBuffer message, ConstBuffer key)
{
    constexpr std::uint8_t kInnerPad = 0x36;
    constexpr std::uint8_t kOuterPad = 0x5c;
    // Longer keys are refused here, not shortened by hashing.
    if (key.size > Sha1::kBlockSize)
        throw std::logic_error("HMAC key too long");
    return hashBehindPad(kOuterPad, key, hashBehindPad(kInnerPad, key, message));
}

} // namespace tervane
