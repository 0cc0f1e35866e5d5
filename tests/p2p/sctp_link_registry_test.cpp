/*
 * Checks how the registry builds addresses: the slot in the low 16 bits and a generation, starting
 * at 1, above it. Reusing a slot raises its generation, so an address kept from before finds
 * nothing. Both tests fill the registry first, which leaves add() no choice but the slot that was
 * just freed.
 */
#include "tvcore/p2p/sctp/sctp_link_registry.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

struct NullOutput final : SctpUdpOutput {
    int sendPacket(ConstBuffer, std::uint8_t) noexcept override { return 0; }
    SocketAddress remoteAddress() const override { return {}; }
};

TEST(SctpLinkRegistry, AnOldAddressNeverReachesItsSlotsNextLink)
{
    NullOutput output;
    const SctpLinkRegistry::Link link{&output, nullptr, {}};
    SctpLinkRegistry registry;
    for (SctpLinkAddress slot = 0; slot < 1024; ++slot)
        ASSERT_EQ(registry.add(link), 0x10000 + slot);
    // With all 1024 slots taken, add() reports failure as address 0.
    EXPECT_EQ(registry.add(link), 0u);
    EXPECT_FALSE(registry.find(0));
    // The low bits, 0x400, name slot 1024, one past the last.
    EXPECT_FALSE(registry.find(0x10400));

    registry.remove(0x10005);
    EXPECT_FALSE(registry.find(0x10005));
    EXPECT_EQ(registry.add(link), 0x20005u);
    EXPECT_FALSE(registry.find(0x10005));
    // Removing by the outdated address must leave the slot's new link, 0x20005, in place.
    registry.remove(0x10005);
    EXPECT_TRUE(registry.find(0x20005));
}

TEST(SctpLinkRegistry, GenerationsWrapAroundWithoutGivingAddressZero)
{
    NullOutput output;
    const SctpLinkRegistry::Link link{&output, nullptr, {}};
    SctpLinkRegistry registry;
    for (std::size_t slot = 0; slot < SctpLinkRegistry::kSlotCount; ++slot)
        registry.add(link);

    SctpLinkAddress address = 0x10000;
    // From generation 1, the first 65534 reuses lead up to 65535 and the last one back to 1.
    // Generation 0 is skipped, since in slot 0 it would make address 0, the value for failure.
    for (int i = 0; i < 65535; ++i) {
        registry.remove(address);
        address = registry.add(link);
    }
    EXPECT_EQ(address, 0x10000u);
}

} // namespace
} // namespace tervane::test
