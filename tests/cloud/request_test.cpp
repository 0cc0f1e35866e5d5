/*
 * Sends requests through the real HTTP, login and device clients to a simulated cloud and checks
 * how logins are shared, renewed and given up. The reactor is run by runUntil until a condition
 * holds, so a test can start several requests, cancel one or reset a login before it waits for an
 * outcome. The simulator's log then tells how often each request and login really arrived.
 */
#include "tests/cloud/cloud_simulator.h"
#include "tests/support/run_until.h"
#include "tvcore/cloud/cloud_device_client.h"
#include "tvcore/cloud/cloud_service_client.h"
#include "tvcore/cloud/http_cloud_device_login_session.h"
#include "tvcore/cloud/http_cloud_service_login_session.h"
#include "tvcore/cloud/http_relay_login_client.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/net/net_name_resolver.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/http_connection_pool.h"
#include "tvcore/web/connection/net_http_connector_factory.h"
#include "tvcore/web/cookies/memory_cookie_store.h"
#include "tvcore/web/http_exchange.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using test::CloudSimulator;

/// A request and its outcome.
struct Call {
    // The exchange is given a delegate to this object, so a Call has to stay at its address until
    // the exchange has ended or will no longer report.
    Call(const std::shared_ptr<Reactor>& reactor, std::shared_ptr<WebClientRequest> request, StringSection body = {})
        : exchange(std::make_shared<HttpExchange>(reactor, std::move(request)))
    {
        exchange->start(makeDelegate<&Call::onEnd>(this), body);
    }
    // Also rules out the implicit move. A copy would have its own ended flag, which the exchange
    // never sets.
    Call(const Call&) = delete;

    void onEnd() { ended = true; }

    const std::shared_ptr<HttpExchange> exchange;
    bool ended = false;
};

// As a base class it is built before the fixture's own members, which need the reactor, and
// destroyed after them. Work that is still queued by then is dropped while the reactor exists.
struct Loop {
    ~Loop() { reactor->discardPendingWork(); }

    const std::shared_ptr<AsioReactor> reactor = makeAsioReactor();
};

class CloudRequests : public testing::Test, protected Loop {
protected:
    CloudRequests() { service->setCredentials({CloudSimulator::kUser, CloudSimulator::kPassword}); }

    std::shared_ptr<HttpClient> makeHttpClient()
    {
        const auto sockets = std::make_shared<AsioSocketFactory>(reactor);
        const auto connectors = std::make_shared<NetHttpConnectorFactory>(
            sockets, std::make_shared<AsyncSslSocketFactory>(reactor, sockets, false, false),
            std::make_shared<NetNameResolver>(reactor));
        auto client = std::make_shared<NetHttpClient>(reactor, buffers, connectors);
        client->setCookieStore(std::make_shared<MemoryCookieStore>(reactor->timeProvider()));
        return client;
    }

    // The braces construct the Call directly in the caller's variable. That is why it can be
    // returned without a copy or move, and why the delegate's address remains right.
    Call get(WebServiceClient& client, const char* path) { return {reactor, client.createRequest("GET", path)}; }

    /// The status, or the error's number.
    std::uint32_t outcome(const Call& call)
    {
        EXPECT_TRUE(test::runUntil(*reactor, [&] { return call.ended; }));
        const auto error = static_cast<std::uint32_t>(call.exchange->error());
        // Errors and statuses share the return value, as in 13 against 200. A call that did not
        // end in time gives 0, because it may have no response to read.
        return error != 0 || !call.ended ? error : call.exchange->response()->headers().status();
    }

    /// Has the whole body ready before the request can have logged in, and returns the status.
    std::uint32_t postStreamed()
    {
        std::uint32_t status = 0;
        auto onResponse = [&](std::shared_ptr<WebClientResponse> response) { status = response->headers().status(); };
        const auto request = device.createRequest("POST", "/streaming?sessid=1");
        request->setResponseHandler(WebClientRequest::ResponseHandler::referTo(onResponse));
        const auto writer = std::make_shared<DataSourceImpl<BufferChainPtr>>();
        connectSourceToSink(writer, request->getBodySink(), reactor);
        request->startStreaming();
        // The body is offered and closed before the reactor runs again, so it is complete while a
        // first request still has its login ahead of it.
        EXPECT_TRUE(writer->offer(BufferChainPtr(makeBufferChain(kNoop, *buffers))));
        writer->close();
        EXPECT_TRUE(test::runUntil(*reactor, [&] { return status != 0; }));
        return status;
    }

