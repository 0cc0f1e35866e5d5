/*
 * Checks that devices which never answer can't hold up others on the same relay host, and that
 * waiting for a login counts towards a request's timeout. Time passes only through advance() and
 * the sockets are scripted, so a minute of silence takes no real time. The clients write requests
 * to the sockets, and the test finds each by its first bytes and feeds the reply, in the place of
 * both the service and the relay.
 */
#include "tests/support/manual_reactor.h"
#include "tests/support/net/fake_resolver.h"
#include "tests/support/net/scripted_socket.h"
#include "tvcore/cloud/cloud_device_client.h"
#include "tvcore/cloud/http_cloud_device_login_session.h"
#include "tvcore/cloud/http_relay_login_client.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"
#include "tvcore/web/http_exchange.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using test::ManualReactor;
using test::ScriptedSocket;

std::string okWithBody(const std::string& body)
{
    // The length tells the client where the reply ends, so the connection need not be closed after
    // it.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// The cloud service's requests, without its own login.
class PlainService final : public WebServiceClient {
public:
    explicit PlainService(std::shared_ptr<HttpClient> http) : http_(std::move(http)) {}

    std::string getHost() const override { return "service.test"; }
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path) override
    {
        // Uses the same client as the relay's requests, so the service's traffic goes through the
        // same connection handling.
        return http_->createRequest(method, "http", "service.test", path);
    }
    std::string getApiPath() const override { return "/api"; }
    const HeaderList& getSessionHeaders() const override { return headers_; }

private:
    std::shared_ptr<HttpClient> http_;
    HeaderList headers_;
};

/// A device's login that only its test ends: it is there from the start or never comes, and a reset cancels the wait.
class ScriptedLogin final : public CloudDeviceLoginSession {
public:
    explicit ScriptedLogin(std::shared_ptr<RelayLoginInfo> info) : info_(std::move(info)) {}

    std::string getDeviceId() const override { return "scripted"; }
    std::shared_ptr<RelayLoginInfo> getLoginInfo() const override { return info_; }
    bool isLoggedIn() const override { return info_ != nullptr; }
    bool setCredentials(const Credentials&) override { return false; }
    // Never calls back by itself. The request stays in the list until reset() cancels it.
    void login(LivenessGuard guard, LoginCallback callback) override { waiting_.emplace_back(guard, callback); }
    void reset() override
    {
        // The list is emptied before the callbacks run. A callback that asks for a login again is
        // added to the new list, so it neither disturbs this loop nor gets canceled by it.
        for (const auto& [guard, callback] : std::exchange(waiting_, {})) {
            // An expired guard means that whoever asked has gone, so its callback must not run.
            if (!guard.expired())
                callback(CloudError::Canceled, nullptr);
        }
    }

    std::size_t waiting() const { return waiting_.size(); }

private:
    std::shared_ptr<RelayLoginInfo> info_;
    std::vector<std::pair<LivenessGuard, LoginCallback>> waiting_;
};

/// One relay host, through which the test plays every device, and the cloud service, over scripted sockets.
class SilentRelay : public testing::Test {
protected:
    SilentRelay()
    {
        resolver->add("relay.test", "10.0.0.5");
        resolver->add("service.test", "10.0.0.6");
    }
    ~SilentRelay() override
    {
        // Runs in the destructor's body, while the members that pending callbacks may use still
        // exist. What remains after that is dropped.
        reactor->runPending();
        reactor->discardPendingWork();
    }

    std::shared_ptr<HttpExchange> ask(WebServiceClient& device, const char* path)
    {
        auto exchange = std::make_shared<HttpExchange>(reactor, device.createRequest("GET", path));
        // All exchanges report to the same counter, so ended tells how many have finished but not
        // which.
        exchange->start(makeDelegate<&SilentRelay::onEnd>(this));
        return exchange;
    }
    void onEnd() { ++ended; }

    /// Answers the request that begins so, if one has gone out on any connection.
    bool answer(const std::string& start, const std::string& reply)
    {
        // Lets the clients write what they have ready. Time does not move, so a request that is
        // still held back isn't found and the answer fails.
        reactor->runPending();
        for (const auto& socket : sockets->sockets) {
            if (socket->sent.starts_with(start)) {
                // Connections can be used again, so the old request must go, or the next search
                // for the same start would find it and answer twice.
                socket->sent.clear();
                socket->feed(reply);
                reactor->runPending();
                return true;
            }
        }
        return false;
    }

