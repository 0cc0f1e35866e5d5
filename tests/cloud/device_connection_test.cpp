#include "tests/support/manual_reactor.h"
#include "tvcore/cloud/cloud_zel_connect_client.h"
#include "tvcore/cloud/http_cloud_device_login_session.h"
#include "tvcore/cloud/kiv_cloud_device_connection.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/p2p/ice_connect_client.h"
#include "tvcore/p2p/peer_to_peer_link.h"
#include "tvcore/zel/zel_multiplex_client.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using enum CloudError;
using Kind = CloudDeviceConnection::ConnectionKind;
using Errors = std::vector<CloudError>;

/// Counts the attempts of one kind, and lets the test end the latest.
template <typename Client>
struct Attempts {
    template <typename... Result>
    void end(Result... result)
    {
        ASSERT_FALSE(latest.expired());
        completion(result...);
    }

    int count = 0;
    bool throws = false;
    std::weak_ptr<Client> latest;
    typename Client::Completion completion;

protected:
    std::shared_ptr<Client> track(std::shared_ptr<Client> client)
    {
        latest = client;
        return client;
    }

    void start(typename Client::Completion onEnd)
    {
        if (throws)
            throw std::invalid_argument("refused");
        ++count;
        completion = onEnd;
    }
};

struct FakeRelay : RelayLoginClientFactory, Attempts<RelayLoginClient> {
    struct Client : RelayLoginClient {
        explicit Client(FakeRelay& owner) : owner(owner) {}
        void login(const std::string&, const std::string&, const Credentials&, Completion onEnd) override
        {
            owner.start(onEnd);
        }
        FakeRelay& owner;
    };
    std::shared_ptr<RelayLoginClient> create() override { return track(std::make_shared<Client>(*this)); }
};

struct FakeIce : IceConnectClientFactory, Attempts<IceConnectClient> {
    struct Client : IceConnectClient {
        explicit Client(FakeIce& owner) : owner(owner) {}
        void connect(Completion onEnd) override { owner.start(onEnd); }
        FakeIce& owner;
    };
    std::shared_ptr<IceConnectClient> create(std::shared_ptr<WebServiceClient>) override
    {
        return track(std::make_shared<Client>(*this));
    }
};

struct FakeLink : PeerToPeerLink {
    std::shared_ptr<AsyncSocket> createSocket(int, int, int) override
    {
        ++socketsAskedFor;
        throw std::runtime_error("no sockets");
    }
    std::shared_ptr<AsyncListener> createListener(int, int, int) override { return nullptr; }
    bool isUp() const override { return up; }
    std::int64_t lastReceiveTime() const override { return 0; }
    void setLinkDownCallback(Delegate<void()> callback) override { onDown = callback; }

    bool up = true;
    int socketsAskedFor = 0;
    Delegate<void()> onDown;
};

/// Its channels cannot connect.
struct FakeMultiplex : ZelMultiplexClient {
    struct Client : ZelConnectClient {
        void connect(ConnectCallback) override { throw std::logic_error("no channels"); }
        std::string getName() const override { return {}; }
        void reset() override {}
        void cancel() override {}
    };
    std::shared_ptr<ZelConnectClient> createConnectClient() override
    {
        ++channelsAskedFor;
        return std::make_shared<Client>();
    }
    bool isIdle() const override { return true; }
    std::string getName() const override { return {}; }

    int channelsAskedFor = 0;
};

class DeviceConnection : public testing::Test {
protected:
    ~DeviceConnection() override { reactor->discardPendingWork(); }

    void record(CloudError error) { results.push_back(error); }
    void login()
    {
        session->login(token, [this](CloudError error, auto) { record(error); });
    }
    void connect() { device->connect(token, makeDelegate<&DeviceConnection::record>(this)); }
    Errors takeResults()
    {
        reactor->runPending();
        return std::exchange(results, {});
    }

    void admit(bool local = false)
    {
        auto info = std::make_shared<RelayLoginInfo>();
        info->local = local;
        relay->end(NoError, info);
    }

    void makeDevice(bool iceAllowed)
    {
        session->reset();
        device = std::make_shared<KivCloudDeviceConnection>(reactor, nullptr, session, ice, iceAllowed);
    }

    std::shared_ptr<CloudZelConnectClient> makeStream(bool relayAllowed = true)
    {
        const auto samples = std::make_shared<SamplePool>(std::make_shared<BufferPool>(1024));
        return std::make_shared<CloudZelConnectClient>(reactor, samples, device, multiplex, relayAllowed);
    }

    const std::shared_ptr<test::ManualReactor> reactor = std::make_shared<test::ManualReactor>();
    const std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
    const std::shared_ptr<FakeIce> ice = std::make_shared<FakeIce>();
    const std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    const std::shared_ptr<FakeMultiplex> multiplex = std::make_shared<FakeMultiplex>();
    const std::shared_ptr<CloudDeviceLoginSession> session =
        std::make_shared<HttpCloudDeviceLoginSession>(reactor, relay, "T1", "D1", Credentials());
    std::shared_ptr<CloudDeviceConnection> device =
        std::make_shared<KivCloudDeviceConnection>(reactor, nullptr, session, ice, true);
    Errors results;
    LivenessToken token;
};

TEST_F(DeviceConnection, RefusalsAfterAFailedLoginDoNotProlongTheWait)
{
    login();
    relay->end(RequestFailed, nullptr);
    EXPECT_EQ(takeResults(), Errors{RequestFailed});

    for (int second = 0; second < 60; second += 2) {
        login();
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(takeResults(), Errors{RequestFailed});
        reactor->advance(Duration::seconds(2));
    }
    EXPECT_EQ(relay->count, 1);

    login();
    relay->end(BadResponse, nullptr);
    session->reset();
    login();
    EXPECT_EQ(relay->count, 3);
}

