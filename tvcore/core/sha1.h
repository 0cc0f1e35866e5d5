#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tervane {

/// SHA-1 (FIPS 180), which the WebSocket handshake and STUN prescribe. It is not collision resistant.
class Sha1 {
public:
    static constexpr std::size_t kDigestSize = 20;
    static constexpr std::size_t kBlockSize = 64;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    /// Throws `std::logic_error` after `finalize`.
    void update(ConstBuffer bytes);
    /// Ends the message. Further calls give the same digest.
    const Digest& finalize();

    /// The range is empty until `finalize`.
    const std::uint8_t* digestBegin() const { return digest_.data(); }
    const std::uint8_t* digestEnd() const { return digest_.data() + digestSize(); }
    std::size_t digestSize() const { return finalized_ ? kDigestSize : 0; }

private:
    void compressBlock();

    std::array<std::uint32_t, 5> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::uint64_t messageBytes_ = 0;
    std::array<std::uint8_t, kBlockSize> block_{};
    Digest digest_{};
    bool finalized_ = false;
};

/// HMAC-SHA1 (RFC 2104). Throws `std::logic_error` for a key of more than 64 bytes.
Sha1::Digest computeHmac(ConstBuffer message, ConstBuffer key);

} // namespace tervane
