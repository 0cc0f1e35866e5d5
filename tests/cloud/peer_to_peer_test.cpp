#include "tests/cloud/cloud_host.h"

#include <cstdlib>
#include <optional>

namespace tervane::test {
namespace {

/// The library gathers candidates on the machine's real interfaces. So each of these tests starts itself once more, in
/// a network namespace that has nothing but the simulator, and only does its work in there.
class PeerToPeer : public CloudHost {
protected:
    /// False outside the namespace, once the test has run inside it.
    bool enterNamespace(std::vector<std::string> options = {})
    {
        const char* address = std::getenv("CORVA_NAMESPACE_ADDRESS");
        if (!address) {
            const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
            const std::string output = runTool(
                {sourcePath("tests/cloud/in_namespace.sh"), CORVA_TEST_PROGRAM, "--gtest_filter=PeerToPeer." + name});
            EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
            return false;
        }

        const std::string stunPort = std::to_string(freePort());
        options.insert(options.end(), {"--peer-address", address, "--stun-port", stunPort});
        cloud.emplace(options);
        session = createSession(cloud->serviceUrl(), address + (":" + stunPort));
        return true;
    }

    std::optional<CloudSimulator> cloud;
    CorvaHandle session = 0;
};

TEST_F(PeerToPeer, StreamsShareOneLink)
{
    if (!enterNamespace())
        return;
    const CorvaHandle dvr = connect(session);
    check(corvaDestroyCloudSession(session));
    for (const char* camera : {"1", "2"})
        expectLivePictures(*cloud, playLive(dvr, camera), camera);
    EXPECT_EQ(cloud->count("link up"), 1u);
    EXPECT_EQ(cloud->count("sctp start"), 2u);
    EXPECT_EQ(cloud->count("/streaming"), 0u);
}

TEST_F(PeerToPeer, PlayResumesOnANewLinkAfterTheOldOneHasDied)
{
    if (!enterNamespace())
        return;
    const CorvaHandle stream = playLive(connect(session), "2");

    cloud->dropStreams();
    expectLivePictures(*cloud, stream, "2", now());
    // This time nothing tells the library, which takes its idle time and a failed live check to find out.
    cloud->command({"cut"});
    expectLivePictures(*cloud, stream, "2", now());
    EXPECT_EQ(logLines("Live check failed").size(), 1u);
    EXPECT_EQ(cloud->count("link up"), 3u);
    EXPECT_EQ(cloud->count("sctp start"), 3u);
    EXPECT_EQ(cloud->count("/streaming"), 0u);
}

TEST_F(PeerToPeer, FailedChecksLeaveTheRelayButFailedSignallingFailsTheConnect)
{
    if (!enterNamespace())
        return;
    cloud->arrangeReply("/sg/sessions", 404, "");
    EXPECT_EQ(startConnect(session).wait(), CORVA_ERR_CLOUD_CONNECT_FAILED);

    cloud->arrangeReply("/sg/sessions", 200, "candidate=1 1 UDP 1 192.0.2.99 9 typ host\nuserfrag=u\npassword=p\n");
    expectLivePictures(*cloud, playLive(connect(session), "2"), "2");
    EXPECT_EQ(cloud->count("relayed start"), 1u);
    EXPECT_EQ(cloud->count("relay POST /sg/sessions"), 2u);
}

TEST_F(PeerToPeer, LocalRelayIsNotOfferedALink)
{
    if (!enterNamespace({"--local-relay"}))
        return;
    connect(session);
    EXPECT_EQ(cloud->count("/sg/sessions"), 0u);
}

} // namespace
} // namespace tervane::test
