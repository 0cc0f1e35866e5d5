#include "tests/support/log_capture.h"
#include "tests/support/run_until.h"
#include "tests/support/simulator.h"
#include "tests/zel/pipeline.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/core/random_source.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/net/net_name_resolver.h"
#include "tvcore/web/auth/basic_client_auth_scheme.h"
#include "tvcore/web/auth/scheme_client_authenticator.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/http_zel_client_transport.h"
#include "tvcore/zel/web_socket_zel_connect_client.h"
#include "tvcore/zel/zel_stream_retriever.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tervane::test {
namespace {

using std::to_string;
using enum dir::Direction;
using Times = std::vector<std::uint64_t>;

constexpr std::uint64_t kSecond = Simulator::kSecond;
constexpr std::uint64_t kFrame = Simulator::kFrameInterval;

Times timesFrom(std::uint64_t first, std::uint64_t end, std::uint64_t step)
{
    Times times;
    for (std::uint64_t time = first; time < end; time += step)
        times.push_back(time);
    return times;
}

Times videoTimes(const Pipeline& pipeline)
{
    Times times;
    for (const SampleRef& sample : pipeline.samples) {
        if (sample->track == 1)
            times.push_back(sample->time.count());
    }
    return times;
}

std::string loopback(std::uint16_t port)
{
    return "127.0.0.1:" + to_string(port);
}

/// Retrievers on the real loop and network, with the simulator as their recorder.
class Simulated : public testing::Test {
protected:
    Simulated()
    {
        auto sockets = std::make_shared<AsioSocketFactory>(reactor);
        auto connectors = std::make_shared<NetHttpConnectorFactory>(
            sockets, std::make_shared<AsyncSslSocketFactory>(reactor, sockets, false, false),
            std::make_shared<NetNameResolver>(reactor));
        auto authenticator = std::make_shared<SchemeClientAuthenticator>();
        authenticator->addScheme(std::make_shared<BasicClientAuthScheme>(
            std::make_shared<SingleUserCredentialsProvider>(Simulator::kUser, Simulator::kPassword)));
        httpClient = std::make_shared<NetHttpClient>(reactor, buffers, connectors);
        httpClient->setAuthenticator(authenticator);
    }

    ~Simulated() override
    {
        retriever.reset();
        httpClient.reset();
        runPending(*reactor);
        reactor->discardPendingWork();
    }

    std::shared_ptr<ZelStreamRetriever> makeRetriever(std::shared_ptr<ZelConnectClient> client,
                                                      const std::string& camera, Pipeline& consumer)
    {
        auto api = std::make_shared<BasicWebServiceClient>(httpClient, "https://" + loopback(recorder->apiPort()));
        auto made = std::make_shared<ZelStreamRetriever>(reactor, std::move(client), camera, "main", "url");
        made->setTokenRequester(std::make_shared<HttpStreamTokenRequester>(reactor, api, camera));
        consumer.connectTo(*made, reactor);
        return made;
    }

    void connectTo(std::uint16_t port)
    {
        retriever = makeRetriever(std::make_shared<WebSocketZelConnectClient>(reactor, httpClient, buffers, samples,
                                                                              random, loopback(port), false),
                                  "1", pipeline);
    }

    bool runUntil(const Condition& condition, Duration limit = kWaitLimit)
    {
        return test::runUntil(*reactor, condition, limit);
    }
    bool runUntilLine(const std::string& line)
    {
        return runUntil([&] { return pipeline.hasLine(line); });
    }
    bool runUntilJournal(const std::string& part, std::size_t count = 1)
    {
        return runUntil([&] { return recorder->journal(part).size() >= count; });
    }

    void expectRecordersBytes(const Pipeline& consumer, const std::string& camera = "1")
    {
        for (const SampleRef& sample : consumer.samples) {
            ASSERT_TRUE(sample->payload().toString() == recorder->payload(camera, sample->track, sample->time.count()))
                << "track " << sample->track << " at " << sample->time;
        }
    }

