#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/zel/protocol_objects.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tervane::zel {

/// Decodes protocol objects from bytes that someone else owns. A read past the end gives zero or nothing and makes
/// every later read fail too, so an object is checked once, after its last field.
class ByteReader {
public:
    explicit ByteReader(ConstBuffer bytes) : rest_(bytes) {}

    std::uint8_t getU8();
    std::uint16_t getU16();
    std::uint32_t getU32();
    std::uint64_t getU64();
    /// A 16-bit length and that many bytes.
    std::string getString();
    void skip(std::size_t count) { take(count); }

    bool overflowed() const { return overflowed_; }

    [[nodiscard]] bool read(ObjectHeader& header);

    // These read the body that follows an object's head. Bytes after the last field are ignored, which leaves the
    // recorder room to extend an object.
    [[nodiscard]] bool read(ControlMessage& message);
    [[nodiscard]] bool read(SectionHeader& header);
    [[nodiscard]] bool read(SampleAck& ack);
    [[nodiscard]] bool read(pim::TrackHeader& header);
    [[nodiscard]] bool read(pim::VideoInfoHeader& header);
    [[nodiscard]] bool read(pim::AudioInfoHeader& header);
    [[nodiscard]] bool read(SampleHeader& header);

private:
    ConstBuffer take(std::size_t count);
    template <typename T>
    T get();

    ConstBuffer rest_;
    bool overflowed_ = false;
};

} // namespace tervane::zel