    // The length is given because the text contains NULs, at which it would otherwise end. The
    // four letters and four bytes make the 8 seen as Content-Length in the log.
    const std::string kNoop{"noop\0\0\0\x08", 8};
    CloudSimulator cloud;
    const std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(1024);
    // makeHttpClient uses buffers, so that member has to be declared above this one.
    const std::shared_ptr<HttpClient> http = makeHttpClient();
    const std::shared_ptr<HttpCloudServiceLoginSession> serviceLogin =
        std::make_shared<HttpCloudServiceLoginSession>(reactor, http, cloud.serviceUrl() + "/");
    const std::shared_ptr<CloudServiceClient> service =
        std::make_shared<CloudServiceClient>(reactor, http, serviceLogin, cloud.serviceUrl(), true);
    const std::shared_ptr<CloudDeviceLoginSession> deviceLogin = std::make_shared<HttpCloudDeviceLoginSession>(
        reactor, std::make_shared<HttpRelayLoginClientFactory>(reactor, http, service), CloudSimulator::kTenant,
        CloudSimulator::kDevice, Credentials());
    CloudDeviceClient device{reactor, http, deviceLogin};
};

// The service client ends a refused or failed request with an error, reported here by its number.
// The device client instead hands a status such as 401 through to its caller.
constexpr std::uint32_t kRefused = 13;
constexpr std::uint32_t kServiceFailed = 14;

TEST_F(CloudRequests, ServiceRequestsShareALoginThatOnlyA401Ends)
{
    const auto canceled = get(*service, "/api/canceled");
    // Canceled before the reactor has run, so the request must never reach the service, while the
    // two below still get their login.
    canceled.exchange->cancel();
    const auto found = get(*service, "/api/version");
    const auto missing = get(*service, "/api/missing");
    EXPECT_EQ(outcome(found), 200u);
    EXPECT_EQ(outcome(missing), kServiceFailed);
    EXPECT_TRUE(serviceLogin->hasSessionId());
    // Both requests needed a login, and one was made for the two.
    EXPECT_EQ(cloud.count("service GET /api/login/token"), 1u);
    EXPECT_EQ(cloud.count("canceled"), 0u);

    // Whichever refusal comes second must not cancel the login that follows the first.
    cloud.command({"expire", "service"});
    const auto first = get(*service, "/api/version");
    const auto second = get(*service, "/api/version");
    ASSERT_TRUE(test::runUntil(*reactor, [&] { return first.ended || second.ended; }));
    // Asked as soon as one refusal is in, when the other may still be on its way.
    const auto next = get(*service, "/api/version");
    EXPECT_EQ(outcome(first), kRefused);
    EXPECT_EQ(outcome(second), kRefused);
    EXPECT_EQ(outcome(next), 200u);
    // One login at the start and one for next. The late refusal neither ended that login nor
    // caused a third.
    EXPECT_EQ(cloud.count("service GET /api/login/token"), 2u);
}

TEST_F(CloudRequests, TokenWithoutASessionIdGetsOneFromTheVersionRequest)
{
    ASSERT_EQ(outcome(get(*service, "/api/version")), 200u);
    // A copy, so the token and headers remain available for comparison after the reset.
    const ServiceLoginInfo original = *serviceLogin->getLoginInfo();
    serviceLogin->reset();
    // Without credentials the login has to succeed on the restored token alone.
    service->setCredentials({});
    serviceLogin->restoreLogin(original.token, "");

    std::optional<CloudError> result;
    service->login([&](CloudError error, auto) { result = error; }, {});
    ASSERT_TRUE(test::runUntil(*reactor, [&] { return result.has_value(); }));
    EXPECT_EQ(result, CloudError::NoError);
    EXPECT_EQ(service->getSessionHeaders(), original.sessionHeaders);
    EXPECT_EQ(cloud.count("/api/version | Authorization: X-Bearer " + original.token + " | Accept: text/plain"), 1u);
}

