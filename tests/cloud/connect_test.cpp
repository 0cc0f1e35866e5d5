#include "tests/cloud/cloud_host.h"
#include "tests/support/net/system_roots.h"
#include "tests/support/net/test_certificates.h"
#include "tvcore/web/auth/credentials.h"

#include <cstdlib>

namespace tervane::test {
namespace {

using CloudConnect = CloudHost;
using Lines = std::vector<std::string>;
using Ending = Simulator::Ending;

constexpr const char* kTokenPath = "/api/login/token";
constexpr const char* kDevicePath = "/api/device/login/";

std::vector<std::string> presenting(const TestCertificates::Identity& identity)
{
    return {"--cloud-certificate", identity.certificateFile, identity.keyFile};
}

/// The requests to the service and the relays, without the random part of each secret.
Lines wire(CloudSimulator& cloud)
{
    constexpr std::size_t kRandomDigits = 16;
    const std::string mark = std::string(CloudSimulator::kSecretMark) + "-";
    Lines lines = cloud.journal();
    std::erase_if(lines, [](const auto& line) { return !line.starts_with("service ") && !line.starts_with("relay "); });
    for (std::string& line : lines) {
        for (std::size_t at = 0; (at = line.find(mark)) != std::string::npos;)
            line.erase(at, mark.size() + kRandomDigits);
    }
    return lines;
}

/// The address of a relay, learnt from the service as any client would.
std::string relayHost(const CloudSimulator& cloud)
{
    const char* script = R"(
import json, sys, urllib.request as web
def get(path, fields):
    return web.build_opener(web.ProxyHandler({})).open(web.Request(sys.argv[1] + path, headers=fields))
login = get("/api/login/token", {"Authorization": sys.argv[2]})
bearer = "X-Bearer " + json.load(login)["content"]["token"] + ";T1"
reply = get("/api/device/login/D1", {"Authorization": bearer, "X-Session-ID": login.headers["X-Session-ID"]})
print(reply.readline().decode().strip(), end="")
)";
    return runTool(
        {kPython, "-c", script, cloud.serviceUrl(), makeBasicAuthorization({Simulator::kUser, Simulator::kPassword})});
}

TEST_F(CloudConnect, EachStepCarriesWhatItsPeerExpectsAndNoMore)
{
    TestCertificates certificates;
    CloudSimulator cloud(presenting(certificates.signedByCa()));
    const auto trust = addToSystemRoots(certificates.caFile());
    connect(createSession(cloud.serviceUrl("https")));

    const std::string cookies = " | Cookie: RELAY_SESSION=remote; SESSIONID=cookie";
    Lines lines = wire(cloud);
    ASSERT_EQ(lines.size(), 6u);
    std::sort(lines.end() - 2, lines.end());
    EXPECT_EQ(lines, (Lines{
                         "service GET /api/login/token",
                         "service GET /api/login/token | Authorization: " +
                             makeBasicAuthorization({Simulator::kUser, Simulator::kPassword}),
                         "service GET /api/device/login/D1?rhttpl=1&v=2 | Authorization: X-Bearer bearer;T1 | "
                         "X-Session-ID: session",
                         "relay GET /?ssotkp=sso | X-Session-ID: session" + cookies,
                         "relay GET /apix/cameras" + cookies,
                         "relay GET /apix/system/tzinfo" + cookies,
                     }));
    EXPECT_FALSE(logLines("/api/device/login/D1").empty());
}

TEST_F(CloudConnect, ServiceThatFailsVerificationIsSentNothing)
{
    TestCertificates certificates;
    const auto trust = addToSystemRoots(certificates.caFile());
    for (const auto& identity : {certificates.selfSigned(), certificates.signedByCa({"elsewhere.example"})}) {
        CloudSimulator cloud(presenting(identity));
        EXPECT_EQ(startConnect(createSession(cloud.serviceUrl("https"))).wait(), CORVA_ERR_CLOUD_CONNECT_FAILED);
        EXPECT_EQ(cloud.journal(), Lines());
    }
}

// A relay's certificate is not checked, so whatever it sets must not reach the service, and the reverse.
TEST_F(CloudConnect, ServiceAndTheRelaysUnderItsNameKeepTheirCookiesApart)
{
    // The names resolve only in a namespace of the test's own.
    if (!std::getenv("CORVA_NAMESPACE_ADDRESS")) {
        const std::string output = runTool(
            {sourcePath("tests/cloud/in_namespace.sh"), "--hosts", sourcePath("tests/cloud/cloud.hosts"),
             CORVA_TEST_PROGRAM, "--gtest_filter=CloudConnect.ServiceAndTheRelaysUnderItsNameKeepTheirCookiesApart"});
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    CloudSimulator cloud({"--cloud-domain", "cloud.test"});
    std::string url = cloud.serviceUrl();
    url.replace(url.find("127.0.0.1"), 9, "cloud.test");
    const CorvaHandle session = createSession(url);
    connect(session);
    // The second device login goes to the service after a relay has set its cookie for all of the service's name.
    connect(session);

    Lines service;
    Lines relay;
    for (const std::string& line : wire(cloud))
        (line.starts_with("service ") ? service : relay).push_back(line);
    ASSERT_EQ(cloud.deviceLogins(), 2u);
    for (const std::string& line : service)
        EXPECT_EQ(line.find("RELAY_WIDE"), std::string::npos) << line;
    ASSERT_FALSE(relay.empty());
    for (const std::string& line : relay) {
        EXPECT_EQ(line.find("SERVICE="), std::string::npos) << line;
        if (line.starts_with("relay GET /apix/")) {
            EXPECT_NE(line.find("SESSIONID=cookie"), std::string::npos) << line;
        }
    }
}

TEST_F(CloudConnect, ConnectsAtOnceShareTheServiceLoginAndOutliveTheirSession)
{
    CloudSimulator cloud;
    const CorvaHandle session = createSession(cloud.serviceUrl());
    const Completion* connects[] = {&startConnect(session, "D1"), &startConnect(session, "D2"),
                                    &startConnect(session, "unknown")};
    EXPECT_EQ(corvaDestroyCloudSession(session), CORVA_OK);

    EXPECT_EQ(connects[0]->wait(), CORVA_OK);
    EXPECT_EQ(connects[1]->wait(), CORVA_OK);
    EXPECT_EQ(connects[2]->wait(), CORVA_ERR_CLOUD_CONNECT_FAILED);
    EXPECT_EQ(cloud.count("Authorization: Basic"), 1u);
    EXPECT_EQ(cloud.deviceLogins(), 3u);
}

TEST_F(CloudConnect, RefusedLoginIsNotAuthorizedAndAnUnreachableServiceIsNot)
{
    CloudSimulator cloud;
    EXPECT_EQ(startConnect(createSession(cloud.serviceUrl(), "", "wrong-secret")).wait(), CORVA_ERR_NOT_AUTHORIZED);
    EXPECT_EQ(cloud.count("Authorization: Basic"), 1u);

    cloud.kill();
    for (const std::string& url : {cloud.serviceUrl(), std::string("no URL"), std::string()})
        EXPECT_EQ(startConnect(createSession(url)).wait(), CORVA_ERR_CLOUD_CONNECT_FAILED) << url;
}

TEST_F(CloudConnect, ExpiredServiceLoginIsRenewedUnnoticedButOnlyOnce)
{
    CloudSimulator cloud;
    const CorvaHandle session = createSession(cloud.serviceUrl());
    const CorvaHandle dvr = connect(session);

    cloud.command({"expire", "service"});
    const Completion* connects[] = {&startConnect(session, "D1"), &startConnect(session, "D2")};
    for (const Completion* connected : connects)
        EXPECT_EQ(connected->wait(), CORVA_OK);
    EXPECT_EQ(cloud.count("Authorization: Basic"), 2u);

    cloud.command({"expire", "service"});
    cloud.command({"expire", "relays"});
    Completion refreshed;
    CorvaHandle op = 0;
    check(corvaRefreshDvrInfo(dvr, Completion::onDone, &refreshed, &op));
    EXPECT_EQ(refreshed.wait(), CORVA_OK);

    const std::size_t before = cloud.deviceLogins();
    cloud.arrangeReply(kDevicePath, 401, "");
    EXPECT_EQ(startConnect(session).wait(), CORVA_ERR_NOT_AUTHORIZED);
    EXPECT_EQ(cloud.deviceLogins(), before + 2);
}

TEST_F(CloudConnect, EveryBadReplyEndsTheConnectOnceWithItsResult)
{
    CloudSimulator cloud;
    const std::string relay = relayHost(cloud);
    // The relay challenges this token, which shows that the reply was accepted.
    const std::string unknownToken = relay + "\n$SSOTKP=unknown-secret\n\n";
    const auto padded = [](std::string text, std::size_t size) { return text.append(size - text.size(), ' '); };
    const std::string token = R"({"content": {"token": "unknown-secret"}})";

    constexpr CorvaResult kRefused = CORVA_ERR_NOT_AUTHORIZED;
    constexpr CorvaResult kFailed = CORVA_ERR_CLOUD_CONNECT_FAILED;
    const struct {
        const char* path;
        int status;
        std::string body;
        CorvaResult result;
        Ending ending = Ending::Whole;
    } cases[] = {
        {kTokenPath, 500, "", kFailed},
        {kTokenPath, 200, "", kFailed},
        {kTokenPath, 200, R"({"token": "misplaced-secret"})", kFailed},
        {kTokenPath, 200, R"({"content": {"token": "a-secret\r\nEvil: 1"}})", kFailed},
        {kTokenPath, 200, token, kFailed, Ending::Cut},
        {kTokenPath, 200, padded(token, 1048576), kRefused},
        {kTokenPath, 200, padded(token, 1048577), kFailed},
        {kDevicePath, 401, "no", kRefused, Ending::Stall},
        {kDevicePath, 500, "no", kFailed, Ending::Cut},
        {kDevicePath, 204, "", kFailed},
        {kDevicePath, 200, "", kFailed},
        {kDevicePath, 200, relay + "\nSESSIONID=a-secret\rEvil: 1", kFailed},
        {kDevicePath, 200, unknownToken, kFailed, Ending::Cut},
        {kDevicePath, 200, padded(unknownToken, 524288), kRefused},
        {kDevicePath, 200, padded(unknownToken, 524289), kFailed},
        {kDevicePath, 200, padded(unknownToken, 2 * 524289), kFailed, Ending::Stall},
        {kDevicePath, 200, "127.0.0.1:" + std::to_string(freePort()), kFailed},
        {"ssotkp", 503, "", kFailed},
        {"/apix/cameras", 401, "", kRefused},
    };
    for (const auto& bad : cases) {
        cloud.arrangeReply(bad.path, bad.status, bad.body, bad.ending);
        const Completion& connected = startConnect(createSession(cloud.serviceUrl()));
        EXPECT_EQ(connected.wait(), bad.result) << "case " << &bad - cases;
        EXPECT_EQ(connected.dvr(), 0u);
        cloud.forgetArrangedReplies();
    }

    EXPECT_EQ(cloud.journal("Evil"), Lines());
    EXPECT_EQ(cloud.count("relay GET /?ssotkp=unknown"), 1u);
    for (const std::string& line : cloud.journal("relay GET"))
        EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
}

TEST_F(CloudConnect, ArgumentsCannotChangeARequest)
{
    CloudSimulator cloud;
    const CorvaHandle session = createSession(cloud.serviceUrl());
    CorvaHandle out = 0;
    for (int missing = 0; missing < 4; ++missing) {
        const char* texts[] = {"", "", "", ""};
        texts[missing] = nullptr;
        EXPECT_EQ(corvaCreateCloudSession(host.context(), texts[0], texts[1], nullptr, texts[2], texts[3], &out),
                  CORVA_ERR_INVALID_ARGUMENT);
    }
    const auto start = [&](const char* tenant, const char* device) {
        return corvaStartConnectCloudDvr(session, tenant, device, nullptr, nullptr, &out);
    };
    EXPECT_EQ(start(nullptr, "D1"), CORVA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(start("T1", nullptr), CORVA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(start("T1\r\nEvil: 1", "D1"), CORVA_ERR_UNEXPECTED);
    // A server may decode the path before it resolves dot segments or splits it.
    for (const char* device : {"", ".", "..", "%2e%2E", ".%2e", "../D1", "a/b", "a%2Fb", "a\\b", "a%5cb"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(start("T1", device), CORVA_ERR_UNEXPECTED);
    }
    EXPECT_EQ(out, 0u);

    EXPECT_EQ(startConnect(session, "..D1?x=%41 #\r\n").wait(), CORVA_ERR_CLOUD_CONNECT_FAILED);
    EXPECT_EQ(cloud.deviceLogins(), 1u);
    EXPECT_EQ(cloud.count("service GET /api/device/login/..D1%3Fx=%41%20%23%0D%0A?rhttpl=1&v=2 |"), 1u);
}

TEST_F(CloudConnect, HostMayLeaveWhileTheServiceIsSilent)
{
    CloudSimulator cloud;
    cloud.arrangeReply(kDevicePath, 200, "half of this never comes", Ending::Stall);
    const Completion& connected = startConnect(createSession(cloud.serviceUrl()));
    ASSERT_TRUE(waitUntil([&] { return cloud.deviceLogins() == 1; }));
    host.stop();
    EXPECT_EQ(connected.calls(), 0);
}

} // namespace
} // namespace tervane::test