    const std::shared_ptr<AsioReactor> reactor = makeAsioReactor();
    const std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(1024);
    const std::shared_ptr<SamplePool> samples = std::make_shared<SamplePool>(buffers);
    const std::shared_ptr<RandomSource> random = std::make_shared<SecureRandomSource>();
    std::shared_ptr<NetHttpClient> httpClient;
    std::optional<Simulator> recorder;
    Pipeline pipeline;
    std::shared_ptr<ZelStreamRetriever> retriever;
};

/// The parameter is the carrier, as the simulator's journal names it.
class EitherCarrier : public Simulated, public testing::WithParamInterface<std::string> {
protected:
    EitherCarrier()
    {
        recorder.emplace(Lines{carrier == "http" ? "--no-websocket" : "--chop"});
        connectTo(recorder->streamPort());
    }

    /// Kills the recorder in mid-stream, and returns the command with which the stream is taken up again.
    std::string restartRecorder(std::size_t afterSamples)
    {
        EXPECT_TRUE(runUntil([&] { return pipeline.samples.size() >= afterSamples; }));
        recorder->kill();
        EXPECT_TRUE(runUntilLine("ConnectionLost"));
        const Lines lines = pipeline.takeLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "ConnectionLost"), 1);
        lastTimeBeforeLoss = videoTimes(pipeline).back();
        pipeline.samples.clear();

        recorder->restart();
        EXPECT_TRUE(runUntil([&] { return pipeline.samples.size() >= 3; }));
        expectRecordersBytes(pipeline);
        return recorder->journal(carrier + " start").at(0);
    }

    const std::string carrier = GetParam();
    std::uint64_t lastTimeBeforeLoss = 0;
};

INSTANTIATE_TEST_SUITE_P(, EitherCarrier, testing::Values("websocket", "http"),
                         [](const auto& info) { return info.param; });

TEST_P(EitherCarrier, LiveStreamArrivesAndIsAcknowledged)
{
    retriever->startLive();
    ASSERT_TRUE(runUntil([&] { return pipeline.samples.size() >= 50; }));
    ASSERT_TRUE(runUntilJournal(carrier + " ack", 50));

    EXPECT_TRUE(retriever->isLive());
    const Times times = videoTimes(pipeline);
    EXPECT_EQ(times, timesFrom(times.front(), times.back() + 1, kFrame));
    expectRecordersBytes(pipeline);
    ASSERT_EQ(pipeline.descriptions.size(), 2u);
    EXPECT_EQ(pipeline.descriptions[0].width, static_cast<std::uint32_t>(Simulator::kWidth));
    EXPECT_EQ(pipeline.descriptions[1].info.codec, CodecType::G711);

    const Lines acks = recorder->journal(" ack");
    for (std::size_t i = 0; i < acks.size(); ++i)
        ASSERT_EQ(acks[i], carrier + " ack " + to_string(i + 1));
}

TEST_P(EitherCarrier, RecordingArrivesWithItsGapAndItsEnd)
{
    const std::uint64_t start = Simulator::kGapStart - 2 * kSecond;
    retriever->start(Time(start), Forwards);
    ASSERT_TRUE(runUntilLine("gap " + to_string(Simulator::kGapStart - kFrame) + ".." + to_string(Simulator::kGapEnd)));
    Times times = videoTimes(pipeline);
    times.resize(2 * kSecond / kFrame);
    EXPECT_EQ(times, timesFrom(start, Simulator::kGapStart, kFrame));
    expectRecordersBytes(pipeline);

    // A seek in mid-stream, whose recording is held up by the pipeline for a whole window.
    pipeline.samples.clear();
    pipeline.setStalled(true);
    const std::uint64_t lastSeconds = Simulator::kRecordingEnd - 3 * kSecond;
    retriever->start(Time(lastSeconds), Forwards);
    ASSERT_TRUE(runUntil([&] { return samples->outstanding() >= 32; }));
    pipeline.setStalled(false);
    ASSERT_TRUE(runUntilLine("end"));
    EXPECT_EQ(videoTimes(pipeline), timesFrom(lastSeconds, Simulator::kRecordingEnd, kFrame));
    expectRecordersBytes(pipeline);
}

