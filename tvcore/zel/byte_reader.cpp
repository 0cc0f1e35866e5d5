#include "tvcore/zel/byte_reader.h"

#include "tvcore/core/buffers/byte_order.h"

#include <utility>

namespace tervane::zel {

ConstBuffer ByteReader::take(std::size_t count)
{
    if (overflowed_ || count > rest_.size) {
        overflowed_ = true;
        return {};
    }
    const ConstBuffer taken(rest_.data, count);
    rest_ = {rest_.data + count, rest_.size - count};
    return taken;
}

template <typename T>
T ByteReader::get()
{
    const ConstBuffer bytes = take(sizeof(T));
    return overflowed_ ? 0 : loadBigEndian<T>(bytes.data);
}

std::uint8_t ByteReader::getU8()
{
    return get<std::uint8_t>();
}

std::uint16_t ByteReader::getU16()
{
    return get<std::uint16_t>();
}

std::uint32_t ByteReader::getU32()
{
    return get<std::uint32_t>();
}

std::uint64_t ByteReader::getU64()
{
    return get<std::uint64_t>();
}

std::string ByteReader::getString()
{
    const ConstBuffer bytes = take(getU16());
    return {bytes.begin(), bytes.end()};
}

bool ByteReader::read(ObjectHeader& header)
{
    header.type = ObjectType{getU32()};
    header.size = getU32();
    return !overflowed_;
}

bool ByteReader::read(ControlMessage& message)
{
    message.type = ControlMessage::Type{getU16()};
    message.code = ControlCode{getU16()};
    message.requestId = getU16();
    message.status = ResultCode{getU16()};
    message.params.clear();
    for (std::size_t left = getU16(); left > 0 && !overflowed_; --left) {
        std::string key = getString();
        // Of two equal keys the first counts.
        message.params.emplace(std::move(key), getString());
    }
    return !overflowed_;
}

bool ByteReader::read(SectionHeader& header)
{
    const std::uint16_t flags = getU16();
    header.flag0 = flags & kFlag0;
    header.flag1 = flags & kFlag1;
    header.live = flags & kFlag2;
    header.cookie = getU16();
    header.text = getString();
    return !overflowed_;
}

bool ByteReader::read(SampleAck& ack)
{
    ack.value = getU32();
    return !overflowed_;
}

bool ByteReader::read(pim::TrackHeader& header)
{
    header.track = getU16();
    header.mediaType = MediaType{getU8()};
    header.codec = CodecType{getU8()};
    header.value1 = getU32();
    header.value2 = getU64();
    header.value3 = getU32();
    skip(4);
    header.value4 = getU32();
    header.value5 = getU32();

    const std::size_t blockCount = getU16();
    if (blockCount > pim::kMaxSetupBlocks)
        return false;
    header.setupBlocks.resize(blockCount);
    for (SetupBlock& block : header.setupBlocks) {
        const std::size_t length = getU16();
        if (length > pim::kMaxSetupBlockSize)
            return false;
        const ConstBuffer bytes = take(length);
        block = SetupBlock(bytes.begin(), bytes.end());
    }
    return !overflowed_;
}

bool ByteReader::read(pim::VideoInfoHeader& header)
{
    header.track = getU16();
    skip(2);
    header.width = getU32();
    header.height = getU32();
    return !overflowed_;
}

bool ByteReader::read(pim::AudioInfoHeader& header)
{
    header.track = getU16();
    header.value2 = getU8();
    header.value3 = getU8();
    header.value1 = getU32();
    return !overflowed_;
}

bool ByteReader::read(SampleHeader& header)
{
    header.track = getU16();
    header.headerLength = getU8();
    if (header.headerLength < kSampleHeaderSize)
        return false;
    const std::uint8_t flags = getU8();
    header.flag0 = flags & kFlag0;
    header.flag1 = flags & kFlag1;
    header.flag2 = flags & kFlag2;
    header.value2 = getU32();
    header.time = Time(getU64());
    header.value1 = getU64();
    header.value3 = getU32();
    return !overflowed_;
}

} // namespace tervane::zel
