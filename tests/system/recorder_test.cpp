/*
 * Drives the corva C API against a simulated recorder and checks how its replies, or the lack of
 * them, turn into results, camera lists, times and requests. A test arranges replies in a
 * Simulator, starts operations through the API, and compares the outcome with a table or with the
 * simulator's journal of requests. Operations are asynchronous: starting one only yields a handle,
 * and its result arrives in a Completion, which must outlive the callback, so the helpers wait
 * before they return. An arranged reply is used by later requests too, until it is replaced or
 * forgotten.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <clocale>
#include <list>
#include <locale>
#include <memory>

namespace tervane::test {
namespace {

using Lines = std::vector<std::string>;

// The largest reply body that is accepted, in bytes. ABadReplyFailsTheConnect pins both sides:
// exactly this size connects, one byte more fails.
constexpr std::size_t kReplyLimit = 1'048'576;

// Takes JSON objects already joined by commas. An empty string gives a valid, empty list.
std::string cameraReply(const std::string& cameras)
{
    return R"({"content":[)" + cameras + "]}";
}

// Extra members come as raw JSON without a leading comma: camera("b", R"("state":"Disabled")")
// gives {"id":"b","name":"","ipAddress":"","state":"Disabled"}. Nothing is escaped here.
std::string camera(const std::string& id, const std::string& more = {})
{
    return R"({"id":")" + id + R"(","name":"","ipAddress":"")" + (more.empty() ? "" : "," + more) + "}";
}

// Each URL carries its stream's name, "high" giving "url-high", so that a start request shows
// which stream was chosen.
std::string cameraWithStreams(const std::string& id, const Lines& names)
{
    std::string streams;
    for (const std::string& name : names)
        streams +=
            (streams.empty() ? "" : ",") + (R"({"logicalName":")" + name + R"(","streamUrl":"url-)" + name + "\"}");
    return camera(id, R"("namedCameraStreams":[)" + streams + "]");
}

// Trailing spaces are only whitespace to JSON, so the reply grows without changing its meaning.
// The size must not be below the reply's own length, or resize would cut it.
std::string padded(std::string reply, std::size_t size)
{
    reply.resize(size, ' ');
    return reply;
}

// Copies the ids before freeing the array they point into. The count starts at -1 so that a call
// that leaves it unwritten fails the check that a null array and a zero count go together.
Lines cameraIds(CorvaHandle dvr)
{
    CorvaCameraInfo* cameras = nullptr;
    int count = -1;
    check(corvaGetCameraInfo(dvr, &cameras, &count));
    EXPECT_EQ(cameras == nullptr, count == 0);
    Lines ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(cameras[i].id);
    corvaFreeCameraInfo(cameras);
    return ids;
}

// The check covers only the start of the operation; how it ended is the return value.
CorvaResult refresh(CorvaHandle dvr)
{
    Completion done;
    CorvaHandle op = 0;
    check(corvaRefreshDvrInfo(dvr, Completion::onDone, &done, &op));
    return done.wait();
}

// The simulator is declared before the host and so is destroyed after it, which lets the host shut
// down while its recorder still exists. Tests share op, which holds the handle of the operation
// started last.
class Recorder : public testing::Test {
protected:
    CorvaResult tryConnect(const char* name, const char* password, int apiPort)
    {
        Completion done;
        check(corvaStartConnectDvr(host.context(), name, Simulator::kUser, password, 0, apiPort,
                                   Completion::onConnected, &done, &op));
        const CorvaResult result = done.wait();
        // A connection handle must be delivered exactly when the connect succeeds. The destroy
        // below also runs after a failure, with a zero handle, so its result is not looked at.
        EXPECT_EQ(done.dvr() != 0, result == CORVA_OK);
        corvaDestroyDvrConnection(done.dvr());
        return result;
    }

    CorvaResult tryConnect() { return tryConnect("127.0.0.1", Simulator::kPassword, simulator.apiPort()); }

    CorvaResult panTilt(CorvaHandle dvr, const char* cameraId, double pan, double tilt)
    {
        Completion done;
        check(corvaPanTilt(dvr, cameraId, pan, tilt, Completion::onDone, &done, &op));
        return done.wait();
    }

    CorvaResult zoom(CorvaHandle dvr, const char* cameraId, double value)
    {
        Completion done;
        check(corvaZoom(dvr, cameraId, value, Completion::onDone, &done, &op));
        return done.wait();
    }

    Simulator simulator;
    Host host;
    CorvaHandle op = 0;
};

TEST_F(Recorder, CameraRecordsHoldEveryFieldAndOutliveTheirConnection)
{
    // Long enough to show up any fixed-size buffer for names.
    const std::string longName(5000, 'n');
    simulator.arrangeReply("cameras", 200,
                           cameraReply(R"({"id":"a","name":")" + longName + R"(","ipAddress":"192.0.2.7",
        "integrationId":-12.9,"manufacturer":"Maker","model":"Caméra","state":"InService","audio":true,
        "namedCameraStreams":[{"logicalName":"high","streamUrl":"rtsp://h"},{"logicalName":"low","streamUrl":""}],
        "accessUrl":"http://c","ptzEnabled":false,"afzEnabled":true,"focusEnabled":false,"hiddenEnabled":true,
        "motionDetection":false,"protocol":"rtsp","status":"Online"},)" +
                                       camera("b", R"("ptzEnabled":true,"afzEnabled":true)") + "," +
                                       camera("c", R"("focusEnabled":true,"hiddenEnabled":true)") + "," +
                                       camera("d", R"("motionDetection":true)")));
    const CorvaHandle dvr = host.connect(simulator);
    CorvaCameraInfo* cameras = nullptr;
    int count = 0;
    check(corvaGetCameraInfo(dvr, &cameras, &count));
    // Everything below reads the records after their connection is gone.
    check(corvaDestroyDvrConnection(dvr));
    ASSERT_EQ(count, 4);

    // Eight fixed texts, then two for each stream in order: camera "a" with its two streams gives
    // 8 + 2 * 2 = 12.
    const auto texts = [](const CorvaCameraInfo& c) {
        Lines all{c.id, c.name, c.ipAddress, c.manufacturer, c.model, c.accessUrl, c.protocol, c.status};
        for (int i = 0; i < c.streamCount; ++i)
            all.insert(all.end(), {c.streams[i].logicalName, c.streams[i].streamUrl});
        return all;
    };
    // Over the four cameras each flag has its own pattern, such as 0100 for ptzEnabled and 1100
    // for afzEnabled, so two swapped fields cannot go unnoticed.
    const auto numbers = [](const CorvaCameraInfo& c) {
        return std::vector{c.integrationId, c.audio,         c.ptzEnabled,     c.afzEnabled,
                           c.focusEnabled,  c.hiddenEnabled, c.motionDetection};
    };
    EXPECT_EQ(texts(cameras[0]), (Lines{"a", longName, "192.0.2.7", "Maker", "Cam\xC3\xA9ra", "http://c", "rtsp",
                                        "Online", "high", "rtsp://h", "low", ""}));
    EXPECT_EQ(texts(cameras[1]), (Lines{"b", "", "", "", "", "", "", ""}));
    // The fraction of -12.9 is dropped, not rounded, giving -12. Members absent from a reply, as
    // in the cameras that follow, read as 0.
    EXPECT_EQ(numbers(cameras[0]), (std::vector{-12, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(numbers(cameras[1]), (std::vector{0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(numbers(cameras[2]), (std::vector{0, 0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(numbers(cameras[3]), (std::vector{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(cameras[0].streams[1].reserved, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cameras[0].streams) % 8, 0u);
    // The pointer is set even for a camera that has no streams.
    EXPECT_NE(cameras[1].streams, nullptr);
    check(corvaFreeCameraInfo(cameras));
}

TEST_F(Recorder, OnlyReadableCamerasInServiceAreListed)
{
    // An entry that cannot be read is dropped alone, so "e" after it still counts. "d" falls out
    // for an integrationId that is text, and "c" because the state is compared with its case. A
    // camera without a state is listed.
    simulator.arrangeReply("cameras", 200,
                           cameraReply(camera("a") + "," + camera("b", R"("state":"Disabled")") + "," +
                                       camera("c", R"("state":"inservice")") + R"(,{"name":"no id"},7,)" +
                                       camera("d", R"("integrationId":"x")") + "," + camera("e")));
    const CorvaHandle dvr = host.connect(simulator);
    EXPECT_EQ(cameraIds(dvr), (Lines{"a", "e"}));

    // An empty list is a success and replaces the earlier one, unlike a reply that cannot be read.
    simulator.arrangeReply("cameras", 200, cameraReply(""));
    check(refresh(dvr));
    EXPECT_EQ(cameraIds(dvr), Lines{});
}

TEST_F(Recorder, TheStreamTypeChoosesAmongTheCamerasStreams)
{
    // A missing stream is replaced by a neighbour: high falls back to medium and then low, medium
    // to high, low to medium. The order in which the recorder offers them does not matter. The
    // last two types are asked for by name, without any named streams.
    const struct {
        Lines offered;
        CorvaStreamType type;
        const char* asked;
    } cases[] = {
        {{"low", "medium", "high"}, CORVA_STREAM_HIGH, "url-high"},
        {{"low", "medium"}, CORVA_STREAM_HIGH, "url-medium"},
        {{"low"}, CORVA_STREAM_HIGH, "url-low"},
        {{"low", "high", "medium"}, CORVA_STREAM_MEDIUM, "url-medium"},
        {{"low", "high"}, CORVA_STREAM_MEDIUM, "url-high"},
        {{"high", "medium", "low"}, CORVA_STREAM_LOW, "url-low"},
        {{"high", "medium"}, CORVA_STREAM_LOW, "url-medium"},
        {{}, CORVA_STREAM_EVENT, "=event,default"},
        {{}, CORVA_STREAM_DEFAULT, "=default"},
    };
    const CorvaHandle dvr = host.connect(simulator);
    // Start requests seen so far, which is also the index of the one the current case must add.
    std::size_t started = 0;
    for (const auto& [offered, type, asked] : cases) {
        simulator.arrangeReply("/api/cameras", 200, cameraReply(cameraWithStreams("1", offered)));
        check(refresh(dvr));
        // The refresh has already stored the cameras; the arranged path would also match later
        // requests below it.
        simulator.forgetArrangedReplies();
        const CorvaHandle player = host.createPlayer({host.createStream(dvr, "1", type)});
        check(corvaStartLive(player));
        Lines starts;
        // The journal is copied anew at every poll, so starts holds the new line once this
        // succeeds. It has to be an ASSERT because the next line indexes it.
        ASSERT_TRUE(waitUntil([&] { return (starts = simulator.journal(" start ")).size() > started; }));
        EXPECT_NE(starts[started].find(asked), std::string::npos) << starts[started];
        ++started;
        check(corvaDestroyPlayer(player));
    }

    // The last refresh left only camera "1", without named streams, so a high stream has nothing
    // to fall back on. For camera "2" the unknown camera is what gets reported, not the type.
    CorvaHandle stream = 0;
    EXPECT_EQ(corvaCreateStream(dvr, "1", CORVA_STREAM_HIGH, &stream), CORVA_ERR_NO_SUCH_STREAM);
    EXPECT_EQ(corvaCreateStream(dvr, "1", -1, &stream), CORVA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(corvaCreateStream(dvr, "2", 7, &stream), CORVA_ERR_UNKNOWN_CAMERA);
}

TEST_F(Recorder, AnUnreachableOrRefusingRecorderGivesItsOwnResult)
{
    EXPECT_EQ(tryConnect("127.0.0.1", "wrong", simulator.apiPort()), CORVA_ERR_NOT_AUTHORIZED);
    EXPECT_EQ(tryConnect("127.0.0.1", Simulator::kPassword, freePort()), CORVA_ERR_CONNECT_FAILED);
    // An open port that does not serve the API gives the same result as a closed one.
    EXPECT_EQ(tryConnect("127.0.0.1", Simulator::kPassword, simulator.streamPort()), CORVA_ERR_CONNECT_FAILED);
    // No query can be made of a name with an empty label, so none leaves this machine.
    EXPECT_EQ(tryConnect("recorder..invalid", Simulator::kPassword, 0), CORVA_ERR_BAD_HOST_NAME);
    // The failures before must not spoil a later connect from the same context.
    EXPECT_EQ(tryConnect(), CORVA_OK);
}

TEST_F(Recorder, ABadReplyFailsTheConnect)
{
    using enum Simulator::Ending;
    const std::string good = cameraReply(camera("a"));
    // A refusing status decides by itself, however the body ends, while a 200 that is cut short is
    // a network error. The nested brackets take 800,000 bytes, below the size limit, so it is
    // their form that fails. The last case lacks tzname, showing that the connect needs a readable
    // time zone as well as cameras.
    const struct {
        const char* path;
        int status;
        std::string body;
        Simulator::Ending ending;
        CorvaResult result;
    } cases[] = {
        {"cameras", 404, good, Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 302, good, Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 500, good, Stall, CORVA_ERR_HTTP_STATUS},
        {"cameras", 401, good, Cut, CORVA_ERR_NOT_AUTHORIZED},
        {"cameras", 200, "<html>Log in</html>", Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, "", Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 204, "", Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, R"({"content":{}})", Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, cameraReply(std::string(400'000, '[') + std::string(400'000, ']')), Whole,
         CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, padded(good, kReplyLimit), Whole, CORVA_OK},
        {"cameras", 200, padded(good, kReplyLimit + 1), Whole, CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, padded(good, 3 * kReplyLimit), Stall, CORVA_ERR_HTTP_STATUS},
        {"cameras", 200, padded(good, 1000), Cut, CORVA_ERR_NETWORK},
        {"tzinfo", 200, R"({"content":{"tzoffset":60,"transitions":[]}})", Whole, CORVA_ERR_HTTP_STATUS},
    };
    captureLog();
    for (const auto& c : cases) {
        // Without this the tzinfo case would still meet the cut cameras reply before it.
        simulator.forgetArrangedReplies();
        simulator.arrangeReply(c.path, c.status, c.body, c.ending);
        EXPECT_EQ(tryConnect(), c.result) << "case " << &c - cases;
    }
    // One line for the body a byte over the limit and one for the body of three times the limit.
    EXPECT_EQ(logLines("HTTP response too big").size(), 2u);
}

TEST_F(Recorder, AFailedRefreshKeepsThePartThatFailedAndReportsTheLargerCode)
{
    const CorvaHandle dvr = host.connect(simulator);
    // Converting time 0 gives the recorder's offset itself.
    const auto localTime = [&] {
        CorvaTime local = 0;
        check(corvaConvertToDvrTime(dvr, 0, &local));
        return local;
    };
    // The offset arrives in minutes: 7 becomes 420 seconds.
    constexpr CorvaTime kOffset = 7 * 60 * Simulator::kSecond;

    // Only the cameras fail here, so the list from the connect stays while the new offset is
    // taken.
    simulator.arrangeReply("cameras", 200, R"({"content":"none"})");
    simulator.arrangeReply("tzinfo", 200, R"({"content":{"tzname":"","tzoffset":7,"transitions":[]}})");
    EXPECT_EQ(refresh(dvr), CORVA_ERR_HTTP_STATUS);
    EXPECT_EQ(cameraIds(dvr), (Lines{"1", "2"}));
    EXPECT_EQ(localTime(), kOffset);

    // Now the reverse: the empty transition spoils the whole time zone, so the offset stays 7
    // minutes and does not become 9.
    simulator.arrangeReply("cameras", 200, cameraReply(camera("new")));
    simulator.arrangeReply("tzinfo", 200, R"({"content":{"tzname":"","tzoffset":9,"transitions":[{}]}})");
    EXPECT_EQ(refresh(dvr), CORVA_ERR_HTTP_STATUS);
    EXPECT_EQ(cameraIds(dvr), Lines{"new"});
    EXPECT_EQ(localTime(), kOffset);

    // Both parts fail, in either arrangement, so the result cannot depend on which part is asked
    // first.
    for (const auto& [refusing, missing] : {std::pair("cameras", "tzinfo"), {"tzinfo", "cameras"}}) {
        simulator.arrangeReply(refusing, 401, "");
        simulator.arrangeReply(missing, 404, "");
        EXPECT_EQ(refresh(dvr), CORVA_ERR_NOT_AUTHORIZED);
    }
}

TEST_F(Recorder, TwoRecordersBehindOneAddressKeepTheirOwnPasswords)
{
    Simulator second({"--login", std::string(Simulator::kUser) + ":other-secret"});
    const CorvaHandle firstDvr = host.connect(simulator);
    const CorvaHandle secondDvr = host.connect(second, "other-secret");
    // Runs after the second connect with the same user name, so a password shared by address would
    // fail here.
    EXPECT_EQ(refresh(firstDvr), CORVA_OK);
    EXPECT_EQ(refresh(secondDvr), CORVA_OK);
}

TEST_F(Recorder, SteeringRequestsAreWrittenTheSameInEveryLocale)
{
    // Under this facet a C++ stream writes 0.5 as "0,5" and 12345 as "12,345", either of which
    // would spoil a query.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    // On Linux the library shares the C++ locale with its host, and on Windows the C one.
    std::locale::global(std::locale(std::locale::classic(), new Comma));
    // Where no locale has this name, the call returns null and changes nothing.
    std::setlocale(LC_ALL, "German");

    const CorvaHandle dvr = host.connect(simulator);
    EXPECT_EQ(panTilt(dvr, "1", 0.5, -0.1234567), CORVA_OK);
    // Values chosen for the edges of six significant digits: 12345 stays whole, while 1234567
    // becomes 1.23457e+06.
    for (const double value : {1e-7, 2.0, 12345.0, 1234567.0})
        EXPECT_EQ(zoom(dvr, "2", value), CORVA_OK);
    // The simulator knows no such camera, but the request still reaches its journal. Escaping "?",
    // "#", the line break and the space keeps the id a single path segment; the UTF-8 bytes become
    // %C3%A9.
    EXPECT_EQ(zoom(dvr, "..?x#\r\nHost: \xC3\xA9", 0), CORVA_ERR_NETWORK);
    // Recorders name cameras with a "%" too, and know them in that form.
    EXPECT_EQ(zoom(dvr, "50%%2541 %252e%252e", 0), CORVA_ERR_NETWORK);
    // Locales belong to the whole process, so they are put back for the tests that follow.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());

    EXPECT_EQ(simulator.journal("/ptz/"),
              (Lines{"GET /api/cameras/1/ptz/1?pan=0.5&tilt=-0.123457", "GET /api/cameras/2/ptz/2?zoom=1e-07",
                     "GET /api/cameras/2/ptz/2?zoom=2", "GET /api/cameras/2/ptz/2?zoom=12345",
                     "GET /api/cameras/2/ptz/2?zoom=1.23457e+06",
                     "GET /api/cameras/..%3Fx%23%0D%0AHost:%20%C3%A9/ptz/2?zoom=0",
                     "GET /api/cameras/50%%2541%20%252e%252e/ptz/2?zoom=0"}));
}

TEST_F(Recorder, SteeringAndClockRepliesBecomeResults)
{
    // One reply serves both questions, and each accepts only its own kind of content: steering a
    // boolean, the clock a number, even one written as 1.5e15. A false is a readable answer, so it
    // differs from a malformed one. The time is 0 with every error.
    const struct {
        int status;
        const char* body;
        CorvaResult steering;
        CorvaResult clock;
        CorvaTime time;
    } cases[] = {
        {200, R"({"content":true})", CORVA_OK, CORVA_ERR_HTTP_STATUS, 0},
        {200, R"({"content":false})", CORVA_ERR_NETWORK, CORVA_ERR_HTTP_STATUS, 0},
        {200, R"({"content":1700000000123456})", CORVA_ERR_HTTP_STATUS, CORVA_OK, 1'700'000'000'123'456},
        {200, R"({"content":1.5e15})", CORVA_ERR_HTTP_STATUS, CORVA_OK, 1'500'000'000'000'000},
        {200, "{}", CORVA_ERR_HTTP_STATUS, CORVA_ERR_HTTP_STATUS, 0},
        {401, R"({"content":5})", CORVA_ERR_NOT_AUTHORIZED, CORVA_ERR_NOT_AUTHORIZED, 0},
    };
    // Connects before anything is arranged, since "/api/" would match the connect's own requests
    // too.
    const CorvaHandle dvr = host.connect(simulator);
    for (const auto& c : cases) {
        simulator.arrangeReply("/api/", c.status, c.body);
        EXPECT_EQ(panTilt(dvr, "1", 0, 0), c.steering) << c.body;
        Completion read;
        check(corvaGetSystemTime(dvr, Completion::onTime, &read, &op));
        EXPECT_EQ(read.wait(), c.clock) << c.body;
        EXPECT_EQ(read.time(), c.time) << c.body;
    }
}

TEST_F(Recorder, ARecorderThatStopsHoldsBackOnlyTheQuestionsToIt)
{
    Simulator other;
    const CorvaHandle stopped = host.connect(simulator);
    const CorvaHandle running = host.connect(other);
    simulator.setMuted(true);
    // The library holds the address of each element until its callback, and list elements never
    // move.
    std::list<Completion> questions(40);
    for (Completion& question : questions)
        check(corvaGetSystemTime(stopped, Completion::onTime, &question, &op));

    // Had they taken every connection, these would wait a whole response time-out; a few seconds leave room for a
    // loaded machine.
    for (int i = 0; i < 3; ++i) {
        Completion read;
        check(corvaGetSystemTime(running, Completion::onTime, &read, &op));
        // On a failure the muted recorder is released, so that the wait below can end.
        if (!waitUntil([&] { return read.calls() > 0; }, Duration::seconds(5))) {
            ADD_FAILURE() << "question " << i << " to the other recorder was held up";
            simulator.setMuted(false);
        }
        EXPECT_EQ(read.wait(), CORVA_OK);
    }

    simulator.setMuted(false);
    // Muting only delayed the answers; none of the forty is lost.
    for (const Completion& question : questions)
        EXPECT_EQ(question.wait(), CORVA_OK);
}

TEST_F(Recorder, OperationsRunOnWhenCancelledAndWithoutACallback)
{
    const CorvaHandle dvr = host.connect(simulator);
    simulator.setMuted(true);
    check(corvaRefreshDvrInfo(dvr, nullptr, nullptr, &op));
    check(corvaGetSystemTime(dvr, nullptr, nullptr, &op));
    check(corvaZoom(dvr, "1", 1, nullptr, nullptr, &op));
    Completion read;
    check(corvaGetSystemTime(dvr, Completion::onTime, &read, &op));
    // Cancels the last question only, as each start overwrote op. It still completes with CORVA_OK
    // below, even though its connection has been destroyed meanwhile.
    EXPECT_EQ(corvaCancelOp(op), CORVA_OK);
    check(corvaDestroyDvrConnection(dvr));
    simulator.setMuted(false);

    EXPECT_EQ(read.wait(), CORVA_OK);
    // A finished operation's handle is still accepted, while the next number, not yet handed out,
    // is not.
    EXPECT_EQ(corvaCancelOp(op), CORVA_OK);
    EXPECT_EQ(corvaCancelOp(op + 1), CORVA_ERR_INVALID_HANDLE);
    // Without callbacks the journal is the only evidence. The connect and the refresh ask for
    // cameras and time zone, two requests each; two clock questions and one zoom make 7.
    EXPECT_TRUE(waitUntil([&] { return simulator.journal().size() == 7; }));

    check(corvaStartConnectDvr(host.context(), "127.0.0.1", Simulator::kUser, Simulator::kPassword, 0,
                               simulator.apiPort(), nullptr, nullptr, &op));
    // The connect without a callback adds its two requests to the 7.
    EXPECT_TRUE(waitUntil([&] { return simulator.journal().size() == 9; }));
}

} // namespace
} // namespace tervane::test
