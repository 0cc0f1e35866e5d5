#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tervane {

/// The key of a masked frame, and how far into the payload it has been applied.
class WebSocketMask {
public:
    using Key = std::array<std::uint8_t, 4>;

    explicit WebSocketMask(Key key) : key_(key) {}

    const Key& key() const { return key_; }
    /// Masks or unmasks the next bytes of the payload in place.
    void apply(MutableBuffer bytes);

private:
    Key key_;
    std::size_t index_ = 0;
};

/// The header of a frame (RFC 6455, section 5.2). Messages are read as one byte stream and never sent in fragments, so
/// the FIN bit is ignored when read and always set when written.
struct WebSocketFrameHeader {
    enum class Opcode : std::uint8_t { Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    static constexpr std::size_t kMinSize = 2;
    static constexpr std::size_t kMaxSize = 14;
    static constexpr std::size_t kMaxControlPayload = 125;

    /// The size of the header that starts with these kMinSize bytes.
    static std::size_t sizeOf(const std::uint8_t* bytes);
    /// The whole header has to be there.
    static WebSocketFrameHeader read(const std::uint8_t* bytes);
    void appendTo(std::vector<std::uint8_t>& frame) const;

    bool isControl() const { return opcode >= Opcode::Close; }

    Opcode opcode = Opcode::Binary;
    std::uint64_t payloadLength = 0;
    std::optional<WebSocketMask> mask;
};

} // namespace tervane
