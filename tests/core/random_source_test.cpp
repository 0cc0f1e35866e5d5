/*
 * Checks the repeatable generator against known output and the secure one by how much its results
 * vary. The secure test is statistical, so its limits lie well below what 64 samples normally
 * give.
 */
#include "tvcore/core/random_source.h"

#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <set>

namespace tervane {
namespace {

TEST(PseudoRandomSource, IsSeededByTheLowClockBitsAndFillsLowestByteFirst)
{
    // With its customary seed 5489 the generator begins d091bb5c, 22ae9ef6, e7e1faee.
    const test::ManualClock clock(Time(0x7'0000'0000 + 5489));
    PseudoRandomSource source(clock);
    std::string bytes(6, '\0');
    // An empty fill uses up no word.
    source.fill({});
    // Six bytes take two words. The two unused bytes of the second are discarded, so next()
    // returns the third word.
    source.fill(bytes);
    EXPECT_EQ(bytes, "\x5c\xbb\x91\xd0\xf6\x9e");
    EXPECT_EQ(source.next(), 0xe7e1faeeu);
}

TEST(SecureRandomSource, EveryByteVariesBetweenNewSources)
{
    std::set<std::uint32_t> words;
    // Seven bytes cover a whole 32-bit word and a partial one.
    std::set<char> seen[7];
    for (int i = 0; i < 64; ++i) {
        SecureRandomSource source;
        words.insert(source.next());
        std::string bytes(std::size(seen), '\0');
        source.fill(bytes);
        for (std::size_t at = 0; at < bytes.size(); ++at)
            seen[at].insert(bytes[at]);
    }
    EXPECT_GT(words.size(), 60u);
    for (const std::set<char>& values : seen)
        EXPECT_GT(values.size(), 16u);
}

} // namespace
} // namespace tervane
