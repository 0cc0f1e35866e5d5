#include "tests/p2p/ice_fixture.h"
#include "tvcore/p2p/data_obfuscator.h"

#include <algorithm>
#include <cerrno>

namespace tervane::test {
namespace {

using stun::AttributeType;
using stun::MessageClass;

const SocketAddress kLocal = ipv4("10.0.0.1", 50000);
const SocketAddress kPeer = ipv4("10.0.0.2", 7000);
const SocketAddress kOtherPeer = ipv4("10.0.0.3", 7000);
constexpr const char* kPeerPassword = "peer password";

class IceChecks : public IceFixture {
protected:
    void gather(bool controlling = true)
    {
        start("none", controlling);
        states.clear();
        session->setDataHandler(makeDelegate<&IceChecks::onData>(this));
    }

    /// The first address has the highest priority.
    void startChecks(const std::vector<SocketAddress>& addresses = {kPeer}, const std::string& password = kPeerPassword)
    {
        ice::CandidateList candidates;
        for (const SocketAddress& address : addresses) {
            candidates.push_back(std::make_shared<ice::Candidate>(ice::CandidateType::Host, address));
            candidates.back()->priority = 1000 - static_cast<std::uint32_t>(candidates.size());
            candidates.back()->foundation = address.toString();
        }
        session->setRemoteCandidates(candidates);
        session->setRemoteCredentials("peer", password);
        session->startChecks();
    }

    void succeed(const Sent& check) { reply(check, successTo(check.message, check.from, kPeerPassword)); }

    static bool nominates(const Sent& check) { return check.message.hasAttribute(AttributeType::UseCandidate); }

    Sent reachFinalCheck()
    {
        gather();
        startChecks();
        succeed(next());
        return next();
    }

    /// Gives the session's answer.
    stun::Message ask(const SocketAddress& from, const std::string& request)
    {
        feed(from, kLocal, request);
        const Sent answer = sent.at(sent.size() - 1);
        sent.pop_back();
        EXPECT_EQ(answer.to, from);
        EXPECT_TRUE(stun::Message::isStunPacket(answer.bytes, true));
        EXPECT_TRUE(answer.message.checkIntegrity(session->localPassword()));
        return answer.message;
    }

    /// Its PRIORITY is too short to be read.
    static std::string makeCheck(const std::string& userName, const std::string& key, bool nominate = false,
                                 stun::Method method = stun::Method::Binding)
    {
        stun::Message request(MessageClass::Request, method, stun::TransactionId());
        request.addAttribute(AttributeType::Priority);
        if (nominate)
            request.addAttribute(AttributeType::UseCandidate);
        if (!userName.empty())
            request.addAttribute(AttributeType::Username, userName);
        return seal(request, key);
    }

    void peerChecks(const SocketAddress& from, bool nominate = false)
    {
        const auto answer = ask(from, makeCheck(session->localUfrag() + ":peer", session->localPassword(), nominate));
        EXPECT_EQ(answer.getClass(), MessageClass::SuccessResponse);
        EXPECT_EQ(answer.getMappedAddress(), from);
    }

    void onData(ConstBuffer bytes)
    {
        received.emplace_back(bytes.begin(), bytes.end());
        if (afterData)
            afterData();
    }

