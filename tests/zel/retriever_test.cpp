/*
 * Drives a ZelStreamRetriever against scripted sockets and a clock that the tests move by hand,
 * and compares what it sends and what reaches the pipeline with lists of short lines. In most
 * tests a start is made, the recorder's answer is fed into the latest socket with receive(), and
 * then sent() and pipeline.takeLines() are read. Both of these empty what they read, so each
 * expectation covers only the time since the last one, and a step that is of no interest has to be
 * drained first. Replies must carry the request number and cookie of the start they belong to,
 * which is why tests count them or read them back from the command. The tests at the end run whole
 * HTTP sessions, many at once, to see that a silent recorder holds up no other.
 */
#include "tests/support/log_capture.h"
#include "tests/zel/pipeline.h"
#include "tests/zel/scripted_network.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/http_client.h"
#include "tvcore/zel/socket_zel_connect_client.h"
#include "tvcore/zel/web_socket_zel_connect_client.h"
#include "tvcore/zel/zel_connection.h"
#include "tvcore/zel/zel_stream_retriever.h"

namespace tervane::test {
namespace {

using std::to_string;
using enum dir::Direction;

// Sample times count microseconds, so 9 * kSecond appears in a line as 9000000.
constexpr std::uint64_t kSecond = 1'000'000;

// Keeps only the latest request: a new one overwrites guard and callback, so an earlier request
// can no longer be answered. Nothing is answered until a test calls answer() or complete().
struct FakeTokenRequester final : StreamTokenRequester {
    void requestToken(LivenessGuard newGuard, Callback newCallback) override
    {
        // Thrown ahead of the count, so attempts made while broken do not show in requests.
        if (broken)
            throw std::runtime_error("Not logged in");
        ++requests;
        guard = newGuard;
        callback = newCallback;
    }

    /// Without a token, a refusal.
    void answer(const std::string& token, int seconds = 0)
    {
        using enum Outcome;
        // With the default of 0 seconds a granted token serves one start only, and the next start
        // asks again.
        complete(token.empty() ? Refused : Granted, token, seconds);
    }

    void complete(Outcome outcome, const std::string& token = {}, int seconds = 0)
    {
        // An expired guard means that the asker has given the request up, and its callback must
        // not run any more.
        if (!guard.expired())
            callback(outcome, token, Duration::seconds(seconds));
    }

    bool broken = false;
    int requests = 0;
    LivenessGuard guard;
    Callback callback;
};

/// A retriever on a real socket connection, whose recorder is the test.
class Retriever : public ScriptedNetwork {
protected:
    Retriever()
    {
        create(std::make_shared<SocketZelConnectClient>(reactor, sockets, samples,
                                                        SocketAddress(kFamilyIpv4, "192.0.2.1", 8887)));
    }

    // May be called again within a test. The old retriever is let go only when the new one has
    // been made, and both use the same pipeline, which keeps its lines, its stall and its
    // reaction. The new retriever counts cookies and requests from 1.
    void create(std::shared_ptr<ZelConnectClient> newClient)
    {
        client = std::move(newClient);
        retriever = std::make_shared<ZelStreamRetriever>(reactor, client, "c", "main", "u");
        pipeline.connectTo(*retriever, reactor);
    }

    void receive(const std::string& objects)
    {
        // Lets a pending connect and the start behind it go through first, so that last() is the
        // socket now in use.
        run();
        feed(sockets->last(), objects);
    }

    /// Accepts the first start, and forgets what that has caused.
    void accept()
    {
        // Only track 1 gets a header. Samples from samplesAt() are on track 2, and so come out as
        // plain "sample 2@n" lines with neither description nor gap.
        receive(response(1) + section(1) + track(1));
        sent();
        pipeline.takeLines();
    }

    // Covers the latest socket only. What was left unread on an earlier connection does not show
    // here after a reconnect.
    Lines sent()
    {
        run();
        return describeObjects(sockets->last().takeSent());
    }

    /// The value of one parameter of the only command sent.
    std::string sentParam(const std::string& key)
    {
        // Anything but exactly one command gives "none", and a keep-alive counts as one. After ten
        // seconds or more of test time, call sent() before the step that should send the command.
        const Lines lines = sent();
        const std::size_t at = lines.size() == 1 ? lines[0].find(" " + key + "=") : std::string::npos;
        if (at == std::string::npos)
            return "none";
        // For "control 4 #3 url=third" and the key "url", " url=" is found at 12 and the value
        // starts at 12 + 3 + 2 = 17. No space follows, so the length is huge and substr() cuts it
        // at the end of the text, which gives "third".
        const std::size_t start = at + key.size() + 2;
        return lines[0].substr(start, lines[0].find(' ', start) - start);
    }

    // Works on sockets created from now on. A connection that is already up stays up until
    // cutConnection().
    void setRecorderUp(bool up)
    {
        using Mode = ScriptedSocket::ConnectMode;
        sockets->onCreate = [up](ScriptedSocket& socket) { socket.connectMode = up ? Mode::Succeed : Mode::Fail; };
    }

    void cutConnection()
    {
        // Ends the stream from the recorder's side. The run() after it lets the retriever notice,
        // while its reconnect waits for the clock to move on by two seconds.
        sockets->last().feedEnd();
        run();
    }

    // Both ends are included, so samplesAt(1, 33) holds 33 samples. They are on track 2, whose
    // header accept() does not send.
    static std::string samplesAt(int first, int last)
    {
        std::string objects;
        for (int time = first; time <= last; ++time)
            objects += sample(2, time);
        return objects;
    }

    // Both ends are included: numbered("ack ", 1, 3) gives "ack 1", "ack 2" and "ack 3", followed
    // by the lines of then.
    static Lines numbered(const std::string& prefix, int first, int last, const Lines& then = {})
    {
        Lines lines;
        for (int n = first; n <= last; ++n)
            lines.push_back(prefix + to_string(n));
        lines.insert(lines.end(), then.begin(), then.end());
        return lines;
    }

    /// What was sent, but for keep-alives.
    Lines sentCommands()
    {
        Lines commands = sent();
        // Keep-alives carry request number 0 and so are told from the commands, whose numbers
        // start at 1.
        std::erase(commands, "control 5 #0");
        return commands;
    }

    /// The cookie of the only start sent, which holds the given parameters.
    std::string expectStart(const std::string& params)
    {
        const Lines commands = sentCommands();
        EXPECT_EQ(commands.size(), 1u) << testing::PrintToString(commands);
        // The callers pass the result to std::stoi, which throws on text that is no number. "0"
        // lets the test go on to its other checks after the failure above.
        if (commands.size() != 1)
            return "0";
        // Several parameters match only where they stand side by side in the command, as in
        // "searchDir=0 startTime=400".
        EXPECT_NE(commands[0].find(params), std::string::npos) << commands[0] << " lacks " << params;
        // " cookie=" is 8 characters long, so at is where the value begins. In "control 1 #3
        // cameraId=c cookie=4 isExport=1" that is 23 + 8 = 31, and the text up to the next space
        // is "4".
        const std::size_t at = commands[0].find(" cookie=") + 8;
        return commands[0].substr(at, commands[0].find(' ', at) - at);
    }

    /// Accepts the latest start, whose cookie is given, and sends these objects in its section.
    void acceptStart(const std::string& cookie, const std::string& objects = {})
    {
        // Request numbers run on over reconnects and skip keep-alives, so requestId stays in step
        // only if each start that is sent gets one answer. A test that leaves a start unanswered
        // has to raise it by hand.
        receive(response(requestId++) + section(std::stoi(cookie)) + objects);
    }

    /// The next token request is due this long from now, and not a millisecond sooner.
    void expectNextRequestAfter(int milliseconds)
    {
        // For 2000 the clock stops at 1999 ms, where the count must not have moved, and again at
        // 2000 ms. The new request is then left open for the test to answer.
        const int before = tokens->requests;
        reactor->advance(Duration::milliseconds(milliseconds - 1));
        EXPECT_EQ(tokens->requests, before) << "before " << milliseconds << " ms";
        reactor->advance(Duration::milliseconds(1));
        EXPECT_EQ(tokens->requests, before + 1) << "after " << milliseconds << " ms";
    }