TEST_P(EitherCarrier, KeyFramesArriveInBothDirections)
{
    Times expected = timesFrom(Simulator::kRecordingStart, Simulator::kGapStart, kSecond);
    for (const std::uint64_t time : timesFrom(Simulator::kGapEnd, Simulator::kRecordingEnd, kSecond))
        expected.push_back(time);

    for (const dir::Direction direction : {Forwards, Backwards}) {
        retriever->startIFrames(Time(expected.front()), direction, Duration::seconds(1));
        ASSERT_TRUE(runUntilLine("end"));
        EXPECT_EQ(videoTimes(pipeline), expected);
        EXPECT_TRUE(pipeline.hasLine("gap " + to_string(expected[19]) + ".." + to_string(expected[20])));
        expectRecordersBytes(pipeline);

        pipeline.samples.clear();
        pipeline.takeLines();
        std::reverse(expected.begin(), expected.end());
    }
}

TEST_P(EitherCarrier, KeyFramesOfFastPlayAdvanceThoughTheyComeLessOftenThanAsked)
{
    // At four times the speed a key frame is asked for every half second, and there is one each second.
    retriever->startIFrames(Time(Simulator::kRecordingStart + kSecond / 2), Forwards, Duration::milliseconds(500));
    ASSERT_TRUE(runUntil([&] { return videoTimes(pipeline).size() >= 5; }));
    Times times = videoTimes(pipeline);
    times.resize(5);
    EXPECT_EQ(times, timesFrom(Simulator::kRecordingStart, Simulator::kRecordingStart + 5 * kSecond, kSecond));
}

TEST_P(EitherCarrier, LiveStartWaitsForTheRecorderAndSurvivesItsDeath)
{
    recorder->kill();
    retriever->startLive();
    ASSERT_TRUE(runUntilLine("ConnectFailed"));
    recorder->restart();
    EXPECT_NE(restartRecorder(5).find("startTime=now"), std::string::npos);
}

TEST_P(EitherCarrier, RecordingGoesOnAfterTheRecordersDeath)
{
    retriever->start(Time(Simulator::kRecordingStart), Forwards);
    const std::string command = restartRecorder(100);
    EXPECT_NE(command.find("searchDir=0 startTime=" + to_string(lastTimeBeforeLoss)), std::string::npos) << command;
}

TEST_P(EitherCarrier, ReversePlayGoesOnAfterTheRecordersDeath)
{
    // The window keeps the recorder from sending all 40 key frames before it is killed.
    pipeline.reaction = {"described sample 1@" + to_string(Simulator::kRecordingEnd - kSecond),
                         [this] { recorder->setMuted(true); }};
    retriever->startIFrames(Time(Simulator::kRecordingEnd - kSecond), Backwards, Duration::seconds(1));
    const std::string command = restartRecorder(1);
    EXPECT_NE(command.find("dir=1 iframe=1 interval=1"), std::string::npos) << command;
    const Times times = videoTimes(pipeline);
    EXPECT_EQ(times.at(0), lastTimeBeforeLoss);
    EXPECT_LT(times.at(1), times.at(0));
}

