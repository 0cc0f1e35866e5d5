/*
 * Sizes, reads and writes WebSocket frame headers, and masks payloads in place. A reader needs two
 * bytes for sizeOf, then as many as it returns for read; the mask found there runs over the
 * payload that follows.
 */
#include "tvcore/web/websocket/web_socket_frame.h"

#include "tvcore/core/buffers/byte_order.h"

#include <algorithm>

namespace tervane {

namespace {

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kOpcodeBits = 0x0F;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;

std::size_t extendedLengthSize(std::uint8_t lengthCode)
{
    return lengthCode == kLength16 ? 2 : lengthCode == kLength64 ? 8 : 0;
}

} // namespace

void WebSocketMask::apply(MutableBuffer bytes)
{
    // index_ survives between calls, so a payload may come in pieces: after 5 bytes the next one
    // takes key_[1].
    for (std::uint8_t& byte : bytes)
        byte ^= key_[index_++ % key_.size()];
}

std::size_t WebSocketFrameHeader::sizeOf(const std::uint8_t* bytes)
{
    // A second byte of 0xFE has the mask bit and code 126, which gives 2 + 2 + 4 = 8 bytes.
    return kMinSize + extendedLengthSize(bytes[1] & kLengthBits) +
           (bytes[1] & kMaskBit ? sizeof(WebSocketMask::Key) : 0);
}

WebSocketFrameHeader WebSocketFrameHeader::read(const std::uint8_t* bytes)
{
    WebSocketFrameHeader header;
    // The value may be one the enum does not list, such as 0 for a continuation frame.
    header.opcode = static_cast<Opcode>(bytes[0] & kOpcodeBits);
    const std::uint8_t lengthCode = bytes[1] & kLengthBits;
    if (lengthCode == kLength16)
        header.payloadLength = loadBigEndian<std::uint16_t>(bytes + kMinSize);
    else if (lengthCode == kLength64)
        header.payloadLength = loadBigEndian<std::uint64_t>(bytes + kMinSize);
    else
        header.payloadLength = lengthCode;

    if (bytes[1] & kMaskBit) {
        WebSocketMask::Key key;
        std::copy_n(bytes + kMinSize + extendedLengthSize(lengthCode), key.size(), key.begin());
        header.mask.emplace(key);
    }
    return header;
}

void WebSocketFrameHeader::appendTo(std::vector<std::uint8_t>& frame) const
{
    // 125 is its own code, 126 to 65535 take code 126, and larger lengths take 127.
    const std::uint8_t lengthCode = payloadLength < kLength16     ? static_cast<std::uint8_t>(payloadLength)
                                    : payloadLength <= UINT16_MAX ? kLength16
                                                                  : kLength64;
    frame.push_back(kFinBit | static_cast<std::uint8_t>(opcode));
    frame.push_back(mask ? kMaskBit | lengthCode : lengthCode);

    std::array<std::uint8_t, 8> length;
    storeBigEndian(length.data(), payloadLength);
    // Big-endian order puts the low bytes last: 300 is stored as six zeros, 0x01 and 0x2C, and
    // code 126 sends the last two.
    frame.insert(frame.end(), length.end() - extendedLengthSize(lengthCode), length.end());
    if (mask)
        frame.insert(frame.end(), mask->key().begin(), mask->key().end());
}

} // namespace tervane