TEST_F(CloudRequests, ExpiryWithTwoRequestsInFlightMakesOneLoginAndBothAreSentAgainWhole)
{
    // Logs in first, so that the expiry hits a login which the client believes to be good.
    ASSERT_EQ(outcome(get(device, "/apix/system/time")), 200u);
    cloud.command({"expire", "relays"});

    const auto request = device.createRequest("POST", "/streaming?sessid=1");
    request->headers().addField("X-Own", "kept");
    const Call post(reactor, request, kNoop);
    const auto cameras = get(device, "/apix/cameras");
    EXPECT_EQ(outcome(post), 200u);
    EXPECT_EQ(outcome(cameras), 200u);
    EXPECT_TRUE(cameras.exchange->body());
    // The first request's login and a single one for the two refusals.
    EXPECT_EQ(cloud.deviceLogins(), 2u);
    // Refused once and then repeated. Both sendings carry the added header and the full length, so
    // the repeat lost nothing.
    EXPECT_EQ(cloud.count("relay POST /streaming?sessid=1 | X-Own: kept | Content-Length: 8"), 2u);
}

TEST_F(CloudRequests, OnlyTheRelaysOwn401IsAnsweredWithALoginAndOnlyOnce)
{
    cloud.arrangeReply("/apix/system/time", 401, "");
    // This 401 comes from behind the relay, so it goes to the caller and the login stays as it is.
    EXPECT_EQ(outcome(get(device, "/apix/system/time")), 401u);
    EXPECT_EQ(cloud.deviceLogins(), 1u);

    cloud.command({"expire", "for ever"});
    EXPECT_EQ(outcome(get(device, "/apix/cameras")), 401u);
    // Here the request is refused, a login follows, and the repeat is refused too. That second 401
    // is final, otherwise the client would go round for ever.
    EXPECT_EQ(cloud.count("relay GET /apix/cameras"), 2u);
    EXPECT_EQ(cloud.deviceLogins(), 2u);
}

TEST_F(CloudRequests, StreamedBodyWaitsForTheLoginButIsNeverSentAgain)
{
    EXPECT_EQ(postStreamed(), 200u);
    cloud.command({"expire", "relays"});
    // A streamed body has been used up by the first sending, so the caller gets the 401 itself.
    EXPECT_EQ(postStreamed(), 401u);
    EXPECT_EQ(cloud.count("relay POST"), 2u);
    // The refusal did end the old login, so a new request logs in again and succeeds.
    EXPECT_EQ(postStreamed(), 200u);
}

TEST_F(CloudRequests, DeviceRequestWithAnEndlessResponseHoldsAConnectionOfItsOwn)
{
    const auto request = device.createRequest("GET", "/streaming?sessid=1");
    request->setEndlessResponse();
    std::uint32_t status = 0;
    auto onResponse = [&](std::shared_ptr<WebClientResponse> response) { status = response->headers().status(); };
    request->setResponseHandler(WebClientRequest::ResponseHandler::referTo(onResponse));
    request->send(nullptr, 0);
    EXPECT_TRUE(test::runUntil(*reactor, [&] { return status != 0; }));
    EXPECT_EQ(status, 200u);

    const HttpConnectionPool& pool = static_cast<const NetHttpClient&>(*http).connectionPool();
    // Counted as its own and not as used, so a response that never ends takes no place from
    // ordinary requests.
    EXPECT_EQ(pool.ownCount(), 1u);
    EXPECT_EQ(pool.usedCount(), 0u);
    request->cancel();
    // The response won't end by itself, so only the cancel lets the connection go.
    EXPECT_TRUE(test::runUntil(*reactor, [&] { return pool.ownCount() == 0; }));
}

TEST_F(CloudRequests, DeviceRequestOutlastsAResetOfItsLoginButNotItsFailure)
{
    const auto patient = get(device, "/apix/system/time");
    // The reset comes while the request still waits for its login. It must ask for another instead
    // of failing.
    deviceLogin->reset();
    EXPECT_EQ(outcome(patient), 200u);

    deviceLogin->reset();
    cloud.arrangeReply("/api/device/login", 500, "");
    EXPECT_EQ(outcome(get(device, "/apix/cameras")), static_cast<std::uint32_t>(WebClientError::ProxyAuthFailed));
    // With the login failed, the request ended before anything was sent to the relay.
    EXPECT_EQ(cloud.count("/apix/cameras"), 0u);
}

} // namespace
} // namespace tervane
