#include "tests/p2p/connect_attempt.h"
#include "tests/p2p/helpers.h"
#include "tests/p2p/virtual_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/p2p/link_end.h"
#include "tvcore/p2p/dummy_ice_connect_client.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

const std::string kCandidate = "candidate=f 1 UDP 7 10.0.0.2 9 typ host\n";
const std::string kUnreachable = kCandidate + "userfrag=u\npassword=hunter2\n";

std::string httpReply(const std::string& body, const std::string& status = "200 OK")
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string paddedTo(std::size_t size, const std::string& description)
{
    return description + std::string(size - description.size(), '\n');
}

class IceConnectClientTest : public testing::Test {
protected:
    ~IceConnectClientTest() override { reactor->runPending(); }

    /// Returns once the request has gone out, on a connection of its own.
    std::unique_ptr<ConnectAttempt> startAttempt()
    {
        auto attempt = std::make_unique<ConnectAttempt>(
            stack.connectClientFactory->create(makeDeviceClient(stack, web, "http://10.0.0.2/")));
        reactor->runPending();
        return attempt;
    }

    void expectALinkToBeMade()
    {
        const auto attempt = startAttempt();
        const std::string request = web->last().takeSent();
        EXPECT_TRUE(request.starts_with("POST /sg/sessions HTTP/1.1\r\n")) << request;
        EXPECT_NE(request.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
        const std::string offer = request.substr(request.find("\r\n\r\n") + 4);

        LinkEnd device(stack, LinkEnd::Role::Controlled);
        device.setRemoteDescription(offer);
        reactor->runPending();
        web->last().maxReceiveSize = 100;
        web->last().feed(httpReply(paddedTo(2048, device.description() + "obfuscate=none\n")));
        reactor->advance(Duration::seconds(1));

        EXPECT_EQ(attempt->results, std::vector{CloudError::NoError});
        attempt->client.reset();
        EXPECT_TRUE(attempt->link && attempt->link->isUp());
        EXPECT_TRUE(device.link());
        for (const std::string& text : {offer, device.description()})
            EXPECT_FALSE(log.contains(text.substr(text.find("password=") + 9, 24)));
    }

    LogCapture log;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<ScriptedSocketFactory> web = std::make_shared<ScriptedSocketFactory>(reactor);
    const std::shared_ptr<VirtualNetwork> network = std::make_shared<VirtualNetwork>(reactor);
    const P2pStack stack{reactor, network, std::make_shared<FixedNetworkInfo>()};
};

TEST_F(IceConnectClientTest, EachFailureEndsItsAttemptOnceAndLeavesTheStackWorking)
{
    using enum CloudError;
    const std::string whole = httpReply(kUnreachable);
    const std::tuple<const char*, std::string, CloudError> cases[] = {
        {"not found", httpReply(kUnreachable, "404 Not Found"), BadResponse},
        {"empty", httpReply(""), BadResponse},
        {"too big", httpReply(paddedTo(2049, kUnreachable)), BadResponse},
        {"bad line", httpReply(kUnreachable + "rubbish\n"), BadResponse},
        {"bad number", httpReply(kUnreachable + "candidate=f 1 UDP x 10.0.0.2 9 typ host\n"), BadResponse},
        {"bad address", httpReply(kUnreachable + "candidate=f 1 UDP 7 nowhere 9 typ host\n"), BadResponse},
        {"no fragment", httpReply(kCandidate + "password=hunter2\n"), BadResponse},
        {"no password", httpReply(kCandidate + "userfrag=u\n"), BadResponse},
        {"long password", httpReply(kUnreachable + "password=" + std::string(65, 'p')), BadResponse},
        {"obfuscation", httpReply(kUnreachable + "obfuscate=pad32\n"), BadResponse},
        {"two obfuscations", httpReply(kUnreachable + "obfuscate=pad32,pad32\n"), BadResponse},
        {"not HTTP", "rubbish\r\n\r\n", RequestFailed},
        {"cut body", whole.substr(0, whole.size() - 1), RequestFailed},
        {"no candidates", httpReply("userfrag=u\npassword=hunter2\n"), IceSessionFailed},
        {"unreachable", httpReply(kUnreachable + "password=" + std::string(64, 'p')), IceSessionFailed},
    };
    for (const auto& [name, reply, expected] : cases) {
        SCOPED_TRACE(name);
        const auto attempt = startAttempt();
        web->last().feed(reply);
        web->last().feedEnd();
        reactor->advance(Duration::seconds(10));
        EXPECT_EQ(attempt->results, std::vector{expected});
        EXPECT_FALSE(attempt->link);
    }
    EXPECT_TRUE(log.contains("password=***"));
    EXPECT_FALSE(log.contains("hunter2"));

    expectALinkToBeMade();
}

TEST_F(IceConnectClientTest, AClientMayBeReleasedAtAnyPoint)
{
    // Each round lets the loop run one task further before the client goes.
    for (int tasks = 0; tasks < 40; ++tasks) {
        web->onCreate = [](ScriptedSocket& socket) {
            socket.maxReceiveSize = 30;
            socket.feed(httpReply(kUnreachable));
        };
        ConnectAttempt attempt(stack.connectClientFactory->create(makeDeviceClient(stack, web, "http://10.0.0.2/")));
        for (int i = 0; i < tasks; ++i)
            reactor->runOne();
        attempt.client.reset();
        reactor->advance(Duration::seconds(10));
        EXPECT_TRUE(attempt.results.empty());
    }
    EXPECT_TRUE(log.contains("starting connectivity checks"));
}

TEST_F(IceConnectClientTest, ARequestThatCannotBeMadeFailsTheAttempt)
{
    struct BrokenDevice final : WebServiceClient {
        std::string getHost() const override { return "device"; }
        std::shared_ptr<WebClientRequest> createRequest(StringSection, StringSection) override
        {
            throw std::runtime_error("not logged in");
        }
        std::string getApiPath() const override { return ""; }
        const HeaderList& getSessionHeaders() const override { return headers; }
        HeaderList headers;
    };
    ConnectAttempt attempt(stack.connectClientFactory->create(std::make_shared<BrokenDevice>()));
    reactor->runPending();
    EXPECT_EQ(attempt.results, std::vector{CloudError::RequestFailed});
}

TEST_F(IceConnectClientTest, TheDummyClientFailsLaterUnlessItIsReleased)
{
    DummyIceConnectClientFactory factory(reactor);
    ConnectAttempt kept(factory.create(nullptr));
    ConnectAttempt released(factory.create(nullptr));
    released.client.reset();
    EXPECT_TRUE(kept.results.empty());
    reactor->runPending();
    EXPECT_EQ(kept.results, std::vector{CloudError::IceSessionFailed});
    EXPECT_TRUE(released.results.empty());
}

} // namespace
} // namespace tervane::test
