/*
 * Checks the limits of five small tools for raw memory and keyed storage: what they do at the last
 * bit or byte, with empty and huge requests, and after a failure. The tests are independent and
 * build their input on the spot.
 */
#include "tvcore/core/buffers/bit_reader.h"
#include "tvcore/core/buffers/block_arena.h"
#include "tvcore/core/buffers/bounded_writer.h"
#include "tvcore/core/buffers/hex_dump.h"
#include "tvcore/core/keyed_slot_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tervane {
namespace {

using namespace std::string_literals;

TEST(BitReader, ReadsFromTheTopBitAndRemembersAnOverflow)
{
    const std::uint8_t bytes[] = {0xff, 0xa5};
    BitReader reader(bytes);
    EXPECT_TRUE(reader.skipBits(9));
    EXPECT_FALSE(reader.hasBits(8));
    EXPECT_FALSE(reader.overflowed());

    // The huge count must not wrap when added to position 9. The refused skip leaves the position
    // alone: the seven bits left of 0xa5 are 0100101, and the eighth read, past the end, gives 0.
    EXPECT_FALSE(reader.skipBits(UINT64_MAX));
    std::string bits;
    for (int i = 0; i < 8; ++i)
        bits += std::to_string(reader.readBit());
    EXPECT_EQ(bits, "01001010");
    EXPECT_EQ(reader.bitPosition(), 16u);
    EXPECT_TRUE(reader.overflowed());
}

TEST(BoundedWriter, PadsCutsAndStaysFailed)
{
    std::string buffer(9, '.');
    BoundedWriter writer(buffer);
    EXPECT_TRUE(writer.write(4, "ab"s));
    EXPECT_TRUE(writer.write(1, "cd"s));
    EXPECT_TRUE(writer.writeBigEndian<std::uint16_t>(0x3132));
    EXPECT_FALSE(writer.overflowed());

    // Four, one and two bytes are used, so three do not fit in the remaining two. Nothing is
    // written, and after that even an empty write fails.
    EXPECT_FALSE(writer.writeZeros(3));
    EXPECT_FALSE(writer.writeZeros(0));
    EXPECT_EQ(writer.size(), 7u);
    EXPECT_EQ(buffer, "ab\0\0c12.."s);
}

TEST(KeyedSlotTable, KeepsKeysInRangeAndInOrder)
{
    KeyedSlotTable<std::string> table(8);
    table.insert(8) = "last";
    table.insert(3) = "first";
    // Valid keys run from 1 to the table's limit, here 8. Outside of it insert() throws, but
    // find() just reports nothing.
    for (const int key : {0, 9, INT32_MIN}) {
        EXPECT_THROW(table.insert(key), std::invalid_argument);
        EXPECT_EQ(table.find(key), nullptr);
    }
    EXPECT_THROW(table.insert(3), std::logic_error);
    EXPECT_EQ(table.find(4), nullptr);
    EXPECT_EQ(*table.find(8), "last");
    EXPECT_EQ(table.size(), 2u);

    std::string visited;
    for (const auto& [key, value] : table)
        visited += std::to_string(key) + value;
    EXPECT_EQ(visited, "3first8last");
}

TEST(BlockArena, RequestsAreAlignedZeroedAndApart)
{
    for (const std::size_t blockSize : {0, 21}) {
        BlockArena arena(blockSize);
        for (const std::size_t size : {0, 1, 3, 8, 1, 0, 4000, 100, 5001, 0, 10, 4096, 0, 1}) {
            auto* bytes = static_cast<std::uint8_t*>(arena.allocate(size));
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 8, 0u);
            EXPECT_EQ(std::count(bytes, bytes + size, 0), static_cast<std::ptrdiff_t>(size));
            // Dirty bytes reveal an overlap with a later request, whose count of zeros would fall
            // short, and memory that is reused without being cleared after releaseAll().
            std::fill_n(bytes, size, 0xff);
        }
        // Rounding this size up for alignment must not wrap to a small number.
        EXPECT_THROW(arena.allocate(SIZE_MAX), std::bad_alloc);
        arena.releaseAll();
        EXPECT_EQ(*static_cast<char*>(arena.allocate(1)), 0);
    }
}

TEST(HexDump, PadsShortLinesAndShortensLongRanges)
{
    const auto dump = [](const std::string& bytes) { return testing::PrintToString(HexDump(bytes)); };
    const std::string a(16, 'a'), z(16, 'z');
    const std::string lineA = "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61  " + a + "\n";
    const std::string lineZ = "7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a  " + z + "\n";

    EXPECT_EQ(dump(""), "\n");
    // Each of the twelve missing bytes is padded with three spaces, so the text column stays in
    // line.
    EXPECT_EQ(dump("A\0\x7f\xe9"s), "\n41 00 7f e9 " + std::string(12 * 3, ' ') + " A...\n");
    EXPECT_EQ(dump(a + a + z), "\n" + lineA + lineA + lineZ);
    // These are 49 bytes. The last line shows the final 16, wherever they start, and the dots
    // stand for the single byte between.
    EXPECT_EQ(dump(a + a + "?" + z), "\n" + lineA + lineA + "...\n" + lineZ);
}

} // namespace
} // namespace tervane
