#include "tests/fuzz/target.h"

#include <gtest/gtest.h>

namespace tervane::test::fuzz {
namespace {

// A target whose seeds are turned away at the door would be fuzzed for nothing.
TEST(FuzzTargets, UnderstandTheirSeeds)
{
    for (const Target* target : kTargets) {
        for (const std::string& seed : target->seeds())
            EXPECT_TRUE(target->run(seed)) << target->name << ": " << testing::PrintToString(seed);
    }
}

} // namespace
} // namespace tervane::test::fuzz