// The host tells a refused password from a cloud that could not be reached, also when a retry is held back.
TEST_F(DeviceConnection, ConnectHeldBackAfterAFailedLoginEndsAsThatLoginDid)
{
    for (const CloudError failure : {AuthFailed, RequestFailed, BadResponse}) {
        SCOPED_TRACE(failure);
        makeDevice(true);
        connect();
        relay->end(failure, nullptr);
        EXPECT_EQ(takeResults(), Errors{failure});

        reactor->advance(Duration::seconds(30));
        connect();
        EXPECT_EQ(takeResults(), Errors{failure});
    }
    EXPECT_EQ(relay->count, 3);
}

TEST_F(DeviceConnection, AnswerPostedBeforeAResetNeitherRestoresTheLoginNorEndsTheNextOne)
{
    login();
    admit();
    login();
    session->reset();
    login();
    EXPECT_EQ(takeResults(), (Errors{NoError, NoError}));
    EXPECT_FALSE(session->isLoggedIn());

    session->reset();
    EXPECT_EQ(results, Errors{Canceled});
    EXPECT_TRUE(relay->latest.expired());
}

TEST_F(DeviceConnection, CallerThatThrowsOrIsGoneLeavesNoOtherWaiting)
{
    session->login(token, [](auto...) { throw std::runtime_error("careless"); });
    session->login(LivenessToken(), [](auto...) { ADD_FAILURE(); });
    login();
    EXPECT_THROW(admit(), std::runtime_error);
    EXPECT_EQ(results, Errors{NoError});
}

TEST_F(DeviceConnection, ConnectThatThrowsLeavesNothingBehind)
{
    relay->throws = true;
    EXPECT_THROW(connect(), std::invalid_argument);
    relay->throws = false;
    connect();
    admit(true);
    EXPECT_EQ(takeResults(), Errors{NoError});
}

TEST_F(DeviceConnection, OneAttemptServesAllAndIsRepeatedOnlyAfterItsLinkHasGoneDown)
{
    connect();
    connect();
    admit();
    connect();
    ice->end(NoError, link);
    EXPECT_EQ(takeResults(), Errors(3, NoError));
    EXPECT_EQ(device->getConnectionKind(), Kind::PeerToPeer);

    connect();
    EXPECT_EQ(takeResults(), Errors{NoError});
    EXPECT_EQ(ice->count, 1);

    link->up = false;
    link->onDown();
    EXPECT_EQ(device->getConnectionKind(), Kind::Relayed);
    connect();
    EXPECT_EQ(ice->count, 2);
    EXPECT_EQ(relay->count, 1);
}

TEST_F(DeviceConnection, FailedSignallingFailsTheConnectButFailedChecksLeaveTheRelayForGood)
{
    connect();
    admit();
    ice->end(BadResponse, nullptr);
    EXPECT_EQ(takeResults(), Errors{BadResponse});

    connect();
    ice->end(IceSessionFailed, nullptr);
    EXPECT_EQ(takeResults(), Errors{NoError});

    device->disconnect();
    connect();
    admit();
    EXPECT_EQ(takeResults(), Errors{NoError});
    EXPECT_EQ(ice->count, 2);
}

TEST_F(DeviceConnection, RelayIsUsedWhenIceIsPointlessForbiddenOrCannotStart)
{
    for (const auto& [local, iceAllowed, iceThrows] :
         {std::tuple(true, true, false), {false, false, false}, {false, true, true}}) {
        makeDevice(iceAllowed);
        ice->throws = iceThrows;
        connect();
        admit(local);
        EXPECT_EQ(takeResults(), Errors{NoError});
        EXPECT_EQ(device->getConnectionKind(), local ? Kind::Local : Kind::Relayed);
    }
    EXPECT_EQ(ice->count, 0);
}

TEST_F(DeviceConnection, DisconnectEndsTheAttemptAtOnceAndSparesTheNext)
{
    connect();
    device->disconnect();
    EXPECT_EQ(results, Errors{Canceled});

    connect();
    EXPECT_EQ(takeResults(), Errors{Canceled});
    admit(true);
    EXPECT_EQ(takeResults(), Errors{NoError});
}

TEST_F(DeviceConnection, StreamChoosesItsPathAnewAndIsAnsweredOncePerConnect)
{
    const auto stream = makeStream();
    int answers = 0;
    const auto onConnected = [&](std::shared_ptr<ZelConnection> connection) {
        ++answers;
        EXPECT_FALSE(connection);
        stream->cancel();
    };

    stream->connect(onConnected);
    admit();
    ice->end(NoError, link);
    reactor->runPending();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(link->socketsAskedFor, 1);

    stream->connect(onConnected);
    relay->end(RequestFailed, nullptr);
    reactor->runPending();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(multiplex->channelsAskedFor, 0);

    stream->connect(onConnected);
    admit();
    ice->end(RequestFailed, nullptr);
    reactor->runPending();
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(multiplex->channelsAskedFor, 1);

    stream->connect(onConnected);
    stream->cancel();
    reactor->runPending();
    EXPECT_EQ(answers, 4);
    EXPECT_EQ(link->socketsAskedFor, 1);
}

TEST_F(DeviceConnection, StreamThatMayNotBeRelayedStillUsesALocalRelay)
{
    for (const bool local : {false, true}) {
        makeDevice(false);
        const auto stream = makeStream(false);
        stream->connect([](auto) {});
        admit(local);
        reactor->runPending();
        EXPECT_EQ(multiplex->channelsAskedFor, local ? 1 : 0);
    }
}

} // namespace
} // namespace tervane