    std::vector<std::string> received;
    std::function<void()> afterData;
};

TEST_F(IceChecks, ChecksThenNominatesThenCarriesData)
{
    gather();
    startChecks();
    session->send(std::string_view("too early"));
    const Sent check = next();
    EXPECT_FALSE(nominates(check));
    succeed(check);

    const Sent final = next();
    std::vector<AttributeType> types;
    for (auto attribute = final.message.firstAttribute(); attribute;
         attribute = final.message.nextAttribute(*attribute))
        types.push_back(attribute->type);
    EXPECT_EQ(types,
              (std::vector{AttributeType::Priority, AttributeType::IceControlling, AttributeType::UseCandidate,
                           AttributeType::Username, AttributeType::MessageIntegrity, AttributeType::Fingerprint}));
    EXPECT_EQ(final.message.firstAttribute()->text(), "\x6E\xFF\xFF\x01");
    EXPECT_TRUE(final.message.checkUsernameAndIntegrity("peer:" + session->localUfrag(), kPeerPassword));
    EXPECT_TRUE(states.empty());

    succeed(final);
    EXPECT_EQ(states, States{State::Connected});
    EXPECT_EQ(session->localAddress(), kLocal);
    EXPECT_EQ(session->remoteAddress(), kPeer);

    session->send(std::string_view("out"));
    EXPECT_EQ(next().bytes, "out");
    // Without a fingerprint, even this is data.
    const std::string lookalike = bytesOf(stun::Message(MessageClass::Request, stun::Method::Binding, {}));
    feed(kOtherPeer, kLocal, "stranger");
    feed(kPeer, kLocal, lookalike);
    EXPECT_EQ(received, std::vector{lookalike});
}

TEST_F(IceChecks, TheBestPairThatAnswersWithinTheDelayIsNominated)
{
    gather();
    startChecks({ipv4("10.0.0.9", 1), kPeer, kOtherPeer});
    next();
    const Sent better = next();
    succeed(next());
    reactor->advance(ms(150));
    // Behind a NAT, so that the valid pair is not the checked one.
    reply(better, successTo(better.message, ipv4("198.51.100.7", 61000), kPeerPassword));
    reactor->advance(ms(49));
    EXPECT_TRUE(std::ranges::none_of(sent, nominates));

    reactor->advance(ms(41));
    const auto final = std::ranges::find_if(sent, nominates);
    ASSERT_NE(final, sent.end());
    EXPECT_EQ(final->from, kLocal);
    EXPECT_EQ(final->to, kPeer);
}

TEST_F(IceChecks, ACheckThatProvesNothingFailsTheSession)
{
    const std::function<void(const Sent&)> answers[] = {
        [](const Sent&) {},
        [&](const Sent& check) { reply(check, errorTo(check.message, kPeerPassword)); },
        [&](const Sent& check) { reply(check, successTo(check.message, check.from, "forged")); },
        [&](const Sent& check) { feed(kOtherPeer, check.from, successTo(check.message, check.from, kPeerPassword)); },
    };
    for (const auto& answer : answers) {
        sent.clear();
        gather();
        startChecks();
        answer(next());
        reactor->advance(Duration::seconds(9));
        EXPECT_EQ(states, States{State::Failed});
        EXPECT_TRUE(std::ranges::none_of(sent, nominates));
    }
}

TEST_F(IceChecks, TheCheckTimeoutEndsTheChecksEarly)
{
    gather();
    session->setCheckTimeout(ms(500));
    startChecks();
    reactor->advance(ms(500));
    EXPECT_EQ(states, States{State::Failed});
    sent.clear();
    reactor->advance(Duration::seconds(10));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(states.size(), 1u);
}

TEST_F(IceChecks, ARefusedOrUnansweredFinalCheckFailsTheSession)
{
    const Sent final = reachFinalCheck();
    reply(final, errorTo(final.message, kPeerPassword));
    EXPECT_EQ(states, States{State::Failed});

    reachFinalCheck();
    reactor->advance(Duration::seconds(8));
    EXPECT_EQ(states, States{State::Failed});
    sent.clear();
    session->send(std::string_view("data"));
    reactor->advance(Duration::seconds(30));
    EXPECT_TRUE(sent.empty());
}

TEST_F(IceChecks, NeitherThePeersChecksNorLateAnswersDisturbTheFinalCheck)
{
    const Sent final = reachFinalCheck();
    peerChecks(kPeer, true);
    peerChecks(kOtherPeer);
    const Sent triggered = next();
    EXPECT_EQ(triggered.to, kOtherPeer);
    // This completes the check list a second time.
    succeed(triggered);
    reactor->advance(ms(400));
    EXPECT_TRUE(states.empty());
    ASSERT_FALSE(sent.empty());
    for (const Sent& datagram : sent)
        EXPECT_EQ(datagram.bytes, final.bytes);

    succeed(final);
    reactor->advance(Duration::seconds(5));
    EXPECT_EQ(states, States{State::Connected});
    EXPECT_EQ(session->remoteAddress(), kPeer);
}

TEST_F(IceChecks, ChecksThatBeatTheDescriptionAreAnsweredAndReplayedFirst)
{
    gather();
    peerChecks(kOtherPeer);
    EXPECT_EQ(ask(kPeer, makeCheck(session->localUfrag() + "x:peer", session->localPassword())).getErrorCode(), 401u);
    EXPECT_EQ(ask(kPeer, makeCheck(session->localUfrag() + ":peer", "guess")).getErrorCode(), 401u);

    startChecks();
    EXPECT_EQ(next().to, kOtherPeer);
    EXPECT_EQ(next().to, kPeer);
}

TEST_F(IceChecks, BadRequestsGetSignedErrorsAndCauseNoCheck)
{
    gather();
    startChecks();
    next();
    const std::string userName = session->localUfrag() + ":peer";
    const std::string password = session->localPassword();
    const std::pair<std::string, unsigned> cases[] = {
        {makeCheck(userName, "guess"), 401},
        {makeCheck(userName + "2", password), 401},
        {makeCheck("", password), 400},
        {makeCheck(userName, ""), 400},
        {makeCheck(userName, password, false, stun::Method{3}), 400},
    };
    for (const auto& [request, code] : cases)
        EXPECT_EQ(ask(kOtherPeer, request).getErrorCode(), code);

    feed(kOtherPeer, kLocal, seal(stun::Message(MessageClass::Indication, stun::Method::Binding, {}), ""));
    reactor->advance(ms(80));
    EXPECT_TRUE(sent.empty());
}

TEST_F(IceChecks, ThePeersCheckRestartsOursOnlyOnce)
{
    gather();
    startChecks();
    const Sent first = next();
    peerChecks(kPeer);
    peerChecks(kPeer);
    const Sent restarted = next();
    EXPECT_NE(restarted.message.getTransactionId(), first.message.getTransactionId());

    peerChecks(kPeer);
    reactor->advance(ms(400));
    ASSERT_FALSE(sent.empty());
    for (const Sent& datagram : sent)
        EXPECT_EQ(datagram.bytes, restarted.bytes);
}

TEST_F(IceChecks, ChecksFromEndlessAddressesAreAnsweredButNotAllRecorded)
{
    gather();
    for (std::uint16_t port = 1; port <= 150; ++port)
        peerChecks(ipv4("10.0.0.4", port));
    startChecks();
    for (std::uint16_t port = 1; port <= 150; ++port)
        peerChecks(ipv4("10.0.0.5", port));
    EXPECT_EQ(log.count("created candidate"), 99u);
    EXPECT_EQ(log.count("Adding new pair"), 99u);
}

TEST_F(IceChecks, TheControlledEndWaitsForTheNomination)
{
    gather(false);
    startChecks();
    const Sent check = next();
    EXPECT_TRUE(check.message.hasAttribute(AttributeType::IceControlled));
    succeed(check);
    peerChecks(kPeer);
    reactor->advance(Duration::seconds(1));
    EXPECT_TRUE(states.empty());

    peerChecks(kPeer, true);
    peerChecks(kPeer, true);
    reactor->advance(Duration::seconds(30));
    EXPECT_EQ(states, States{State::Connected});
    EXPECT_TRUE(sent.empty());
}

TEST_F(IceChecks, AnEarlyNominationCountsOnceOurOwnCheckSucceeds)
{
    gather(false);
    peerChecks(kOtherPeer, true);
    startChecks();
    const Sent check = next();
    EXPECT_TRUE(states.empty());
    succeed(check);
    EXPECT_EQ(states, States{State::Connected});
    EXPECT_EQ(session->remoteAddress(), kOtherPeer);
}

TEST_F(IceChecks, ALinkThatFallsSilentIsProbedAndThenGivenUp)
{
    succeed(reachFinalCheck());
    for (int i = 0; i < 3; ++i) {
        reactor->advance(Duration::seconds(9));
        feed(kPeer, kLocal, "data");
    }
    reactor->advance(Duration::seconds(9));
    feed(kOtherPeer, kLocal, "a stranger's data is no sign of life");
    EXPECT_TRUE(sent.empty());

    reactor->advance(Duration::seconds(1));
    ASSERT_EQ(sent.size(), 1u);
    const Sent probe = next();
    EXPECT_EQ(probe.message.firstAttribute()->type, AttributeType::Fingerprint);
    reply(probe, errorTo(probe.message, kPeerPassword));

    reactor->advance(Duration::seconds(17));
    EXPECT_EQ(states, States{State::Connected});
    reactor->advance(Duration::seconds(30));
    EXPECT_EQ(states, (States{State::Connected, State::Failed}));
    EXPECT_EQ(sent.size(), 7u);
}

TEST_F(IceChecks, TheSocketKeepsReceivingAfterMishaps)
{
    succeed(reachFinalCheck());
    network->find(kLocal)->feedDatagramError(kErrorConnectionReset);
    feed(kPeer, kLocal, "");
    afterData = [] { throw std::runtime_error("handler"); };
    EXPECT_THROW(feed(kPeer, kLocal, "one"), std::runtime_error);
    afterData = nullptr;
    feed(kPeer, kLocal, "two");
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));