    /// Of the next start.
    std::uint32_t requestId = 1;
    // Has no part in a test until it is handed to setTokenRequester(). Without it a start goes out
    // with no token.
    const std::shared_ptr<FakeTokenRequester> tokens = std::make_shared<FakeTokenRequester>();
    Pipeline pipeline;
    std::shared_ptr<ZelConnectClient> client;
    // Declared after the pipeline and so destroyed before it, as the pipeline's sink calls back
    // into the pipeline by its address.
    std::shared_ptr<ZelStreamRetriever> retriever;
};

TEST_F(Retriever, EachKindOfStartSendsItsParameters)
{
    // Only the latest of the starts made while connecting is sent.
    retriever->start(Time(5), Forwards);
    // The start that this one replaces has used up cookie 1 but no request number, so the first
    // command is #1 with cookie 2.
    retriever->startLive();
    run();
    // A time above the largest signed 64-bit number, about 9.2e18, which must reach the wire
    // unchanged.
    retriever->start(Time(18'000'000'000'000'000'000u), Backwards);
    retriever->startExport(Time(7), Forwards);
    retriever->setMaxSize({640, 0});
    retriever->startIFrames(Time(8), Backwards, Duration::milliseconds(500));
    retriever->setMaxSize({0, 480});
    retriever->startIFrames(Time(9), Forwards, Duration::milliseconds(-2900));

    const std::string start = "control 1 #";
    // The interval is cut to whole seconds towards zero: 500 ms gives 0 and -2900 ms gives -2. A
    // width or height of 0 is left out of the command. The url goes with the live start only.
    EXPECT_EQ(
        sent(),
        (Lines{start + "1 cameraId=c cookie=2 maxinflight=32 startTime=now streamName=main url=u",
               start +
                   "2 cameraId=c cookie=3 maxinflight=32 searchDir=1 startTime=18000000000000000000 streamName=main",
               start + "3 cameraId=c cookie=4 isExport=1 maxinflight=32 searchDir=0 startTime=7 streamName=main",
               start + "4 cameraId=c cookie=5 dir=1 iframe=1 interval=0 maxWidth=640 maxinflight=32 startTime=8 "
                       "streamName=main",
               start + "5 cameraId=c cookie=6 dir=0 iframe=1 interval=-2 maxHeight=480 maxinflight=32 startTime=9 "
                       "streamName=main"}));
    EXPECT_EQ(sockets->sockets.size(), 1u);
}

TEST_F(Retriever, NewUrlSwitchesARunningStreamAndOtherwiseStartsLive)
{
    retriever->start(Time(5), Forwards);
    sent();
    // The start has not been answered yet, so a new url makes another start, with cookie 2. Once
    // response(2) has come, the next url goes out as command 4, which switches the stream in place
    // and needs no cookie.
    retriever->setUrl("second");
    EXPECT_EQ(sentParam("cookie"), "2");
    receive(response(2));
    retriever->setUrl("third");
    EXPECT_EQ(sent(), Lines{"control 4 #3 url=third"});
}

TEST_F(Retriever, DescriptionRidesOnTheFirstSampleOfItsTrack)
{
    retriever->setGeneration(7);
    retriever->startLive();
    sent();
    // The second header of section 1 makes no line, and the picture size that counts is the last
    // one before the first sample: 640 x 480, not the 1 x 1 ahead of it or the 2 x 2 after it. In
    // this live stream a leap of 100 s between two samples is no gap.
    receive(response(1) + section(1, true) + section(1) + track(1) + videoInfo(1, 1, 1) + track(1) +
            videoInfo(1, 640, 480) + track(32, MediaType::Audio) + audioInfo(32, 8000, 1, 16) + sample(1, 10) +
            videoInfo(1, 2, 2) + sample(1, 100 * kSecond) + sample(32, 30));

    EXPECT_EQ(pipeline.takeLines(),
              (Lines{"section", "described sample 1@10", "sample 1@100000000", "described sample 32@30"}));
    // One count for all tracks: two samples on track 1 and one on track 32 make three
    // acknowledgements.
    EXPECT_EQ(sent(), numbered("ack ", 1, 3));
    EXPECT_TRUE(retriever->isLive());
    EXPECT_TRUE(pipeline.sectionLive);
    EXPECT_EQ(pipeline.samples.at(0)->generation, 7);

    const TrackMetadata& video = pipeline.descriptions.at(0);
    EXPECT_TRUE(video.trackId == 1 && video.info.codec == CodecType::H264 && video.hasVideoInfo && !video.hasAudioInfo);
    EXPECT_EQ(std::pair(video.width, video.height), std::pair(640u, 480u));
    const TrackMetadata& audio = pipeline.descriptions.at(1);
    EXPECT_TRUE(audio.trackId == 32 && audio.hasAudioInfo && !audio.hasVideoInfo);
    EXPECT_EQ(std::tuple(audio.audioValue1, audio.audioValue2, audio.audioValue3), std::tuple(8000u, 1u, 16u));
}

// Recorded play runs forwards even when its start was searched for backwards. From 1000 s a first
// sample at 1005 s is therefore a gap, one microsecond less is not, and neither is 900 s. Key
// frames run in the direction given. At an interval of 10 s backwards, 940 s is a gap and 941 s is
// not. At 40 s forwards it takes 80 s, twice the interval. Track 2, which gets no header, reports
// none.
TEST_F(Retriever, GapsAreFoundInTheDirectionOfPlay)
{
    const Time start(1000 * kSecond);
    const auto recorded = [&] { retriever->start(start, Backwards); };
    const auto keyFrames = [&](dir::Direction direction, int seconds) {
        // The function is kept in the table after direction and seconds have gone out of scope, so
        // it holds copies of them.
        return [=, this] { retriever->startIFrames(start, direction, Duration::seconds(seconds)); };
    };
    const struct {
        std::function<void()> start;
        std::uint32_t track;
        std::uint64_t time;
        bool gap;
    } cases[] = {
        {recorded, 1, 1005 * kSecond, true},
        {recorded, 1, 1005 * kSecond - 1, false},
        {recorded, 1, 900 * kSecond, false},
        {recorded, 2, 2000 * kSecond, false},
        {keyFrames(Backwards, 10), 1, 940 * kSecond, true},
        {keyFrames(Backwards, 10), 1, 941 * kSecond, false},
        {keyFrames(Backwards, 10), 1, 2000 * kSecond, false},
        {keyFrames(Forwards, 40), 1, 1080 * kSecond, true},
        {keyFrames(Forwards, 40), 1, 1079 * kSecond, false},
    };
    std::uint32_t cookie = 0;
    for (const auto& step : cases) {
        step.start();
        // Each start takes the next cookie, and a section under another number would not belong to
        // it.
        receive(section(++cookie) + track(1) + sample(step.track, step.time));
        const std::string line = "sample " + to_string(step.track) + "@" + to_string(step.time);
        // With a gap, the description goes ahead of it as an element of its own. Without one, it
        // rides on the sample.
        const Lines withGap{"section", "description", "gap 1000000000.." + to_string(step.time), line};
        const Lines without{"section", step.track == 1 ? "described " + line : line};
        EXPECT_EQ(pipeline.takeLines(), step.gap ? withGap : without);
    }
}

TEST_F(Retriever, ControlMessagesBecomeElements)
{
    using enum zel::ResultCode;
    // Numbers are read strictly. An isLive that is empty, "x", "+-1" or above the 32-bit range
    // drops the whole message, while a bad liveTime, such as "12 " with its space, only becomes 0.
    // A cookie may be negative and wraps at 2^32: -4294967295 is 1, the cookie of the start. An
    // answer to request 2, which was not sent, is ignored. Tracks 0, 33 and 65535 are passed on
    // without description or gap in spite of their headers, while track 32 in an earlier test is
    // described.
    const std::pair<std::string, Lines> cases[] = {
        {response(1, NotFound), {"end"}},
        {response(1, MaxStreams), {"StreamLimitReached"}},
        {response(1, NotAuthorized), {"SenderError"}},
        {response(2, BadRequest), {}},
        {liveStatus({{"isLive", "-2147483648"}, {"liveTime", "+12"}}), {"live 12"}},
        {liveStatus({}), {"not live 0"}},
        {liveStatus({{"isLive", "1"}, {"liveTime", "12 "}}), {"live 0"}},
        {liveStatus({{"isLive", "x"}}), {}},
        {liveStatus({{"isLive", "2147483648"}}), {}},
        {liveStatus({{"isLive", "+-1"}}), {}},
        {liveStatus({{"isLive", ""}}), {}},
        {section(5) + noMoreData({{"cookie", "6"}}) + noMoreData({}) + noMoreData({{"cookie", "5x"}}), {"section"}},
        {section(1) + noMoreData({{"cookie", "-4294967295"}, {"error", "-0"}}), {"section", "end"}},
        {noMoreData({{"error", "3"}}), {"SenderError"}},
        {noMoreData({{"error", "disk"}}), {"SenderError"}},
        {sample(1, 1), {}},
        {section(1) + track(0) + track(33) + videoInfo(0, 1, 1) + audioInfo(65535, 1, 1, 1) + sample(0, 9 * kSecond) +
             sample(33, 2) + sample(65535, 3),
         {"section", "sample 0@9000000", "sample 33@2", "sample 65535@3"}},
    };
    // One start serves all rows, so their order matters: sample(1, 1) makes no line because the
    // rows before it have ended the data, and the section of the last row opens the way again.
    retriever->start(Time(1), Forwards);
    for (const auto& [objects, expected] : cases) {
        receive(objects);
        EXPECT_EQ(pipeline.takeLines(), expected) << testing::PrintToString(objects);
    }
}

/// The recorder's clock may run behind or ahead of this computer's by any amount. Only live pictures, which leave the
/// recorder as they are taken, and its word on the live edge tell where it stands.
TEST_F(Retriever, RecorderClockIsLearntFromLivePicturesAndItsWordOnTheLiveEdge)
{
    // Read from the clock at the moment a step runs, which is why the messages are built inside
    // the actions and not in the table.
    const auto recorderAt = [this](std::int64_t aheadMs) {
        return static_cast<std::uint64_t>((reactor->clock().now() + Duration::milliseconds(aheadMs)).count());
    };
    const auto liveEdgeAt = [&](std::int64_t aheadMs) {
        return liveStatus({{"isLive", "1"}, {"liveTime", std::to_string(recorderAt(aheadMs))}});
    };
    // The steps build on each other, with 300 ms between them. A picture can only be late, so one
    // that puts the recorder a little further back, -3260 after -3000, is taken as delayed and
    // changes nothing, while one further ahead, -2500, is the better measure and replaces it. A
    // fall of 7.5 s to -10000 is too much for a delay and counts as a clock set back. Track 2 has
    // had no header, and its picture is not used.
    const struct {
        const char* what;
        std::function<void()> action;
        std::optional<std::int64_t> aheadMs;
    } steps[] = {
        {"recorded pictures", [&] { acceptStart(expectStart("startTime"), track(1) + sample(1, recorderAt(-60'000))); },
         std::nullopt},
        {"a word on the edge that gives no time",
         [&] {
             receive(liveStatus({{"isLive", "1"}}));
         },
         std::nullopt},
        {"the recorded play reaches the edge", [&] { receive(liveEdgeAt(5000)); }, 5000},
        {"a live start, whose recorder has been set back",
         [&] {
             retriever->startLive();
             receive(response(requestId++) + section(2, true) + track(1) + sample(1, recorderAt(-3000)));
         },
         -3000},
        // The next picture, 300 ms later than it would have come straight.
        {"a live picture that waited behind others", [&] { receive(sample(1, recorderAt(-3260))); }, -3000},
        {"a picture of another track", [&] { receive(sample(2, recorderAt(2000))); }, -3000},
        {"one that came straight", [&] { receive(sample(1, recorderAt(-2500))); }, -2500},
        {"the recorder's clock set back during live play", [&] { receive(sample(1, recorderAt(-10'000))); }, -10'000},
        {"a new connection to the same recorder",
         [&] {
             // The reconnect's start goes out after two seconds, but no picture follows it, so the
             // offset can only be the one learnt on the old connection.
             cutConnection();
             reactor->advance(Duration::seconds(2));
             sent();
         },
         -10'000},
    };
    EXPECT_EQ(retriever->getRecorderClockOffset(), std::nullopt);
    retriever->start(Time(1), Forwards);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        // An offset, which the passing of time leaves as it is.
        reactor->advance(Duration::milliseconds(300));
        // An empty aheadMs means that the offset must still be unknown, which is not the same as
        // an offset of 0.
        const auto expected = step.aheadMs ? std::optional(Duration::milliseconds(*step.aheadMs)) : std::nullopt;
        EXPECT_EQ(retriever->getRecorderClockOffset(), expected);
    }
}

TEST_F(Retriever, StalledPipelineStopsAPeerThatIgnoresTheWindow)
{
    retriever->startLive();
    accept();
    pipeline.setStalled(true);
    receive(samplesAt(1, 100));

    // One is in the sink, 32 are queued, and the connection holds the next.
    EXPECT_EQ(sockets->last().unreadBytes(), samplesAt(35, 100).size());
    // A sample is acknowledged as it goes to the sink, not when it is read from the socket. The 33
    // others that were read are still owed, and so the recorder learns that its window is full.
    EXPECT_EQ(sent(), Lines{"ack 1"});

    // Taking the element in the sink draws the next from the queue, and the room this makes lets
    // the connection read on, until all 100 have come through in order.
    pipeline.setStalled(false);
    EXPECT_EQ(sent(), numbered("ack ", 2, 100));
    EXPECT_EQ(pipeline.takeLines(), numbered("sample 2@", 1, 100));
}

// 33 samples fill the sink and the queue, so the end of data has to line up behind them and not
// overtake. Sample 34 comes after the end and is dropped, without a line or an acknowledgement.
TEST_F(Retriever, EndOfDataWaitsBehindTheQueuedSamples)
{
    retriever->start(Time(1), Forwards);
    accept();
    pipeline.setStalled(true);
    receive(samplesAt(1, 33) + noMoreData({{"cookie", "1"}}) + sample(2, 34));
    pipeline.setStalled(false);
    EXPECT_EQ(sent(), numbered("ack ", 1, 33));
    EXPECT_EQ(pipeline.takeLines(), numbered("sample 2@", 1, 33, {"end"}));
}

TEST_F(Retriever, FullWindowIsNotRefusedBehindAGap)
{
    const LogCapture log(log::Level::Notice);
    retriever->start(Time(1), Forwards);
    pipeline.setStalled(true);
    // The pipeline is stalled from the start, so the section takes the sink and all else queues
    // up: a description, a gap and 1 + 31 = 32 samples. Only the samples count against the window
    // of 32, so nothing is blocked yet. The 33rd sample is the one that does it.
    receive(response(1) + section(1) + track(1) + sample(1, 60 * kSecond) + samplesAt(2, 32));
    EXPECT_FALSE(log.contains("Blocking source"));

    retriever->setName("cam");
    receive(sample(2, 33));
    EXPECT_TRUE(log.contains("cam (c/main) Queued samples > max-in-flight (32/32)! Blocking source.")) << log.text();
}

TEST_F(Retriever, SeekWhileBlockedDropsWhatIsLeftOfTheOldStream)
{
    retriever->startLive();
    accept();
    pipeline.setStalled(true);
    // Only samples 1 to 34 are read before the retriever blocks. The others, and the refusal of
    // request 1 behind them, are still in the socket when the seek comes.
    receive(samplesAt(1, 50) + response(1, zel::ResultCode::BadRequest));
    sent();

    retriever->start(Time(500), Forwards);
    EXPECT_EQ(sentParam("startTime"), "500");
    // The seek empties the queue and so frees the connection to read on. The rest of the old
    // stream is thrown away, and the refusal that comes with it does not touch the new start.
    EXPECT_EQ(sockets->last().unreadBytes(), 0u);
    pipeline.setStalled(false);
    receive(response(2) + section(2) + sample(2, 500));
    // Sample 1 had reached the sink before the seek and cannot be called back.
    EXPECT_EQ(pipeline.takeLines(), (Lines{"sample 2@1", "section", "sample 2@500"}));
    // Acknowledgements count from 1 again in the new section.
    EXPECT_EQ(sent(), Lines{"ack 1"});
}

TEST_F(Retriever, NotificationsOfTheOldSectionDoNotSteerANewStart)
{
    retriever->startLive();
    accept();

    // The recorder has sent these before it saw the seek, or had them under way when it answered.
    retriever->start(Time(500), Forwards);
    // Neither a live status ahead of the answer nor one between the answer and section 2 may
    // count, nor the end of cookie 1. Had one of the first two been believed, the reconnect below
    // would ask for "now" and not for 500.
    receive(liveStatus({{"isLive", "1"}}) + response(2) + liveStatus({{"isLive", "1"}}) +
            noMoreData({{"cookie", "1"}}) + section(2));
    EXPECT_EQ(pipeline.takeLines(), Lines{"section"});
    cutConnection();
    reactor->advance(Duration::seconds(2));
    EXPECT_EQ(sentParam("startTime"), "500");
    pipeline.takeLines();

    // The old section need not even have begun at the time of the new start.
    retriever->startLive();
    // The isLive 0 ahead of response(4) gives no line, and the one after it gives "live 0". The
    // failed end names cookie 3, which is no longer wanted, so no error appears, and only the end
    // with cookie 4 ends the play.
    receive(response(3) + section(3) + liveStatus({{"isLive", "0"}}) + response(4) + liveStatus({{"isLive", "1"}}) +
            noMoreData({{"cookie", "3"}, {"error", "1"}}) + section(4) + noMoreData({{"cookie", "4"}}));
    EXPECT_EQ(pipeline.takeLines(), (Lines{"section", "live 0", "section", "end"}));
}

TEST_F(Retriever, PipelineMayStartAgainFromInsideAnOffer)
{
    retriever->start(Time(1), Forwards);
    accept();
    // The new start is made while the retriever is still handing out the gap. The sample that
    // belongs to this gap and the one after it must then be dropped, although both have already
    // been received.
    pipeline.reaction = {"gap 1..9000000", [this] { retriever->start(Time(9 * kSecond), Forwards); }};
    receive(sample(1, 9 * kSecond) + sample(2, 1));
    EXPECT_EQ(pipeline.takeLines(), (Lines{"description", "gap 1..9000000"}));
    EXPECT_EQ(sentParam("cookie"), "2");

    // This one comes while the connection is offering the sample that it had held back.
    receive(response(2) + section(2));
    // 40 samples put one in the sink, 2 to 33 in the queue and 34 in the hands of the connection.
    // Sample 34 is offered again only once the queue has room, and the live start falls into that
    // second offer. Hence 33 acknowledgements and then the command, with none for 34.
    pipeline.setStalled(true);
    receive(samplesAt(1, 40));
    pipeline.reaction = {"sample 2@34", [this] { retriever->startLive(); }};
    pipeline.setStalled(false);
    EXPECT_EQ(sent(),
              numbered("ack ", 1, 33,
                       {"control 1 #3 cameraId=c cookie=3 maxinflight=32 startTime=now streamName=main url=u"}));
    EXPECT_EQ(pipeline.takeLines().back(), "sample 2@34");

    // The start replaces the reconnect, and is not started over two seconds later.
    pipeline.reaction = {"ConnectionLost", [this] { retriever->start(Time(77), Forwards); }};
    cutConnection();
    reactor->advance(Duration::seconds(5));
    // sentParam() gives "none" for two commands, so the value also shows that only one start went
    // out in the five seconds.
    EXPECT_EQ(sentParam("startTime"), "77");
}

TEST_F(Retriever, PipelineMayDestroyItFromInsideAnOffer)
{
    // Each script brings about the line beside it, on which the reaction destroys the retriever
    // while it is still inside its own call. They cover data from the recorder, a lost connection,
    // a start that fails on its url of 2000 characters, and a failed connect.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"section", [&] { receive(section(1) + sample(2, 1)); }},
        {"gap 1..9000000", [&] { receive(section(1) + track(1) + sample(1, 9 * kSecond)); }},
        {"sample 2@1", [&] { receive(section(1) + samplesAt(1, 2)); }},
        {"ConnectionLost", [&] { run(), cutConnection(); }},
        {"UnknownError", [&] { retriever->setUrl(std::string(2000, 'u')), run(); }},
        {"ConnectFailed",
         [&] { setRecorderUp(false), run(), cutConnection(), reactor->advance(Duration::seconds(2)); }},
    };
    for (const auto& [line, script] : cases) {
        // The client is shared by all rounds, so a retriever destroyed in one must leave it fit
        // for the next.
        create(client);
        pipeline.reaction = {line, [this] { retriever.reset(); }};
        retriever->start(Time(1), Forwards);
        script();
        // Longer than the two seconds of a reconnect and the ten given to an unanswered start, so
        // a timer left behind would show up as a line after the expected one.
        reactor->advance(Duration::seconds(30));
        EXPECT_FALSE(retriever) << line;
        EXPECT_EQ(pipeline.takeLines().back(), line);
    }
}

// After 65535 starts the next has cookie 1 and request number 1 again, so 0 is left out. The
// section and the answer that follow use these numbers and must be matched to the latest start,
// not to the first.
TEST_F(Retriever, CountersWrapWithTheirFieldsOnTheWire)
{
    for (int start = 1; start <= 65'535; ++start) {
        retriever->startLive();
        run();
        // Throws away the command unread, so the text of 65535 starts does not pile up.
        sockets->last().sent.clear();
    }
    retriever->startLive();
    EXPECT_EQ(sentParam("cookie"), "1");
    receive(section(1) + sample(2, 1) + response(1, zel::ResultCode::NotFound));
    EXPECT_EQ(pipeline.takeLines(), (Lines{"section", "sample 2@1", "end"}));
}

TEST_F(Retriever, FloodOfEventsBehindAStalledPipelineEndsTheConnection)
{
    retriever->startLive();
    accept();
    pipeline.setStalled(true);
    // One round more than kMaxQueueLength, called directly and not through the socket. The cookies
    // alternate between 2 and 3 because a repeated header of the same section makes no event.
    for (std::size_t i = 0; i <= zel::kMaxQueueLength; ++i)
        retriever->handleSectionHeader({.cookie = static_cast<std::uint32_t>(2 + i % 2)});
    run();
    EXPECT_FALSE(sockets->isReleased(0));

    // The connection is still open at this point. It is let go after one more section has come and
    // the pipeline runs again, and of all the queued sections only the one in the sink is
    // delivered ahead of the loss.
    receive(section(1));
    pipeline.setStalled(false);
    run();
    EXPECT_TRUE(sockets->isReleased(0));
    EXPECT_EQ(pipeline.takeLines(), (Lines{"section", "ConnectionLost"}));
}

TEST_F(Retriever, KeepAliveGoesOutEveryTenSeconds)
{
    retriever->startLive();
    accept();
    reactor->advance(Duration::milliseconds(9'999));
    EXPECT_EQ(sent(), Lines{});
    // 9999 + 10001 ms make 20 s, so both keep-alives, at 10 and at 20 s, fall into this step.
    reactor->advance(Duration::milliseconds(10'001));
    EXPECT_EQ(sent(), (Lines{"control 5 #0", "control 5 #0"}));

    // Takes every buffer there is, and must live until the end of the test. The keep-alive due at
    // 30 s cannot be written then, which counts as a lost connection.
    const BufferChain hoard = buffers->allocate(kMaxBuffers * buffers->partitionSize());
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectionLost"});
}

TEST_F(Retriever, FailedConnectIsRepeatedEveryTwoSeconds)
{
    setRecorderUp(false);
    retriever->startLive();
    // Attempts at 0, 2 and 4 s fail. The fourth is due at 6 s, one millisecond later, by which
    // time the recorder is up, so four sockets are made in all.
    reactor->advance(Duration::milliseconds(5'999));
    EXPECT_EQ(pipeline.takeLines(), Lines(3, "ConnectFailed"));

    setRecorderUp(true);
    reactor->advance(Duration::seconds(5));
    EXPECT_EQ(sentParam("startTime"), "now");
    EXPECT_EQ(sockets->sockets.size(), 4u);
}

// A start has 10 s to be answered, on a fresh connection and on one that has long been playing.
// The limit belongs to the start and not to the stream: 30 s without a sample after an answer are
// no loss.
TEST_F(Retriever, StartThatTheRecorderLeavesUnansweredIsGivenUpAndMadeAgain)
{
    for (const bool alreadyPlaying : {false, true}) {
        SCOPED_TRACE(alreadyPlaying ? "seek on a connection that went silent" : "first start");
        create(std::make_shared<SocketZelConnectClient>(reactor, sockets, samples,
                                                        SocketAddress(kFamilyIpv4, "192.0.2.1", 8887)));
        const std::size_t socketsBefore = sockets->sockets.size();
        std::uint32_t request = 1;
        if (alreadyPlaying) {
            retriever->startLive();
            receive(response(request++) + section(std::stoi(sentParam("cookie"))));
            reactor->advance(Duration::seconds(30));
            pipeline.takeLines();
        }
        retriever->start(Time(500), Forwards);
        expectStart("startTime=500");
        // The start above has taken this number and will get no answer. The one after the
        // reconnect has the next.
        ++request;
        reactor->advance(Duration::milliseconds(9'999));
        EXPECT_EQ(pipeline.takeLines(), Lines{});

        reactor->advance(Duration::milliseconds(1));
        EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectionLost"});

        // Made again as after a lost connection, and once it is answered it stands however long the play lasts.
        reactor->advance(Duration::seconds(2));
        EXPECT_TRUE(sockets->isReleased(socketsBefore));
        const std::string cookie = expectStart("startTime=500");
        receive(response(request) + section(std::stoi(cookie)));
        reactor->advance(Duration::seconds(30));
        EXPECT_EQ(pipeline.takeLines(), Lines{"section"});
        // Two sockets in each round, the silent one and its successor, show that nothing was
        // reconnected during the last 30 s.
        EXPECT_EQ(sockets->sockets.size(), socketsBefore + 2);
        retriever.reset();
    }
}

TEST_F(Retriever, LivePlayThatTheRecorderBreaksOffIsBegunAgainButRecordedPlayIsNot)
{
    retriever->startLive();
    std::string cookie = expectStart("startTime=now");
    acceptStart(cookie, track(1) + sample(1, 400));
    receive(noMoreData({{"cookie", cookie}, {"error", "2"}}));
    EXPECT_EQ(pipeline.takeLines().back(), "SenderError");
    sent();
    // Counted from the error: nothing after 1999 ms, and the live start after 2000 ms. Recorded
    // play that breaks off with the same error stays ended.
    reactor->advance(Duration::milliseconds(1'999));
    EXPECT_EQ(sentCommands(), Lines{});
    reactor->advance(Duration::milliseconds(1));
    cookie = expectStart("startTime=now");

    retriever->start(Time(900), Forwards);
    cookie = expectStart("startTime=900");
    acceptStart(cookie, sample(1, 900));
    receive(noMoreData({{"cookie", cookie}, {"error", "2"}}));
    EXPECT_EQ(pipeline.takeLines().back(), "SenderError");
    sent();
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(sentCommands(), Lines{});
}

// Covers the time between making a connection and handing it over. The retriever has not had it
// yet when it ends, so it must report a failed connect, not a lost connection, and try again after
// the usual two seconds.
TEST_F(Retriever, ConnectionThatIsLostBeforeItIsHandedOverCountsAsAFailure)
{
    struct SlowClient final : ZelConnectClient {
        void connect(ConnectCallback newCallback) override
        {
            callback = std::move(newCallback);
            // Keeps the finished connection back, so the test can cut it and only then pass it on
            // through callback.
            inner->connect([this](auto made) { connection = made; });
        }
        std::string getName() const override { return {}; }
        void reset() override {}
        void cancel() override {}

        std::shared_ptr<ZelConnectClient> inner;
        std::shared_ptr<ZelConnection> connection;
        ConnectCallback callback;
    };
    const auto slow = std::make_shared<SlowClient>();
    slow->inner = client;
    create(slow);

    retriever->startLive();
    cutConnection();
    slow->callback(slow->connection);
    reactor->advance(Duration::seconds(2));
    EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectFailed"});
    // The second socket is the new attempt. SlowClient keeps that connection back too, so no
    // further line appears.
    EXPECT_EQ(sockets->sockets.size(), 2u);
}

TEST_F(Retriever, ReconnectGoesOnWithTheSameKindOfPlay)
{
    const auto live = [&] { retriever->startLive(); };
    const auto recorded = [&] { retriever->start(Time(500), Backwards); };
    const auto keyFrames = [&] { retriever->startIFrames(Time(500), Backwards, Duration::seconds(3)); };
    // Track 1 has a header and stands at 400, while track 2 has none and stands at 999. A
    // reconnect must go on from 400.
    const std::string played = track(1) + sample(1, 400) + sample(2, 999);
    const std::string fellBehind = liveStatus({{"isLive", "0"}});
    // Without a sample the start is repeated as it was, with its search direction. With one,
    // recorded play goes on forwards from 400, and key frames keep direction and interval. The
    // last word on the live edge wins over the kind of start: recorded play that has reached it
    // resumes at "now", and a live play that fell behind resumes at 400, or at "now" if it has no
    // picture to go on from.
    const struct {
        std::function<void()> start;
        std::string received;
        const char* resumed;
    } cases[] = {
        {live, played + liveStatus({{"isLive", "1"}}), "startTime=now"},
        {recorded, "", "searchDir=1 startTime=500"},
        {keyFrames, played, "dir=1 iframe=1 interval=3 maxinflight=32 startTime=400"},
        {recorded, played, "searchDir=0 startTime=400"},
        {recorded, played + liveStatus({{"isLive", "1"}}), "startTime=now"},
        {live, played + fellBehind, "searchDir=0 startTime=400"},
        {live, fellBehind, "startTime=now"},
    };
    for (const auto& step : cases) {
        step.start();
        receive(section(std::stoi(sentParam("cookie"))) + step.received);
        pipeline.takeLines();
        cutConnection();
        reactor->advance(Duration::seconds(2));
        EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectionLost"});
        const Lines commands = sent();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_NE(commands[0].find(step.resumed), std::string::npos) << commands[0] << " lacks " << step.resumed;
    }
}

TEST_F(Retriever, StartMadeDuringAnOutageIsWhatTheReconnectBegins)
{
    // The old play is live and stands at 400, so a reconnect that still followed it would show
    // "now" or 400 and not the 500 of the new start.
    const auto recorded = [&] { retriever->start(Time(500), Backwards); };
    const auto keyFrames = [&] { retriever->startIFrames(Time(500), Backwards, Duration::seconds(3)); };
    const struct {
        std::function<void()> start;
        /// Whether the start still goes out on the old connection, which is lost before anything comes back.
        bool sentBeforeTheLoss;
        const char* resumed;
    } cases[] = {
        {recorded, false, "searchDir=1 startTime=500"},
        {recorded, true, "searchDir=1 startTime=500"},
        {keyFrames, false, "dir=1 iframe=1 interval=3 maxinflight=32 startTime=500"},
        {keyFrames, true, "dir=1 iframe=1 interval=3 maxinflight=32 startTime=500"},
    };
    for (const auto& [start, sentBeforeTheLoss, resumed] : cases) {
        SCOPED_TRACE(resumed + std::string(sentBeforeTheLoss ? " sent" : ""));
        setRecorderUp(true);
        retriever->startLive();
        receive(section(std::stoi(sentParam("cookie"))) + track(1) + sample(1, 400) + liveStatus({{"isLive", "1"}}));
        if (sentBeforeTheLoss) {
            start();
            sent();
        }
        // Set before the cut, so that a start made during the outage finds no recorder either.
        // Attempts go on failing for four seconds, and the start has to outlast them all.
        setRecorderUp(false);
        cutConnection();
        if (!sentBeforeTheLoss)
            start();
        reactor->advance(Duration::seconds(4));
        pipeline.takeLines();

        setRecorderUp(true);
        reactor->advance(Duration::seconds(2));
        const Lines commands = sent();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_NE(commands[0].find(resumed), std::string::npos) << commands[0] << " lacks " << resumed;
    }
}

TEST_F(Retriever, OnlyAReconnectsSectionTellsHowFarTheVideoHadCome)
{
    using Told = std::pair<bool, Time>;
    const auto nextSection = [&](const std::string& following) {
        receive(section(std::stoi(sentParam("cookie"))));
        // Read after the section alone, before the pictures and statuses that follow can change
        // what the next reconnect has to tell.
        const Told told{pipeline.resumed, pipeline.resumesAfter};
        receive(following);
        return told;
    };
    const auto reconnect = [&] {
        cutConnection();
        reactor->advance(Duration::seconds(2));
    };

    retriever->start(Time(300), Forwards);
    EXPECT_EQ(nextSection(track(1) + sample(1, 400)), Told(false, Time()));
    reconnect();
    // The live status makes the next starts ask for "now", yet the section still tells 400, the
    // time of the last picture.
    EXPECT_EQ(nextSection(liveStatus({{"isLive", "1"}})), Told(true, Time(400)));
    // The first of these two connections is lost before its section comes. What it would have told
    // must pass on to the second.
    reconnect();
    reconnect();
    EXPECT_EQ(nextSection(track(1)), Told(true, Time(400)));
    // A start of the host's own is no resumption and forgets the 400, so the reconnect after it
    // has no time to tell.
    retriever->startLive();
    EXPECT_EQ(nextSection(track(1)), Told(false, Time()));
    // A live start that brought no picture has no time to tell, but its reconnect is one all the same.
    reconnect();
    EXPECT_EQ(nextSection(track(1)), Told(true, Time()));
}

TEST_F(Retriever, TokenIsReusedUntilShortlyBeforeItsEnd)
{
    retriever->setTokenRequester(tokens);
    retriever->startLive();
    EXPECT_EQ(sent(), Lines{});
    tokens->answer("once");
    EXPECT_EQ(sentParam("authToken"), "once");

    // The answer to the first start is out of date, although the second has not been sent yet.
    retriever->startLive();
    // Answers the start that went out with the token "once". The newer start is still waiting for
    // its own token, and the refusal must not be taken for its answer.
    receive(response(1, zel::ResultCode::BadRequest));
    EXPECT_EQ(pipeline.takeLines(), Lines{});
    tokens->answer("minute", 60);
    sent();
    receive(response(2));

    // Its validity runs out on time, although the wall clock has been set back.
    reactor->clock().setNow(reactor->clock().now() - Duration::hours(1));
    // Of the 60 s, the last 10 are not used: after 49 s the token still serves, and after 50 s the
    // start asks for a new one, the third request.
    reactor->advance(Duration::seconds(49));
    sent();
    retriever->startLive();
    EXPECT_EQ(sentParam("authToken"), "minute");
    receive(response(3));
    reactor->advance(Duration::seconds(1));
    sent();
    retriever->startLive();
    EXPECT_EQ(tokens->requests, 3);
    tokens->answer("hour", 3600);

    // A reconnect asks for a token of its own, although "hour" has most of its time left.
    cutConnection();
    reactor->advance(Duration::seconds(2));
    EXPECT_EQ(tokens->requests, 4);
    cutConnection();
    // The loss gives up the request that is still open, so an answer that comes late finds its
    // guard expired.
    EXPECT_TRUE(tokens->guard.expired());
}

TEST_F(Retriever, TokenThatCouldNotBeHadIsAskedForAgainOnTheSameConnection)
{
    using enum StreamTokenRequester::Outcome;
    retriever->setTokenRequester(tokens);
    retriever->start(Time(500), Forwards);
    pipeline.setStalled(true);
    // Fills the sink, so that the refusal has to wait behind this section.
    receive(section(9));
    tokens->answer("");
    pipeline.setStalled(false);
    run();
    EXPECT_EQ(pipeline.takeLines(), (Lines{"section", "NotAuthorized"}));

    // Each request is due this long after the last failure. A web API that refuses is asked less and less often.
    for (const int seconds : {2, 4, 8, 16, 32, 60, 60}) {
        expectNextRequestAfter(seconds * 1000);
        tokens->answer("");
    }
    // One that cannot be reached, or a requester that cannot even ask, every 2 s: the web API may be starting.
    expectNextRequestAfter(60'000);
    for (int n = 0; n < 3; ++n) {
        tokens->complete(Unreached);
        expectNextRequestAfter(2'000);
    }
    tokens->complete(Unreached);
    tokens->broken = true;
    // Three attempts, at 2, 4 and 6 s, each throw. They are not counted in requests but do give a
    // line each.
    reactor->advance(Duration::seconds(6));
    tokens->broken = false;
    // 1 for the start, 7 in the first loop, 1 after it and 3 in the second make 12.
    EXPECT_EQ(tokens->requests, 12);
    expectNextRequestAfter(2'000);
    // 7 refusals, 3 + 1 unreached and 3 that threw make 14. The refusal ahead of them was taken
    // with the section.
    EXPECT_EQ(pipeline.takeLines(), Lines(14, "NotAuthorized"));

    sent();
    // The start held back all this time goes out at last with its own time of 500, on the
    // connection that was opened for it.
    tokens->answer("granted", 300);
    const Lines commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("authToken=granted"), std::string::npos) << commands[0];
    EXPECT_NE(commands[0].find("startTime=500"), std::string::npos) << commands[0];
    EXPECT_EQ(sockets->sockets.size(), 1u);
    EXPECT_FALSE(sockets->isReleased(0));

    // A token granted begins the back-off anew, and so does the host's start, but not a reconnect.
    cutConnection();
    reactor->advance(Duration::seconds(2));
    tokens->answer("");
    expectNextRequestAfter(2'000);
    tokens->answer("");
    expectNextRequestAfter(4'000);
    const int asked = tokens->requests;
    retriever->startLive();
    EXPECT_EQ(tokens->requests, asked + 1);
    tokens->answer("");
    expectNextRequestAfter(2'000);
    EXPECT_EQ(sockets->sockets.size(), 2u);

    // Once the stream is gone, nobody asks.
    tokens->answer("");
    retriever.reset();
    // Twice the longest wait, so a request still due would have been made.
    reactor->advance(Duration::seconds(120));
    EXPECT_EQ(tokens->requests, asked + 2);
}

TEST_F(Retriever, ReconnectsStartThatTheRecorderRefusesForAWhileIsMadeAgainEveryTwoSeconds)
{
    using enum zel::ResultCode;
    const auto recorded = [&] { retriever->start(Time(300), Forwards); };
    const auto live = [&] { retriever->startLive(); };
    const struct {
        std::function<void()> start;
        std::string received;
        const char* resumed;
    } plays[] = {
        {recorded, "", "searchDir=0 startTime=400"},
        {live, liveStatus({{"isLive", "1"}}), "startTime=now"},
    };
    std::string cookie;
    for (const auto& play : plays) {
        SCOPED_TRACE(play.resumed);
        play.start();
        acceptStart(sentParam("cookie"), track(1) + sample(1, 400) + play.received);
        pipeline.takeLines();
        cutConnection();
        reactor->advance(Duration::seconds(2));
        EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectionLost"});
        // Counted once the reconnect is up. The refused starts that follow are repeated on this
        // connection, with no new one made.
        const std::size_t connections = sockets->sockets.size();

        // A recorder just back may still count the lost stream, or not be ready.
        const std::pair<zel::ResultCode, const char*> refusals[] = {
            {MaxStreams, "StreamLimitReached"}, {InvalidState, "SenderError"}, {UnknownError, "SenderError"}};
        cookie = expectStart(play.resumed);
        // Each refusal is reported to the host, and the start is made again 2 s after it, with a
        // new request number and cookie.
        for (const auto& [status, error] : refusals) {
            receive(response(requestId++, status));
            EXPECT_EQ(pipeline.takeLines(), Lines{error});
            reactor->advance(Duration::milliseconds(1'999));
            EXPECT_EQ(sentCommands(), Lines{});
            reactor->advance(Duration::milliseconds(1));
            cookie = expectStart(play.resumed);
        }
        acceptStart(cookie);
        EXPECT_EQ(pipeline.takeLines(), Lines{"section"});
        // The refusals in between do not make it a fresh play: the section still tells that it
        // resumes after 400.
        EXPECT_TRUE(pipeline.resumed);
        EXPECT_EQ(pipeline.resumesAfter, Time(400));
        reactor->advance(Duration::seconds(10));
        EXPECT_EQ(sentCommands(), Lines{});
        EXPECT_EQ(sockets->sockets.size(), connections);
    }

    // A live reconnect's stream that the recorder breaks off is made again too.
    receive(noMoreData({{"cookie", cookie}, {"error", "2"}}));
    EXPECT_EQ(pipeline.takeLines(), Lines{"SenderError"});
    reactor->advance(Duration::seconds(2));
    expectStart("startTime=now");
}

TEST_F(Retriever, AnyStartMadeBeforeTheStreamIsBackThatTheRecorderRefusesForAWhileIsMadeAgain)
{
    using enum zel::ResultCode;
    retriever->setTokenRequester(tokens);
    const auto grantToken = [&] {
        run();
        // Granted for 0 seconds, so the token is not reused and each start, repeated ones too, has
        // to ask anew.
        tokens->answer("t");
    };
    const auto expectStartAfter = [&](int milliseconds, const std::string& params) {
        reactor->advance(Duration::milliseconds(milliseconds - 1));
        EXPECT_EQ(sentCommands(), Lines{});
        reactor->advance(Duration::milliseconds(1));
        grantToken();
        return expectStart(params);
    };
    retriever->startLive();
    grantToken();
    acceptStart(sentParam("cookie"), track(1) + sample(1, 400) + liveStatus({{"isLive", "1"}}));
    cutConnection();
    reactor->advance(Duration::seconds(2));
    EXPECT_EQ(tokens->requests, 2);

    // Another start (the player's, as it turns live, say) overtakes the reconnect's while that waits for its token.
    retriever->startLive();
    grantToken();
    expectStart("startTime=now");
    receive(response(requestId++, InvalidState));
    std::string cookie = expectStartAfter(2'000, "startTime=now");
    receive(response(requestId++, MaxStreams));

    // Another stops the retry that was due, and is made again in its place.
    reactor->advance(Duration::seconds(1));
    retriever->start(Time(900), Forwards);
    grantToken();
    expectStart("startTime=900");
    receive(response(requestId++, UnknownError));
    cookie = expectStartAfter(2'000, "startTime=900");
    acceptStart(cookie, track(1));
    // The host made this start, but the stream had not come back since the loss, so its section
    // counts as resumed.
    EXPECT_TRUE(pipeline.resumed);
    reactor->advance(Duration::seconds(10));
    EXPECT_EQ(sentCommands(), Lines{});
    EXPECT_EQ(sockets->sockets.size(), 2u);
    // The refusals appear in the order InvalidState, MaxStreams and UnknownError. The first and
    // the last are both reported as "SenderError".
    EXPECT_EQ(pipeline.takeLines(), (Lines{"section", "described sample 1@400", "live 0", "ConnectionLost",
                                           "SenderError", "StreamLimitReached", "SenderError", "section"}));
}

TEST_F(Retriever, RecorderThatHasTakenAStartIsBackThoughNoSampleCame)
{
    using enum zel::ResultCode;
    const auto reconnect = [&](const std::string& params) {
        cutConnection();
        reactor->advance(Duration::seconds(2));
        return expectStart(params);
    };
    retriever->startLive();
    acceptStart(sentParam("cookie"), track(1) + sample(1, 400) + liveStatus({{"isLive", "1"}}));

    // A live stream that stays open with nothing in it, and a recording that ends at once: either way, what the
    // recorder refuses after that is its word, and the host hears it once.
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "ended" : "open");
        // The first round ends with the host's start at 900, refused for good. That is still the
        // latest start, so it is what the second round's reconnect asks for.
        const std::string cookie = reconnect(ends ? "startTime=900" : "startTime=now");
        acceptStart(cookie, track(1) + (ends ? noMoreData({{"cookie", cookie}}) : ""));
        retriever->start(Time(900), Forwards);
        expectStart("startTime=900");
        receive(response(requestId++, MaxStreams));
        reactor->advance(Duration::seconds(10));
        EXPECT_EQ(sentCommands(), Lines{});
        const Lines lines = pipeline.takeLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "StreamLimitReached"), 1) << testing::PrintToString(lines);
    }

    // A live start taken before the stream is back, which breaks off before a sample, is as good as refused.
    retriever->startLive();
    acceptStart(expectStart("startTime=now"), track(1) + sample(1, 1'000));
    reconnect("startTime=now");
    // The reconnect's start is left unanswered but has taken a number.
    ++requestId;
    retriever->startLive();
    const std::string cookie = expectStart("startTime=now");
    acceptStart(cookie, noMoreData({{"cookie", cookie}, {"error", "2"}}));
    reactor->advance(Duration::seconds(2));
    expectStart("startTime=now");
}

TEST_F(Retriever, ReconnectWhoseStartFailsInThePipelineLeavesTheNextStartTheHosts)
{
    // What the pipeline does with the error of a reconnect's start that cannot be sent.
    const std::function<void()> reactions[] = {
        [] { throw std::runtime_error("The pipeline's own failure"); },
        [this] { retriever.reset(); },
    };
    // Destroying the retriever has to come last, as the check after the loop expects it to be
    // gone.
    for (const auto& reaction : reactions) {
        create(client);
        retriever->setTokenRequester(tokens);
        requestId = 1;
        retriever->startLive();
        run();
        // Valid for 300 s, so that the repeated start finds a token at hand and goes straight on
        // to being sent, which is where it is meant to fail.
        tokens->answer("t", 300);
        acceptStart(sentParam("cookie"), track(1) + sample(1, 400) + liveStatus({{"isLive", "1"}}));

        // The reconnect's start is refused for a while, so it is made again on the same connection with its token.
        cutConnection();
        reactor->advance(Duration::seconds(2));
        run();
        tokens->answer("t", 300);
        expectStart("startTime=now");
        receive(response(requestId++, zel::ResultCode::MaxStreams));
        pipeline.takeLines();
        {
            std::vector<BufferChain> hoard;
            // Takes one partition after another until allocate() gives an empty chain. With no
            // buffer left, the repeated start cannot be written and fails with "UnknownError". The
            // buffers go back at the end of the block, before the host's next start needs them.
            while (BufferChain chain = buffers->allocate(buffers->partitionSize()))
                hoard.push_back(std::move(chain));
            pipeline.reaction = {"UnknownError", reaction};
            // What the pipeline throws comes out through the reactor. It is swallowed here, as the
            // retriever's state afterwards is what matters.
            try {
                reactor->advance(Duration::seconds(2));
            } catch (const std::runtime_error&) {
            }
        }
        if (!retriever)
            continue;

        // The host's starts each begin the web API's back-off anew.
        retriever->startLive();
        run();
        tokens->answer("");
        expectNextRequestAfter(2'000);
        tokens->answer("");
        expectNextRequestAfter(4'000);
        // A back-off that ran on would wait 8 s after the 2 and 4 s. The host's start brings it
        // back to 2 s, which it would not do if it were still taken for a reconnect's.
        retriever->startLive();
        tokens->answer("");
        expectNextRequestAfter(2'000);
    }
    EXPECT_FALSE(retriever);
}

TEST_F(Retriever, StartRefusedOnAStreamThatIsBackOrWhoseRecorderFindsNothingIsNotMadeAgain)
{
    using enum zel::ResultCode;
    const auto reconnectRefused = [&](zel::ResultCode status) {
        cutConnection();
        reactor->advance(Duration::seconds(2));
        // Drains the start, so that expectNoStart() sees only what is sent after the refusal.
        sent();
        receive(response(requestId++, status));
    };
    const auto expectNoStart = [&] {
        reactor->advance(Duration::seconds(10));
        EXPECT_EQ(sentCommands(), Lines{});
    };

    // The host's own start, refused.
    retriever->startLive();
    sent();
    receive(response(requestId++, MaxStreams));
    expectNoStart();

    // A start refused once a reconnect has brought the stream back.
    retriever->startLive();
    sent();
    // Section 2 belongs to the second live start. No picture comes with it, so the reconnect below
    // can only ask for "now".
    receive(response(requestId++) + section(2) + liveStatus({{"isLive", "1"}}));
    cutConnection();
    reactor->advance(Duration::seconds(2));
    acceptStart(expectStart("startTime=now"), track(1) + sample(1, 400));
    sent();
    retriever->start(Time(900), Forwards);
    EXPECT_EQ(sentParam("startTime"), "900");
    // The same status is retried while a reconnect is still waiting for its stream. Here a picture
    // has come since the loss, so the refusal is final.
    receive(response(requestId++, InvalidState));
    expectNoStart();

    // A reconnect that finds nothing, or whose start is plainly wrong, ends as it did, and so does the stream's coming
    // back.
    for (const auto status : {NotFound, BadRequest}) {
        reconnectRefused(status);
        expectNoStart();
        retriever->startLive();
        sent();
        receive(response(requestId++, MaxStreams));
        expectNoStart();
    }
    EXPECT_EQ(pipeline.takeLines(),
              (Lines{"StreamLimitReached", "section", "live 0", "ConnectionLost", "section", "described sample 1@400",
                     "SenderError", "ConnectionLost", "end", "StreamLimitReached", "ConnectionLost", "SenderError",
                     "StreamLimitReached"}));
}

// The token had almost all of its 300 s left, yet the recorder's refusal drops it. The next start
// has to ask again, and can do so on the same connection.
TEST_F(Retriever, TokenThatTheRecorderRefusesIsNotOfferedAgain)
{
    retriever->setTokenRequester(tokens);
    retriever->startLive();
    run();
    tokens->answer("forgotten", 300);
    sent();
    receive(response(1, zel::ResultCode::NotAuthorized));
    EXPECT_EQ(pipeline.takeLines(), Lines{"SenderError"});

    retriever->startLive();
    EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(tokens->requests, 2);
    tokens->answer("new", 300);
    EXPECT_EQ(sentParam("authToken"), "new");
    EXPECT_EQ(sockets->sockets.size(), 1u);
}

/// A live stream over an HTTP session, whose recorder has nothing to send, and answers the keep-alives or not.
class QuietHttpSession : public Retriever, public testing::WithParamInterface<bool> {};

TEST_P(QuietHttpSession, IsLostOnlyWhenTheKeepAlivesGoUnanswered)
{
    const bool answered = GetParam();
    create(std::make_shared<WebSocketZelConnectClient>(reactor, httpClient, buffers, samples, random, kHost, false));
    retriever->startLive();
    // Turned away from the WebSocket, the client falls back to an HTTP session: an endless GET
    // brings the recorder's data, and each piece in the other direction is a POST of its own.
    answer("GET /ws/zelserver ", kNotFound);
    const Request get = answer("GET /streaming?sessid=", kEndlessOk);
    answer("POST /streaming", kEmptyOk);
    // The first POST is answered unread. The second carries the start on its control channel.
    EXPECT_TRUE(answer("POST /streaming", kEmptyOk).body.starts_with(onChannel(1, "ctrl")));
    feed(*get.socket, onChannel(1, response(1)) + onChannel(1, section(1, true)) + onChannel(1, track(1)));
    EXPECT_EQ(pipeline.takeLines(), Lines{"section"});

    Duration quiet;
    while (quiet < Duration::minutes(11) && !pipeline.hasLine("ConnectionLost")) {
        reactor->advance(Duration::seconds(1));
        quiet += Duration::seconds(1);
        // With nothing waiting there is nothing to answer, and in the unanswered case the POST is
        // left hanging.
        if (answered && hasRequest("POST "))
            answer("POST ", kEmptyOk);
    }
    if (answered) {
        EXPECT_EQ(pipeline.takeLines(), Lines{}) << "after " << quiet;
        // A GET would mean that the client had begun a new session.
        EXPECT_FALSE(hasRequest("GET "));
    } else {
        EXPECT_EQ(pipeline.takeLines(), Lines{"ConnectionLost"});
        // The bounds fit a keep-alive sent after 10 s whose POST then waits a minute for its
        // answer, with one step of the loop to spare.
        EXPECT_GT(quiet, Duration::seconds(60));
        EXPECT_LE(quiet, Duration::seconds(71));
    }
}

INSTANTIATE_TEST_SUITE_P(KeepAlives, QuietHttpSession, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Answered" : "Unanswered"; });

/// A recorder that takes every connection and never answers, as one behind a link that has gone dark.
class SilentRecorder : public ScriptedNetwork {
protected:
    // Must stay where it was made, because the sink calls the pipeline by its address. That is why
    // streams are kept in a container that is made in its full size and does not grow.
    struct Stream {
        Pipeline pipeline;
        std::shared_ptr<ZelStreamRetriever> retriever;
        std::shared_ptr<HttpStreamTokenRequester> tokens;
        /// The socket of the session's download.
        std::shared_ptr<ScriptedSocket> download;
    };

    std::size_t countRequests(std::string_view start) const
    {
        // Looks at what each socket has sent and nobody has taken yet. Requests answered with
        // takeSent() no longer count, so the number is that of the requests still waiting.
        return static_cast<std::size_t>(std::ranges::count_if(
            sockets->sockets, [&](const auto& socket) { return socket->sent.starts_with(start); }));
    }

    /// The socket on which a request that begins so has gone to that host, and is not yet answered.
    std::shared_ptr<ScriptedSocket> requestTo(std::string_view start, const std::string& host)
    {
        run();
        for (const auto& socket : sockets->sockets) {
            // The whole header line is compared, so a host whose name only contains the other does
            // not match. The request is left in place: the caller has to take it, or the next call
            // finds it again.
            if (socket->sent.starts_with(start) && socket->sent.find("\r\nHost: " + host + "\r\n") != std::string::npos)
                return socket;
        }
        return nullptr;
    }

    /// A live stream over an HTTP session with a stream token, played until its first picture, as its recorder answers
    /// everything at once.
    void play(Stream& stream, const std::string& host, int camera)
    {
        const auto web = std::make_shared<BasicWebServiceClient>(httpClient, Uri::build("http", host, "/"));
        stream.retriever = std::make_shared<ZelStreamRetriever>(
            reactor,
            std::make_shared<WebSocketZelConnectClient>(reactor, httpClient, buffers, samples, random, host, false),
            to_string(camera), "main", "u");
        stream.tokens = std::make_shared<HttpStreamTokenRequester>(reactor, web, to_string(camera));
        stream.retriever->setTokenRequester(stream.tokens);
        stream.pipeline.connectTo(*stream.retriever, reactor);
        stream.retriever->startLive();

        const std::string token = R"({"content":{"token":"t","expires":0}})";
        // Each step answers one waiting request: the WebSocket that is refused, the token, the
        // session's download and its POSTs. The limit of 10 ends the loop if the stream does not
        // get as far as its picture.
        for (int step = 0; step < 10 && !stream.pipeline.hasLine("described sample 1@0"); ++step) {
            if (const auto socket = requestTo("GET /ws/zelserver ", host)) {
                socket->takeSent();
                feed(*socket, kNotFound);
            } else if (const auto socket = requestTo("GET /api/cameras/", host)) {
                socket->takeSent();
                feed(*socket, "HTTP/1.1 200 OK\r\nContent-Length: " + to_string(token.size()) + "\r\n\r\n" + token);
            } else if (const auto socket = requestTo("GET /streaming?sessid=", host)) {
                socket->takeSent();
                feed(*socket, kEndlessOk);
                stream.download = socket;
            } else if (const auto socket = requestTo("POST /streaming?sessid=", host)) {
                // The POST that mentions the control channel carries the start. The recorder's
                // reply goes down the other socket, the download, which the order of the branches
                // has answered before any POST.
                const bool start = socket->takeSent().find("ctrl") != std::string::npos;
                feed(*socket, kEmptyOk);
                if (start)
                    feed(*stream.download, onChannel(1, response(1)) + onChannel(1, section(1, true)) +
                                               onChannel(1, track(1)) + onChannel(1, sample(1, 0)));
            }
        }
        // ASSERT leaves only this method, so the caller has to check HasFatalFailure() before it
        // relies on the stream.
        ASSERT_TRUE(stream.pipeline.hasLine("described sample 1@0")) << host << " " << camera;
        // The acknowledgement of the picture.
        const auto ack = requestTo("POST /streaming?sessid=", host);
        ASSERT_TRUE(ack);
        ack->takeSent();
        feed(*ack, kEmptyOk);
    }
};

TEST_F(SilentRecorder, StreamsTryingToReachItHoldUpNoRequestToAnotherRecorder)
{
    constexpr int kStreams = 40;
    // Made in its full size at once, since a pipeline must not move after it has been connected.
    std::vector<Pipeline> pipelines(kStreams);
    std::vector<std::shared_ptr<ZelStreamRetriever>> streams;
    for (int i = 0; i < kStreams; ++i) {
        streams.push_back(std::make_shared<ZelStreamRetriever>(
            reactor,
            std::make_shared<WebSocketZelConnectClient>(reactor, httpClient, buffers, samples, random, kHost, false),
            to_string(i), "main", "u"));
        pipelines[i].connectTo(*streams.back(), reactor);
        streams.back()->startLive();
    }

    // Each stream waits a minute for its WebSocket, a minute for its HTTP session, and then tries again.
    for (int second = 0; second <= 125; ++second) {
        const auto request = httpClient->createRequest("GET", "http", kOtherHost, "/api/system/time");
        std::uint32_t status = 0;
        auto onResponse = [&](std::shared_ptr<WebClientResponse> response) { status = response->headers().status(); };
        request->setResponseHandler(WebClientRequest::ResponseHandler::referTo(onResponse));
        request->send(nullptr, 0);
        // answer() needs a waiting request, so the loop is left on the first one that is held up.
        if (!hasRequest("GET /api/system/time")) {
            ADD_FAILURE() << "held up after " << second << " s";
            break;
        }
        answer("GET /api/system/time", kEmptyOk);
        EXPECT_EQ(status, 200u) << "after " << second << " s";
        reactor->advance(Duration::seconds(1));
    }
    // 40 attempts at the start and 40 more after the two minutes make 80 WebSocket requests, while
    // each stream has tried one HTTP session. None was answered, so all are still counted.
    EXPECT_EQ(countRequests("GET /ws/zelserver "), std::size_t{2 * kStreams});
    EXPECT_EQ(countRequests("POST /streaming?sessid="), std::size_t{kStreams});
}

// What the streams send in their sessions waits for answers that do not come: the POSTs that carry their
// acknowledgements and keep-alives, each for its whole response time-out, and then their reconnects.
TEST_F(SilentRecorder, StreamsWhoseRecorderFreezesInTheirSessionsHoldUpNoOtherRecorder)
{
    constexpr int kStreams = 40;
    // A deque of fixed size, as a Stream cannot move once it is connected.
    std::deque<Stream> frozen(kStreams);
    for (int i = 0; i < kStreams; ++i)
        play(frozen[i], kHost, i);
    Stream other;
    play(other, kOtherHost, 1);
    ASSERT_FALSE(HasFatalFailure());

    // The picture makes each stream send an acknowledgement, which is a POST that gets no answer
    // from here on.
    for (Stream& stream : frozen)
        feed(*stream.download, onChannel(1, sample(1, 40)));
    for (int second = 1; second <= 70; ++second) {
        // The other recorder sends a picture each second. Its acknowledgement and an ordinary
        // request must both be on their way before the clock moves again.
        feed(*other.download, onChannel(1, sample(1, 40 * second)));
        const auto ack = requestTo("POST /streaming?sessid=", kOtherHost);
        if (!ack) {
            ADD_FAILURE() << "the other recorder's acknowledgement held up after " << second << " s";
            break;
        }
        ack->takeSent();
        feed(*ack, kEmptyOk);

        const auto request = httpClient->createRequest("GET", "http", kOtherHost, "/api/system/time");
        request->send(nullptr, 0);
        const auto ordinary = requestTo("GET /api/system/time", kOtherHost);
        if (!ordinary) {
            ADD_FAILURE() << "an ordinary request held up after " << second << " s";
            break;
        }
        ordinary->takeSent();
        feed(*ordinary, kEmptyOk);
        reactor->advance(Duration::seconds(1));
    }
    // The section line, the first picture and one picture for each of the 70 seconds make 72.
    EXPECT_EQ(other.pipeline.takeLines().size(), 72u) << "the first picture and 70 more";
    for (Stream& stream : frozen)
        EXPECT_TRUE(stream.pipeline.hasLine("ConnectionLost"));
    // play() took the first WebSocket request of each stream when it answered it, so the 40
    // counted here were all made after the loss.
    EXPECT_EQ(countRequests("GET /ws/zelserver "), std::size_t{kStreams}) << "their reconnects";
}

} // namespace
} // namespace tervane::test
