/*
 * Runs this stack's ICE code against programs it shares no code with: a coturn server behind a
 * scripted NAT, and an aioice peer. The first test gathers candidates until the server has
 * answered, then compares the reflexive address with the port that the NAT script reports. The
 * second takes one link through its life: connect, echo, live check and the peer's death. Both
 * learn ports and progress from lines the child process prints, so the reads must follow the order
 * in which it prints them.
 */
#include "tests/p2p/connect_attempt.h"
#include "tests/p2p/helpers.h"
#include "tests/p2p/skipping_clock.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/peer_process.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/p2p/data_obfuscator.h"
#include "tvcore/p2p/http_ice_connect_client.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

/// Lets the test see the session that a connect client makes its link from.
struct SessionSpy final : PeerToPeerLinkFactory {
    std::shared_ptr<PeerToPeerLink> create(std::shared_ptr<ice::Session> connected) override
    {
        // Copied before the call below, because the move there leaves the parameter empty.
        session = connected;
        return real->create(std::move(connected));
    }

    // Must be set before create() runs, which dereferences it unchecked.
    std::shared_ptr<PeerToPeerLinkFactory> real;
    std::shared_ptr<ice::Session> session;
};

TEST(IceInterop, CoturnRevealsTheAddressOutsideTheNat)
{
    const TempDir folder;
    const std::string port = std::to_string(freePort());
    const PeerProcess server({"turnserver", "-n", "-S", "-L", "127.0.0.1", "-p", port, "--no-cli", "--no-tls",
                              "--no-dtls", "--no-tcp", "--no-stdout-log", "--log-file", folder.file("log"), "--pidfile",
                              folder.file("pid"), "--db", folder.file("db")});
    // The script prints two lines: first the port that the stack uses as its server, then the port
    // that the server is expected to see.
    PeerProcess nat({kPython, sourcePath("tests/p2p/peers/nat.py"), port});
    const std::string insidePort = nat.readLine();
    const auto outsidePort = static_cast<std::uint16_t>(std::stoi(nat.readLine()));

    const auto reactor = makeAsioReactor();
    const P2pStack stack(reactor, std::make_shared<FixedNetworkInfo>(), "127.0.0.1:" + insidePort);
    // The server gives no sign of being ready, and gathering does not wait long for it.
    ice::CandidateList candidates;
    // A round that ends before the server answers gives fewer than two candidates, so a new
    // session tries again, 40 times at most.
    for (int round = 0; round < 40 && candidates.size() < 2; ++round) {
        const auto session = stack.sessionFactory->createSession(true);
        session->start();
        ASSERT_TRUE(runUntil(*reactor, [&] { return session->getState() == ice::SessionState::Gathered; }));
        candidates = session->localCandidates();
    }

    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1]->type, ice::CandidateType::ServerReflexive);
    EXPECT_EQ(candidates[1]->address, ipv4("127.0.0.1", outsidePort));
    // A reflexive candidate's base is the local address it was gathered from, here that of the
    // host candidate before it.
    EXPECT_EQ(candidates[1]->getBaseAddress(), candidates[0]->address);
}

TEST(IceInterop, AioiceConnectsCarriesDataAnswersLiveChecksAndIsMissedWhenItDies)
{
    const LogCapture log(log::Level::Info);
    PeerProcess device({kPython, sourcePath("tests/p2p/peers/aioice_device.py")});
    const std::string url = "http://127.0.0.1:" + device.readLine() + "/";

    const auto clock = std::make_shared<SkippingClock>();
    // Built on the test's own clock rather than with makeAsioReactor(), so that raceUntil() below
    // moves the time this stack sees.
    const auto reactor = std::make_shared<AsioReactor>(clock);
    const P2pStack stack(reactor);
    const auto spy = std::make_shared<SessionSpy>();
    spy->real = stack.linkFactory;
    HttpIceConnectClientFactory factory(reactor, nullptr, stack.sessionFactory, spy,
                                        std::make_shared<DefaultDataObfuscatorFactory>(nullptr));

    ConnectAttempt attempt(factory.create(makeDeviceClient(stack, std::make_shared<AsioSocketFactory>(reactor), url)));
    ASSERT_TRUE(runUntil(*reactor, [&] { return !attempt.results.empty(); }));
    ASSERT_EQ(attempt.results, std::vector{CloudError::NoError}) << log.text();
    ASSERT_EQ(device.readLine(), "connected");

    // The peer speaks no SCTP, so the data is taken below the link.
    std::string echo;
    // Each call replaces the text, so the comparison below needs the whole echo to arrive in one
    // piece.
    auto onData = [&](ConstBuffer bytes) { echo.assign(bytes.begin(), bytes.end()); };
    spy->session->setDataHandler(ice::Session::DataHandler::referTo(onData));
    spy->session->send(std::string_view("there and back"));
    ASSERT_TRUE(runUntil(*reactor, [&] { return echo == "there and back"; }));

    // The peer's own keep-alives may put the live check off, so the clock keeps skipping until it is out.
    ASSERT_TRUE(clock->raceUntil(*reactor, [&] { return log.contains("starting live check"); }));
    // The clock stops skipping here. The peer needs real time to answer, and more skipped seconds
    // would let the check time out.
    ASSERT_TRUE(runUntil(*reactor, [&] { return log.contains("Live check succeeded"); })) << log.text();
    EXPECT_TRUE(attempt.link->isUp());

    int downs = 0;
    auto onDown = [&] { ++downs; };
    attempt.link->setLinkDownCallback(Delegate<void()>::referTo(onDown));
    // A killed process cannot say goodbye, so the link can find out only from checks that go
    // unanswered.
    device.signal("KILL");
    device.wait();
    ASSERT_TRUE(clock->raceUntil(*reactor, [&] { return downs == 1; }));
    EXPECT_FALSE(attempt.link->isUp());
    // Drops what is still queued while the locals above exist.
    reactor->discardPendingWork();
}

} // namespace
} // namespace tervane::test
