/*
 * Pins the wire layout of the objects, with hex text as the reference. expectLayout writes an
 * object and compares the bytes, then reads them back and compares the object, and repeats both
 * with every shorter length. The remaining tests cover duplicate keys and the largest sizes that
 * are accepted.
 */
#include "tests/zel/wire.h"
#include "tvcore/zel/byte_reader.h"
#include "tvcore/zel/byte_writer.h"

#include <gtest/gtest.h>

#include <optional>

namespace tervane::test {
namespace {

template <typename Object>
std::optional<Object> decode(std::string_view bytes)
{
    // A copy of the exact size, so that a sanitizer sees a read past the end.
    const std::vector<char> copy(bytes.begin(), bytes.end());
    // Reading the object header first leaves the reader at the body. The announced type is not
    // compared with Object, so the caller must choose the matching one.
    zel::ByteReader reader(copy);
    zel::ObjectHeader header;
    Object object;
    return reader.read(header) && reader.read(object) ? std::optional(object) : std::nullopt;
}

/// The object has exactly these bytes, and neither reading nor writing succeeds with fewer.
template <typename Object, typename... Extra>
void expectLayout(std::string_view hex, const Object& object, Extra... extra)
{
    SCOPED_TRACE(hex);
    const std::string bytes = fromHex(hex);
    // The filler makes a byte that the writer skips show up in the comparison.
    std::string buffer(bytes.size(), '?');
    EXPECT_EQ(zel::ByteWriter(buffer).write(object, extra...), bytes.size());
    EXPECT_EQ(buffer, bytes);
    EXPECT_TRUE(decode<Object>(bytes) == object);
    // Bytes of a following object must not disturb the reading.
    EXPECT_TRUE(decode<Object>(bytes + "more") == object);

    for (std::size_t size = 0; size < bytes.size(); ++size) {
        std::vector<char> tooSmall(size);
        // A write that does not fit must report 0, not the part that did fit.
        EXPECT_EQ(zel::ByteWriter(tooSmall).write(object, extra...), 0u) << size;
        EXPECT_FALSE(decode<Object>(bytes.substr(0, size))) << size;
    }
}

TEST(WireFormat, EveryKindHasItsLayoutAndFailsWhenCut)
{
    expectLayout("6374726C 00000012 0000 0005 0000 0000 0000",
                 zel::ControlMessage{.code = zel::ControlCode::KeepAlive});
    // The keys are given out of order but must be written as a, ab, E9, with E9 compared as an
    // unsigned byte.
    expectLayout("6374726C 00000022 0001 0004 0102 0007 0003 0001 61 0000 0002 6162 0000 0001 E9 0000",
                 zel::ControlMessage{zel::ControlCode::SwitchStream,
                                     zel::ControlMessage::Type::Response,
                                     0x0102,
                                     zel::ResultCode::MaxStreams,
                                     {{"\xE9", ""}, {"ab", ""}, {"a", ""}}});
    expectLayout("73736563 00000010 0005 FFFE 0002 6869", zel::SectionHeader{true, false, true, 0xFFFE, "hi"});
    expectLayout("7361636B 0000000C 80000001", zel::SampleAck{0x80000001});
    expectLayout("76696E66 00000014 0002 0000 00000780 00000438", pim::VideoInfoHeader{2, 1920, 1080});
    expectLayout("61696E66 00000010 0003 01 10 00001F40", pim::AudioInfoHeader{3, 8000, 1, 16});
    // The size 0x40C is 1036: 36 bytes of header and the 1000 payload bytes passed as the extra
    // argument. The payload itself is absent, and the header must still decode.
    expectLayout("736D706C 0000040C 0001 24 06 0A0B0C0D 0102030405060708 F1F2F3F4F5F6F7F8 00000009",
                 zel::SampleHeader{1, Time(0x0102030405060708), 0xF1F2F3F4F5F6F7F8, 0x0A0B0C0D, false, true, true, 9},
                 std::size_t{1000});

    pim::TrackHeader track;
    static_cast<TrackInfo&>(track) = {MediaType::Audio, CodecType::OnvifMeta, 90000, 2, 3, 4, 5, {{0xAA, 0xBB}, {}}};
    track.track = 7;
    expectLayout("7472616B 00000030 0007 02 C8 00015F90 0000000000000002 00000003 00000000 00000004 00000005"
                 "0002 0002 AABB 0000",
                 track);
}

TEST(WireFormat, FirstOfTwoEqualKeysCounts)
{
    // Both entries have the key "k" (6B), with the values "1" and "2".
    const auto message =
        decode<zel::ControlMessage>(fromHex("6374726C 0000001E 0000 0001 0000 0000 0002 00016B 000131 00016B 000132"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->params, (Params{{"k", "1"}}));
}

TEST(WireFormat, LimitsAreEnforced)
{
    const auto accepts = [](std::size_t blocks, std::size_t blockSize) {
        pim::TrackHeader track;
        track.setupBlocks.assign(blocks, SetupBlock(blockSize));
        std::string bytes(10'000, '\0');
        // If the writer refuses the track, it returns 0 and leaves no bytes to decode, so a
        // refusal on either side counts as not accepted. The largest accepted track needs 8266
        // bytes and fits the buffer.
        bytes.resize(zel::ByteWriter(bytes).write(track));
        return decode<pim::TrackHeader>(bytes).has_value();
    };
    EXPECT_TRUE(accepts(16, 512));
    EXPECT_FALSE(accepts(17, 1));
    EXPECT_FALSE(accepts(1, 513));
    // One less than the 36 bytes of the sample header.
    EXPECT_FALSE(decode<zel::SampleHeader>(sample(1, 0, "", 35)));

    std::string room(70'000, '\0');
    // 65'535 is the most that the two-byte length can hold; with 14 bytes before the text that
    // makes 65'549. The buffer has room for one more, so the next failure comes from the length
    // field.
    EXPECT_EQ(zel::ByteWriter(room).write(zel::SectionHeader{.text = std::string(65'535, 'x')}), 65'549u);
    EXPECT_EQ(zel::ByteWriter(room).write(zel::SectionHeader{.text = std::string(65'536, 'x')}), 0u);
}

} // namespace
} // namespace tervane::test
