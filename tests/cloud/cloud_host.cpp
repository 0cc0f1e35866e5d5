#include "tests/cloud/cloud_host.h"

#include "tvcore/web/auth/credentials.h"

namespace tervane::test {

CloudHost::CloudHost()
{
    constexpr int kEverything = 7;
    captureLog(kEverything);
}

CloudHost::~CloudHost()
{
    host.stop();
    for (const Completion& connect : connects_)
        host.own(connect.dvr(), corvaDestroyDvrConnection);

    const std::string basic = makeBasicAuthorization({Simulator::kUser, Simulator::kPassword});
    for (const std::string& secret : {std::string(CloudSimulator::kSecretMark), basic, std::string("stream-token-")})
        EXPECT_EQ(logLines(secret), std::vector<std::string>());
}

CorvaHandle CloudHost::createSession(const std::string& serviceUrl, const std::string& stunServer, const char* password)
{
    CorvaHandle session = 0;
    check(corvaCreateCloudSession(host.context(), serviceUrl.c_str(), stunServer.c_str(), nullptr, Simulator::kUser,
                                  password, &session));
    return host.own(session, corvaDestroyCloudSession);
}

const Completion& CloudHost::startConnect(CorvaHandle session, const char* device)
{
    Completion& connected = connects_.emplace_back();
    CorvaHandle op = 0;
    check(
        corvaStartConnectCloudDvr(session, CloudSimulator::kTenant, device, Completion::onConnected, &connected, &op));
    return connected;
}

CorvaHandle CloudHost::connect(CorvaHandle session, const char* device)
{
    const Completion& connected = startConnect(session, device);
    check(connected.wait());
    return connected.dvr();
}

CorvaHandle CloudHost::playLive(CorvaHandle dvr, const char* camera)
{
    const CorvaHandle stream = host.createStream(dvr, camera);
    check(corvaStartLive(host.createPlayer({stream})));
    waitForFrame(stream);
    captureLog();
    return stream;
}

void CloudHost::expectLivePictures(Simulator& simulator, CorvaHandle stream, const char* camera, CorvaTime after)
{
    for (int i = 0; i < 4; ++i) {
        const Frame frame = waitForFrame(stream, [&](const Frame& next) { return next.time > after; });
        EXPECT_TRUE(frame.planes == simulator.picture(camera, frame.time)) << camera << " at " << frame.time;
        after = frame.time;
    }
}

} // namespace tervane::test
