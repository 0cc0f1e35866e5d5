/*
 * Checks the two delicate points of a delegate: calling an empty one, and binding a const method
 * of a base class that is not the first.
 */
#include "tvcore/core/delegate.h"

#include <gtest/gtest.h>

#include <memory>

namespace tervane {
namespace {

TEST(DelegateTest, EmptyDelegateThrows)
{
    const Delegate<int(int)> empty;
    EXPECT_FALSE(empty);
    try {
        empty(1);
        FAIL();
    } catch (const BadCallError& error) {
        EXPECT_STREQ(error.what(), "Bad functor call");
    }
}

TEST(DelegateTest, MovesArgumentsIntoAMethodOfASecondBase)
{
    struct First {
        virtual ~First() = default;
        int value = 1;
    };
    struct Second {
        virtual ~Second() = default;
        int add(std::unique_ptr<int> number) const { return value + *number; }
        int value = 40;
    };
    const struct Both : First, Second {
    } object;

    // The object's address has to be shifted to its Second part; reading First's value instead
    // would give 3. The unique_ptr argument can only be moved through.
    const Delegate<int(std::unique_ptr<int>)> add = makeDelegate<&Second::add>(&object);
    EXPECT_EQ(add(std::make_unique<int>(2)), 42);
}

} // namespace
} // namespace tervane
