/*
 * Checks how candidate pairs are ranked, limited, woken and pruned. The tests build candidates by
 * hand with chosen priorities and foundations, pass them to a check list, and compare its sorted
 * pairs with makeCandidatePair() or with a value worked out here.
 */
#include "tests/p2p/helpers.h"
#include "tvcore/p2p/ice/check_list.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

using namespace ice;

CandidatePtr host(const SocketAddress& address, std::uint32_t priority, const std::string& foundation = "f")
{
    const auto candidate = std::make_shared<Candidate>(CandidateType::Host, address);
    candidate->priority = priority;
    candidate->foundation = foundation;
    return candidate;
}

TEST(CheckList, BothEndsRankAPairAlike)
{
    const auto controlling = host(ipv4("10.0.0.1", 1), 7);
    const auto controlled = host(ipv4("10.0.0.2", 1), 5);
    // The smaller priority fills the upper half, twice the larger is added, and 1 more if the
    // controlling side has the larger: 5 * 2^32 + 14 + 1. The last check swaps the roles and so
    // loses the 1.
    const std::uint64_t expected = (std::uint64_t{5} << 32) + 2 * 7 + 1;
    EXPECT_EQ(makeCandidatePair(controlling, controlled, true)->priority, expected);
    EXPECT_EQ(makeCandidatePair(controlled, controlling, false)->priority, expected);
    EXPECT_EQ(makeCandidatePair(controlled, controlling, true)->priority, expected - 1);
}

TEST(CheckList, KeepsTheBestTwentyAndWakesOnePairOfEachFoundation)
{
    CandidateList remote;
    for (std::uint16_t port = 1; port <= 25; ++port)
        remote.push_back(host(ipv4("10.0.0.2", port), port, port % 2 ? "odd" : "even"));
    CheckList list({host(ipv4("10.0.0.1", 1), 100)}, remote, true);

    ASSERT_EQ(list.pairs().size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        // Priorities equal ports, so ports 25 to 6 survive. Port 25 is the best "odd" pair and 24
        // the best "even" one, so those two wait.
        EXPECT_EQ(list.pairs()[i]->remote->address.port(), 25 - i);
        EXPECT_EQ(list.pairs()[i]->state, i < 2 ? PairState::Waiting : PairState::Frozen);
    }

    const auto equal = std::make_shared<CandidatePair>(*list.pairs()[3]);
    list.insertPair(equal);
    // A pair of equal priority goes behind the one already there.
    EXPECT_EQ(list.pairs()[4], equal);
}

TEST(CheckList, PrunesReflexiveCandidatesAndOtherFamilies)
{
    const auto base = host(ipv4("10.0.0.1", 1), 100);
    const auto reflexive = std::make_shared<Candidate>(CandidateType::ServerReflexive, ipv4("198.51.100.7", 1), base);
    const auto orphan = std::make_shared<Candidate>(CandidateType::ServerReflexive, ipv4("198.51.100.7", 2));
    const CandidateList remote{host(ipv4("10.0.0.2", 1), 100), host(SocketAddress(kFamilyIpv6, "2001:db8::1", 1), 200)};

    const CheckList list({reflexive, orphan, base}, remote, true);
    // The reflexive candidate is replaced by its base and then duplicates it, the orphan has no
    // base, and the IPv6 remote fits no IPv4 candidate. One pair of six remains.
    ASSERT_EQ(list.pairs().size(), 1u);
    EXPECT_EQ(list.pairs()[0]->priority, makeCandidatePair(base, remote[0], true)->priority);
    EXPECT_EQ(CheckList({reflexive}, remote, true).pairs().at(0)->local, base);
}

} // namespace
} // namespace tervane::test
