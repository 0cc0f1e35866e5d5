#pragma once

#include "tvcore/core/buffers/bounded_writer.h"
#include "tvcore/zel/protocol_objects.h"

#include <cstddef>
#include <cstdint>

namespace tervane::zel {

/// Encodes protocol objects into a buffer that someone else owns. Once something has not fitted, every later write
/// fails too and the buffer's bytes mean nothing.
class ByteWriter {
public:
    explicit ByteWriter(MutableBuffer buffer) : out_(buffer) {}

    // Each takes the low bits of the value.
    void putU8(std::uint64_t value) { out_.writeBigEndian<std::uint8_t>(static_cast<std::uint8_t>(value)); }
    void putU16(std::uint64_t value) { out_.writeBigEndian<std::uint16_t>(static_cast<std::uint16_t>(value)); }
    void putU32(std::uint64_t value) { out_.writeBigEndian<std::uint32_t>(static_cast<std::uint32_t>(value)); }
    void putU64(std::uint64_t value) { out_.writeBigEndian<std::uint64_t>(value); }
    /// A 16-bit length and the bytes. A longer string fails.
    void putString(ConstBuffer bytes);

    bool overflowed() const { return out_.overflowed() || countTooLarge_; }

    // Each writes one object with its head, and returns the number of bytes written, or 0 on failure.
    std::size_t write(const ObjectHeader& header);
    std::size_t write(const ControlMessage& message);
    std::size_t write(const SectionHeader& header);
    std::size_t write(const SampleAck& ack);
    std::size_t write(const pim::TrackHeader& header);
    std::size_t write(const pim::VideoInfoHeader& header);
    std::size_t write(const pim::AudioInfoHeader& header);
    /// Counts the payload in the object's size, but leaves sending it to the caller.
    std::size_t write(const SampleHeader& header, std::size_t payloadLength);

private:
    void putCount(std::size_t count);
    std::uint8_t* beginObject(ObjectType type);
    std::size_t endObject(std::uint8_t* start, std::size_t payloadLength = 0);

    BoundedWriter out_;
    bool countTooLarge_ = false;
};

} // namespace tervane::zel
