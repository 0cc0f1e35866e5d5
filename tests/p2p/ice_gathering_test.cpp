#include "tests/p2p/ice_fixture.h"
#include "tvcore/net/socket_api.h"
#include "tvcore/p2p/ice/session_description.h"

namespace tervane::test {
namespace {

class IceGathering : public IceFixture {
protected:
    void useTwoInterfaces() { *interfaces = FixedNetworkInfo({"10.0.0.1", "10.0.1.1"}); }

    std::string candidateLines() const
    {
        const std::string text = ice::writeSessionDescription(session->localCandidates(), "", "", {});
        return text.substr(0, text.find("userfrag"));
    }

    /// Without a fingerprint, as servers answer.
    void mapTo(const Sent& request, const SocketAddress& mapped)
    {
        stun::Message response(stun::MessageClass::SuccessResponse, stun::Method::Binding,
                               request.message.getTransactionId());
        response.addXorMappedAddress(mapped);
        reply(request, bytesOf(response));
    }
};

TEST_F(IceGathering, FindsAHostCandidatePerUsableInterfaceAndTheTranslatedAddresses)
{
    useTwoInterfaces();
    interfaces->entries.push_back({"lo", ipv4("127.0.0.1", 0), 8, true, true});
    interfaces->entries.push_back({"down", ipv4("10.0.2.1", 0), 24, false, false});
    interfaces->entries.push_back({"six", SocketAddress(kFamilyIpv6, "2001:db8::1", 0), 64, true, false});
    start("203.0.113.5");
    EXPECT_THROW(session->start(), std::logic_error);
    EXPECT_THROW(session->startChecks(), std::logic_error);

    const Sent first = next();
    const Sent second = next();
    EXPECT_EQ(first.to, ipv4("203.0.113.5", 3478));
    EXPECT_EQ(first.message.firstAttribute()->text(), "Tervane ICE Agent");
    EXPECT_EQ(first.bytes.size(), 44u);
    mapTo(first, first.from);
    EXPECT_TRUE(states.empty());
    mapTo(second, ipv4("198.51.100.7", 61000));

    EXPECT_EQ(states, States{State::Gathered});
    EXPECT_EQ(candidateLines(),
              "candidate=UDP_0_10.0.0.1:50000_203.0.113.5:3478 1 UDP 2130706177 10.0.0.1 50000 typ host\n"
              "candidate=UDP_0_10.0.1.1:50001_203.0.113.5:3478 1 UDP 2130705921 10.0.1.1 50001 typ host\n"
              "candidate=UDP_1_10.0.1.1:50001_203.0.113.5:3478 1 UDP 1694498305 198.51.100.7 61000 typ srflx\n");
    EXPECT_EQ(session->localUfrag().size(), 8u);
    EXPECT_EQ(session->localPassword().size(), 24u);
}

TEST_F(IceGathering, ASocketHasRoomForTheWholeWindowOfAStream)
{
    start("203.0.113.5");
    const auto socket = network->find(next().from);
    int size = 0;
    socket->getSockOpt(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    EXPECT_GE(size, 786432);
}

TEST_F(IceGathering, ASilentServerCostsLittleMoreThanASecondAndAHalf)
{
    start("203.0.113.5:19302");
    reactor->advance(ms(1560));
    EXPECT_TRUE(states.empty());
    reactor->advance(ms(40));
    EXPECT_EQ(states, States{State::Gathered});
    EXPECT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent.at(0).to.port(), 19302);
    EXPECT_EQ(session->localCandidates().size(), 1u);
}

TEST_F(IceGathering, OneTranslatedAddressCutsTheWaitForTheOthersShort)
{
    useTwoInterfaces();
    start("203.0.113.5");
    session->setServerReflexiveWait(ms(100));
    mapTo(next(), ipv4("198.51.100.7", 61000));
    reactor->advance(ms(99));
    EXPECT_TRUE(states.empty());
    reactor->advance(ms(1));
    EXPECT_EQ(states, States{State::Gathered});

    sent.clear();
    reactor->advance(Duration::seconds(10));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(states.size(), 1u);
}

TEST_F(IceGathering, AnUnresolvedServerLeavesCandidateLinesThatCanBeRead)
{
    start("unknown.test");
    EXPECT_EQ(states, States{State::Gathered});
    EXPECT_EQ(candidateLines(),
              "candidate=UDP_0_10.0.0.1:50000_(invalid_address) 1 UDP 2130706177 10.0.0.1 50000 typ host\n");
}

TEST_F(IceGathering, EndsWithoutCandidatesWhenNoSocketWorksAndTheChecksThenFailOnce)
{
    useTwoInterfaces();
    network->onCreate = [first = true](ScriptedSocket& socket) mutable {
        (std::exchange(first, false) ? socket.failBind : socket.failOptions) = true;
    };
    start("203.0.113.5");
    EXPECT_TRUE(session->localCandidates().empty());

    session->startChecks();
    EXPECT_EQ(states, States{State::Gathered});
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(states, (States{State::Gathered, State::Failed}));
}

TEST_F(IceGathering, ASessionReleasedHalfWayFallsSilentAndLeavesItsBufferToTheSocket)
{
    start("203.0.113.5");
    const Sent request = next();
    const auto socket = network->find(request.from);
    session.reset();
    EXPECT_FALSE(socket->isReceivePending());
    EXPECT_EQ(socket->heldReferences.size(), 1u);

    mapTo(request, ipv4("198.51.100.7", 61000));
    reactor->advance(Duration::seconds(10));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(states.empty());
}

} // namespace
} // namespace tervane::test