TEST_P(EitherCarrier, HostileSizeEndsInAReconnect)
{
    retriever->startLive();
    ASSERT_TRUE(runUntil([&] { return !pipeline.samples.empty(); }));
    recorder->inject(objectHead("smpl", 0xFFFFFFFF));
    ASSERT_TRUE(runUntilLine("ConnectionLost"));
    pipeline.samples.clear();
    ASSERT_TRUE(runUntil([&] { return !pipeline.samples.empty(); }));
    EXPECT_LT(buffers->totalBuffers(), 20'000u);
}

TEST_P(EitherCarrier, DestructionInAnyStateClosesTheStream)
{
    // After ever more turns of the loop: while connecting, fetching the token, starting, and being blocked.
    pipeline.setStalled(true);
    bool blocked = false;
    for (int turns = 0; !blocked; turns += 1 + turns / 8) {
        connectTo(recorder->streamPort());
        retriever->start(Time(Simulator::kRecordingStart), Forwards);
        const auto before = samples->outstanding();
        int left = turns;
        ASSERT_TRUE(runUntil([&] {
            blocked = samples->outstanding() >= before + 30;
            return blocked || left-- == 0;
        }));
        retriever.reset();
    }
    EXPECT_TRUE(runUntil([&] { return recorder->journal(" open").size() == recorder->journal(" close").size(); }));
    EXPECT_TRUE(runUntil([&] { return samples->outstanding() == 0; }));
}

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(Simulated, ADarkStreamPortTakesConnectionsAndAnswersNothingUntilItIsLit)
{
    const Duration aWhile = Duration::seconds(1);
    recorder.emplace();
    recorder->setDark(60);
    connectTo(recorder->streamPort());
    retriever->startLive();
    EXPECT_FALSE(runUntil([&] { return !pipeline.samples.empty() || !pipeline.takeLines().empty(); }, aWhile));
    EXPECT_TRUE(recorder->journal("websocket").empty());
    recorder->setDark(0);
    ASSERT_TRUE(runUntil([&] { return pipeline.samples.size() >= 5; }));

    // A stream that is playing stops where it is, and goes on from there.
    recorder->setDark(60);
    EXPECT_FALSE(runUntil([] { return false; }, Duration::milliseconds(300)));
    const std::size_t before = pipeline.samples.size();
    EXPECT_FALSE(runUntil([&] { return pipeline.samples.size() > before; }, aWhile));
    recorder->setDark(0);
    ASSERT_TRUE(runUntil([&] { return pipeline.samples.size() >= before + 5; }));
    const Times times = videoTimes(pipeline);
    EXPECT_EQ(times, timesFrom(times.front(), times.back() + 1, kFrame));
}

TEST_F(Simulated, TheRecordersClockRunsAsFarAheadOrBehindAsItIsSet)
{
    const std::int64_t second = kSecond;
    const std::string recordedUntilNow = to_string(systemNow() / second - 600) + ":now";
    recorder.emplace(Lines{"--clock-offset", "5", "--recording", recordedUntilNow});
    connectTo(recorder->streamPort());
    for (const int offset : {5, -3}) {
        SCOPED_TRACE(offset);
        if (offset != 5)
            recorder->setClockOffset(offset);
        pipeline.samples.clear();
        retriever->startLive();
        ASSERT_TRUE(runUntil([&] { return !pipeline.samples.empty(); }));
        // Live play begins at the key frame before the recorder's present.
        const auto ahead = static_cast<std::int64_t>(videoTimes(pipeline).front()) - systemNow();
        EXPECT_GT(ahead, offset * second - 2 * second);
        EXPECT_LT(ahead, offset * second + second / 2);

        // Its recording reaches its own present, and what is later than that is not found.
        pipeline.samples.clear();
        pipeline.takeLines();
        retriever->start(Time(systemNow() + 2 * second), Forwards);
        ASSERT_TRUE(runUntil([&] { return !pipeline.samples.empty() || pipeline.hasLine("end"); }));
        EXPECT_EQ(pipeline.samples.empty(), offset < 2);
    }
}

TEST_F(Simulated, ACameraAnswersAStartThatFindsNothingAfterItsDelay)
{
    recorder.emplace(Lines{"--camera", "Slow,notfound=1.5,size=320x180"});
    connectTo(recorder->streamPort());
    const Time afterTheRecording(Simulator::kRecordingEnd + 10 * kSecond);
    for (const double delay : {1.5, 0.5}) {
        SCOPED_TRACE(delay);
        if (delay != 1.5)
            recorder->setNotFoundDelay("1", delay);
        pipeline.takeLines();
        const auto sent = std::chrono::steady_clock::now();
        retriever->start(afterTheRecording, Forwards);
        ASSERT_TRUE(runUntilLine("end"));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::duration<double>(delay));
    }
}