    network->find(kLocal)->feedDatagramError(EBADF);
    feed(kPeer, kLocal, "three");
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(IceChecks, CallbacksMayReleaseTheSessionAndItsManager)
{
    const auto releaseAll = [this] {
        session.reset();
        stack.reset();
    };

    gather(false);
    startChecks();
    succeed(next());
    session->setStateCallback(releaseAll);
    feed(kPeer, kLocal, makeCheck(session->localUfrag() + ":peer", session->localPassword(), true));
    EXPECT_FALSE(session);

    sent.clear();
    succeed(reachFinalCheck());
    afterData = releaseAll;
    feed(kPeer, session->localAddress(), "data");
    EXPECT_FALSE(session);

    succeed(reachFinalCheck());
    session->setStateCallback(releaseAll);
    reactor->advance(Duration::seconds(30));
    EXPECT_FALSE(session);
}

TEST_F(IceChecks, ASessionThatKeepsThrowingDoesNotStopTheOthers)
{
    int exceptions = 0;
    reactor->setExceptionHandler([&](const std::exception&) { ++exceptions; });
    gather();
    EXPECT_THROW(startChecks({kPeer}, std::string(65, 'x')), std::logic_error);

    const auto broken = std::exchange(session, stack->sessionFactory->createSession(true));
    session->start();
    reactor->runPending();
    startChecks({kPeer, kOtherPeer});
    next();
    reactor->advance(ms(100));
    EXPECT_EQ(next().to, kOtherPeer);
    EXPECT_GT(exceptions, 1);
}

TEST_F(IceChecks, TheObfuscatorShapesDataBothWays)
{
    struct Marker final : DataObfuscator {
        std::size_t getOverhead() const override { return 1; }
        std::size_t obfuscate(ConstBuffer&, MutableBuffer prefix) override
        {
            prefix.data[0] = '#';
            return 1;
        }
        void deobfuscate(MutableBuffer& data) override { data = {data.data + 1, data.size - 1}; }
    };
    succeed(reachFinalCheck());
    session->setObfuscator(std::make_shared<Marker>());

    session->send(std::string_view("out"));
    EXPECT_EQ(next().bytes, "#out");
    feed(kPeer, kLocal, "#in");
    EXPECT_EQ(received, std::vector<std::string>{"in"});
}

} // namespace
} // namespace tervane::test
