#include "tvcore/zel/byte_writer.h"

#include "tvcore/core/buffers/byte_order.h"

#include <limits>

namespace tervane::zel {

namespace {

constexpr std::size_t kSizeFieldOffset = 4;

std::uint8_t packFlags(bool flag0, bool flag1, bool flag2)
{
    return (flag0 ? kFlag0 : 0) | (flag1 ? kFlag1 : 0) | (flag2 ? kFlag2 : 0);
}

} // namespace

void ByteWriter::putCount(std::size_t count)
{
    if (count > std::numeric_limits<std::uint16_t>::max())
        countTooLarge_ = true;
    putU16(count);
}

void ByteWriter::putString(ConstBuffer bytes)
{
    putCount(bytes.size);
    out_.write(bytes);
}

std::uint8_t* ByteWriter::beginObject(ObjectType type)
{
    std::uint8_t* const start = out_.position();
    write(ObjectHeader{type, 0});
    return start;
}

std::size_t ByteWriter::endObject(std::uint8_t* start, std::size_t payloadLength)
{
    if (overflowed())
        return 0;
    const auto written = static_cast<std::size_t>(out_.position() - start);
    storeBigEndian(start + kSizeFieldOffset, static_cast<std::uint32_t>(written + payloadLength));
    return written;
}

std::size_t ByteWriter::write(const ObjectHeader& header)
{
    putU32(static_cast<std::uint32_t>(header.type));
    putU32(header.size);
    return overflowed() ? 0 : kObjectHeaderSize;
}

std::size_t ByteWriter::write(const ControlMessage& message)
{
    std::uint8_t* const start = beginObject(ObjectType::ControlMessage);
    putU16(static_cast<std::uint32_t>(message.type));
    putU16(static_cast<std::uint32_t>(message.code));
    putU16(message.requestId);
    putU16(static_cast<std::uint32_t>(message.status));
    putCount(message.params.size());
    for (const auto& [key, value] : message.params) {
        putString(key);
        putString(value);
    }
    return endObject(start);
}

std::size_t ByteWriter::write(const SectionHeader& header)
{
    std::uint8_t* const start = beginObject(ObjectType::SectionHeader);
    putU16(packFlags(header.flag0, header.flag1, header.live));
    putU16(header.cookie);
    putString(header.text);
    return endObject(start);
}

std::size_t ByteWriter::write(const SampleAck& ack)
{
    std::uint8_t* const start = beginObject(ObjectType::SampleAck);
    putU32(ack.value);
    return endObject(start);
}

std::size_t ByteWriter::write(const pim::TrackHeader& header)
{
    std::uint8_t* const start = beginObject(ObjectType::TrackHeader);
    putU16(header.track);
    putU8(static_cast<std::uint8_t>(header.mediaType));
    putU8(static_cast<std::uint8_t>(header.codec));
    putU32(header.value1);
    putU64(header.value2);
    putU32(header.value3);
    putU32(0); // reserved
    putU32(header.value4);
    putU32(header.value5);
    putCount(header.setupBlocks.size());
    for (const SetupBlock& block : header.setupBlocks)
        putString(block);
    return endObject(start);
}

std::size_t ByteWriter::write(const pim::VideoInfoHeader& header)
{
    std::uint8_t* const start = beginObject(ObjectType::VideoInfoHeader);
    putU16(header.track);
    putU16(0); // reserved
    putU32(header.width);
    putU32(header.height);
    return endObject(start);
}

std::size_t ByteWriter::write(const pim::AudioInfoHeader& header)
{
    std::uint8_t* const start = beginObject(ObjectType::AudioInfoHeader);
    putU16(header.track);
    putU8(header.value2);
    putU8(header.value3);
    putU32(header.value1);
    return endObject(start);
}

std::size_t ByteWriter::write(const SampleHeader& header, std::size_t payloadLength)
{
    std::uint8_t* const start = beginObject(ObjectType::Sample);
    putU16(header.track);
    putU8(kSampleHeaderSize);
    putU8(packFlags(header.flag0, header.flag1, header.flag2));
    putU32(header.value2);
    putU64(header.time.count());
    putU64(header.value1);
    putU32(header.value3);
    return endObject(start, payloadLength);
}

} // namespace tervane::zel