    int ended = 0;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<test::ScriptedSocketFactory> sockets = std::make_shared<test::ScriptedSocketFactory>(reactor);
    const std::shared_ptr<test::FakeResolver> resolver = std::make_shared<test::FakeResolver>(reactor);
    // As a cloud session makes its client.
    const std::shared_ptr<HttpClient> http =
        std::make_shared<NetHttpClient>(reactor, std::make_shared<BufferPool>(1024),
                                        std::make_shared<NetHttpConnectorFactory>(sockets, nullptr, resolver));
};

TEST_F(SilentRelay, AStreamsStartGoesOutAtOnceWhileTheHostWaitsForASilentDevice)
{
    auto relay = std::make_shared<RelayLoginInfo>();
    relay->host = "relay.test";
    relay->protocol = "http";
    // This device is logged in from the start, so its requests go straight to the relay, where
    // nothing ever answers them.
    CloudDeviceClient silent(reactor, http, std::make_shared<ScriptedLogin>(relay));
    std::vector<std::shared_ptr<HttpExchange>> questions;
    for (int i = 0; i < 40; ++i)
        questions.push_back(ask(silent, "/apix/status"));

    // The second device uses the real login session. The reply below names the same relay.test, so
    // its requests meet the 40 unanswered ones at one host.
    const auto login = std::make_shared<HttpCloudDeviceLoginSession>(
        reactor, std::make_shared<HttpRelayLoginClientFactory>(reactor, http, std::make_shared<PlainService>(http)),
        "tenant", "D2", Credentials());
    const auto device = std::make_shared<CloudDeviceClient>(reactor, http, login);
    HttpStreamTokenRequester tokens(reactor, device, "cam");
    LivenessToken alive;
    int granted = 0;
    auto onToken = [&](StreamTokenRequester::Outcome outcome, const std::string& token, Duration) {
        // Adds 1 only for a granted outcome with the right token, so a refusal or a wrong token
        // leaves the count behind.
        granted += outcome == StreamTokenRequester::Outcome::Granted && token == "t";
    };

    // A stream that gives up its connection resets the login, so each start logs in anew.
    constexpr int kSeconds = 70;
    // 70 s is longer than the 60 s after which a request times out, so the starts are tried both
    // while the questions are waiting and after they have failed.
    for (int second = 0; second < kSeconds; ++second) {
        login->reset();
        tokens.requestToken(alive, StreamTokenRequester::Callback::referTo(onToken));
        // Each start takes three answers in this order: the service names the relay and gives the
        // sso token, the relay accepts that token, and the device grants the stream's token. All
        // three must go out within the same second.
        ASSERT_TRUE(answer("GET /api/device/login/D2?", okWithBody("relay.test\n$SSOTKP=sso\n$PROTOCOL=http\n")))
            << second;
        ASSERT_TRUE(answer("GET /?ssotkp=sso ", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) << second;
        ASSERT_TRUE(answer("GET /apix/cameras/cam/gettoken ", okWithBody(R"({"content":{"token":"t"}})"))) << second;
        EXPECT_EQ(granted, second + 1);
        reactor->advance(Duration::seconds(1));
    }

    // All 40 questions ended by timeout, so none was answered or dropped to make way for the
    // starts.
    EXPECT_EQ(ended, 40);
    for (const auto& question : questions)
        EXPECT_EQ(question->error(), WebClientError::ResponseTimeout);
}

TEST_F(SilentRelay, ARequestWaitingForALoginThatNeverComesEndsWithItsTimeout)
{
    const auto login = std::make_shared<ScriptedLogin>(nullptr);
    CloudDeviceClient device(reactor, http, login);
    const auto exchange = ask(device, "/apix/x");

    reactor->advance(Duration::seconds(30));
    // Cancels the wait at 30 s. The device client must then ask for a login again, which the count
    // of 1 below confirms.
    login->reset();
    reactor->advance(Duration::seconds(29));
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(login->waiting(), 1u);
    // 30 + 29 + 1 makes 60 s since the request began. Had the reset started the time anew, the
    // request would last until 90 s.
    reactor->advance(Duration::seconds(1));
    ASSERT_EQ(ended, 1);
    EXPECT_EQ(exchange->error(), WebClientError::ResponseTimeout);
    // Without a login there is no relay host to connect to, so no socket was ever made.
    EXPECT_TRUE(sockets->sockets.empty());
}

} // namespace
} // namespace tervane