TEST_F(Simulated, FallbackAfterAWebSocketSurvivesBeingBlocked)
{
    const LogCapture log(log::Level::Notice);
    recorder.emplace(Lines{"--ignore-window"});
    connectTo(recorder->streamPort());
    retriever->start(Time(Simulator::kRecordingStart), Forwards);
    ASSERT_TRUE(runUntilLine("end"));

    // The WebSocket's unblock callback must have gone with it.
    recorder->arrangeReply("/ws/zelserver", 404, "");
    recorder->dropStreams();
    ASSERT_TRUE(runUntilLine("ConnectionLost"));
    pipeline.takeLines();
    pipeline.samples.clear();
    pipeline.setStalled(true);
    retriever->start(Time(Simulator::kRecordingStart), Forwards);
    ASSERT_TRUE(runUntil([&] { return log.contains("Blocking source"); }));
    pipeline.setStalled(false);
    ASSERT_TRUE(runUntilLine("end"));
    EXPECT_TRUE(runUntil([&] { return log.contains("No unblock callback"); }));
}

TEST_F(Simulated, ChannelsShareASessionThroughAProxyThatPassesNoWebSocket)
{
    recorder.emplace();
    const TempDir folder;
    const std::uint16_t port = freePort();
    writeFile(folder.file("nginx.conf"),
              "daemon off; master_process off; pid nginx.pid; events {} http { access_log off;"
              "client_body_temp_path t; proxy_temp_path t; fastcgi_temp_path t; uwsgi_temp_path t; scgi_temp_path t;"
              "server { listen " +
                  loopback(port) + "; location / { proxy_buffering off; proxy_pass http://" +
                  loopback(recorder->streamPort()) + "; } } }");
    const PeerProcess nginx({"nginx", "-p", folder.path(), "-c", "nginx.conf", "-e", "error.log"});
    waitForPort(port);

    connectTo(port);
    retriever->start(Time(Simulator::kRecordingEnd - 2 * kSecond), Forwards);
    ASSERT_TRUE(runUntilLine("end"));
    expectRecordersBytes(pipeline);
    EXPECT_EQ(recorder->journal("http start").size(), 1u);

    auto service = std::make_shared<BasicWebServiceClient>(httpClient, "http://" + loopback(port));
    GenericZelMultiplexClient multiplex(
        reactor, std::make_shared<HttpZelClientTransport>(reactor, service, buffers, random), buffers, samples);
    Pipeline second;
    Pipeline third;
    const auto secondRetriever = makeRetriever(multiplex.createConnectClient(), "2", second);
    auto thirdRetriever = makeRetriever(multiplex.createConnectClient(), "1", third);
    secondRetriever->startLive();
    thirdRetriever->startLive();
    ASSERT_TRUE(runUntil([&] { return !second.samples.empty() && !third.samples.empty(); }));

    // A command that is too long for the session fails its own channel only.
    thirdRetriever->setUrl(std::string(600, 'u'));
    EXPECT_TRUE(third.hasLine("UnknownError"));
    ASSERT_TRUE(runUntilJournal("http close"));
    const std::size_t beyondTheWindow = second.samples.size() + 40;
    ASSERT_TRUE(runUntil([&] { return second.samples.size() >= beyondTheWindow; }));
    expectRecordersBytes(second, "2");
    expectRecordersBytes(third);
    EXPECT_EQ(recorder->journal("http close").size(), 1u);
}

} // namespace
} // namespace tervane::test
