/*
 * Runs still and clip exports through the library against the simulator and checks the files, the
 * requests and the final results. A test takes a Download from next(), starts an export that
 * reports to it from the host's loop thread, and waits for what it expects. The arrange methods
 * replace the recorder's answers at the stages of a clip, which are start, status polls and
 * download, so that each can fail on its own. The journal then shows which requests were made.
 */
#include "tests/system/host.h"
#include "tests/system/resources.h"

#include <gtest/gtest.h>

#include <deque>

namespace tervane::test {
namespace {

using Lines = std::vector<std::string>;
using enum Simulator::Ending;

constexpr CorvaTime kSecond = Simulator::kSecond;
constexpr CorvaTime kStart = Simulator::kRecordingStart;

/// Bytes in which a piece that is lost, repeated or out of place shows.
std::string numberedLines(std::size_t size)
{
    std::string bytes;
    bytes.reserve(size + 1024);
    const std::string filler(990, '.');
    // Each line is its number and 990 dots, 991 bytes at first. The last one may run past the
    // size, which the extra 1024 bytes of capacity hold until resize cuts it.
    for (int line = 0; bytes.size() < size; ++line)
        bytes.append(std::to_string(line)).append(filler);
    bytes.resize(size);
    return bytes;
}

std::string probe(const std::string& file, const std::string& entries)
{
    return runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                    "stream=" + entries, "-of", "csv=p=0", "-"},
                   file);
}

class Export : public testing::Test {
protected:
    Download& startStill(Download& download, const char* cameraId = "1", CorvaStreamType type = CORVA_STREAM_DEFAULT,
                         CorvaTime time = kStart, int width = 64)
    {
        CorvaHandle handle = 0;
        // The handle is dropped, so a still is never cancelled here and has to find its download
        // alive until its end.
        check(corvaExportImage(dvr, cameraId, type, time, width, 48, Download::onPiece, &download, &handle));
        return download;
    }

    Download& startClip(Download& download, const char* cameraId = "1", CorvaStreamType type = CORVA_STREAM_DEFAULT,
                        std::uint64_t duration = kSecond, const CorvaExportOptions* options = nullptr)
    {
        check(corvaStartExport(dvr, cameraId, type, kStart, duration, options, Download::onPiece, &download, &clip));
        // The field holds the latest handle alone, but the host cancels every clip when it goes;
        // the result for one that a test has cancelled already is ignored.
        host.own(clip, corvaCancelExport);
        return download;
    }

    // The library holds pointers to earlier downloads, and a deque does not move its elements when
    // it grows at the end.
    Download& next() { return downloads.emplace_back(); }

    /// Has the clips of that camera become job `job`, whose status requests get this reply.
    void arrangeJob(const std::string& cameraId, int job, int status, const std::string& body)
    {
        // Matches the default stream only; an event clip has event%2Cdefault in that place.
        simulator.arrangeReply("clipexport/" + cameraId + "/default", 200,
                               R"({"content":)" + std::to_string(job) + "}");
        simulator.arrangeReply("clipexport/" + std::to_string(job) + "/status", status, body);
    }

    void arrangeClip(const std::string& body, Simulator::Ending ending)
    {
        arrangeJob("1", 17, 200, R"({"content":"COMPLETE","error":""})");
        simulator.arrangeReply("clipexport/17/download", 200, body, ending);
    }

    Simulator simulator;
    // Before the host, so that they are there for as long as its loop runs.
    std::deque<Download> downloads;
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
    CorvaHandle clip = 0;
};

TEST_F(Export, AStillAndAClipArriveAsPlayableFiles)
{
    const Download& still = startStill(next(), "2", CORVA_STREAM_EVENT, kStart + 1);
    // The clip's length is cut to whole seconds: 2,999,999 microseconds are requested as 2, which
    // makes 50 frames of 40 ms. The still's time keeps its last microsecond.
    const Download& video = startClip(next(), "2", CORVA_STREAM_DEFAULT, 2 * kSecond + 999'999);
    // Exports that have started go on without the connection.
    check(corvaDestroyDvrConnection(dvr));
    check(still.wait());
    check(video.wait());

    EXPECT_EQ(probe(still.bytes(), "codec_name,width,height"), "mjpeg,64,48\n");
    EXPECT_EQ(probe(video.bytes(), "codec_name,nb_read_frames"), "h264,50\n");
    EXPECT_EQ(simulator.journal("/frame"), Lines{"GET /api/cameras/2/event%2Cdefault/1700000000000001/64/48/frame"});
    const Lines requests = simulator.journal("clipexport");
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], "GET /api/clipexport/2/default/1700000000000000/2?audio=true&quality=10&compatible=true");
    EXPECT_EQ(requests[1], "GET /api/clipexport/1/status");
    EXPECT_EQ(requests.back(), "GET /api/clipexport/1/download");

    // A finished clip keeps its handle until it is cancelled, which works only once.
    EXPECT_EQ(corvaCancelExport(clip), CORVA_OK);
    EXPECT_EQ(corvaCancelExport(clip), CORVA_ERR_INVALID_HANDLE);
}

TEST_F(Export, ArgumentsReachTheRecorderWithinTheirPlaceInThePath)
{
    const CorvaExportOptions options{.audio = 0, .quality = -3, .compatible = 2};
    // Line breaks and question marks are escaped, as they would otherwise end the request line or
    // the path, while a percent sign goes through as it stands. The time is the largest 64-bit
    // number.
    EXPECT_EQ(startStill(next(), "..x\r\n%41", CORVA_STREAM_DEFAULT, ~0ull, -1).wait(), CORVA_ERR_HTTP_STATUS);
    EXPECT_EQ(startClip(next(), "a?b%2e%2e%", CORVA_STREAM_EVENT, kSecond - 1, &options).wait(), CORVA_ERR_HTTP_STATUS);
    EXPECT_EQ(
        simulator.journal("default"),
        (Lines{
            "GET /api/cameras/..x%0D%0A%41/default/18446744073709551615/-1/48/frame",
            "GET "
            "/api/clipexport/a%3Fb%2e%2e%/event%2Cdefault/1700000000000000/0?audio=false&quality=-3&compatible=true"}));
}

TEST_F(Export, ADownloadEndsOnceWithTheResultOfItsBody)
{
    const std::string body = numberedLines(300'000);
    const struct {
        int status;
        std::string body;
        Simulator::Ending ending;
        CorvaResult result;
        // What arrives before the end: 150,000 bytes of the cut body, and nothing of an error's
        // body.
        std::string received;
    } cases[] = {
        {200, body, Whole, CORVA_OK, body},
        {200, "", Whole, CORVA_OK, ""},
        {200, body, Cut, CORVA_ERR_NETWORK, body.substr(0, body.size() / 2)},
        {404, body, Cut, CORVA_ERR_HTTP_STATUS, ""},
        {401, body, Whole, CORVA_ERR_NOT_AUTHORIZED, ""},
    };
    captureLog();
    for (const auto& c : cases) {
        simulator.arrangeReply("/frame", c.status, c.body, c.ending);
        const Download& still = startStill(next());
        EXPECT_EQ(still.wait(), c.result) << "case " << &c - cases;
        EXPECT_TRUE(still.bytes() == c.received) << "case " << &c - cases << " gave " << still.size() << " bytes";
    }
    EXPECT_EQ(simulator.journal("/frame").size(), std::size(cases));
    EXPECT_EQ(logLines("Download Export Image request got bad response: 404 Not Found").size(), 1u);

    simulator.kill();
    EXPECT_EQ(startStill(next()).wait(), CORVA_ERR_CONNECT_FAILED);
    EXPECT_EQ(logLines("Download Export Image request failed: ConnectFailed").size(), 1u);
}

TEST_F(Export, AFailureAtAnyStageEndsTheClip)
{
    // The JSON itself is a valid COMPLETE; a mebibyte of blanks behind it is what makes the reply
    // fail.
    const std::string tooBig = R"({"content":"COMPLETE"})" + std::string(1 << 20, ' ');
    simulator.arrangeReply("clipexport/refused/", 401, "");
    simulator.arrangeReply("clipexport/no-id/", 200, R"({"error":"busy"})");
    arrangeJob("failed", 11, 200, R"({"content":"ERROR","error":"disk"})");
    arrangeJob("unknown-status", 12, 200, R"({"content":"complete"})");
    arrangeJob("too-big", 13, 200, tooBig);
    arrangeJob("forgotten", 14, 404, "");
    arrangeJob("no-file", 15, 200, R"({"content":"COMPLETE"})");
    simulator.arrangeReply("clipexport/15/download", 404, "gone");
    const std::pair<const char*, CorvaResult> cases[] = {
        {"refused", CORVA_ERR_NOT_AUTHORIZED}, {"no-id", CORVA_ERR_HTTP_STATUS},
        {"failed", CORVA_ERR_EXPORT_FAILED},   {"unknown-status", CORVA_ERR_HTTP_STATUS},
        {"too-big", CORVA_ERR_HTTP_STATUS},    {"forgotten", CORVA_ERR_HTTP_STATUS},
        {"no-file", CORVA_ERR_HTTP_STATUS},
    };
    for (const auto& [cameraId, result] : cases)
        startClip(next(), cameraId);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(downloads[i].wait(), cases[i].second) << cases[i].first;
        EXPECT_EQ(downloads[i].size(), 0u) << cases[i].first;
    }
    // The first two cases never get a job, so five clips ask for a status, once each, and only the
    // last gets as far as a download.
    EXPECT_EQ(simulator.journal("/status").size(), 5u);
    EXPECT_EQ(simulator.journal("/download").size(), 1u);
}

TEST_F(Export, PollingGoesOnUntilItIsCancelled)
{
    arrangeJob("1", 11, 200, R"({"content":"NOT_STARTED"})");
    arrangeJob("2", 12, 200, R"({"content":"IN_PROGRESS"})");
    const Download& cancelled = startClip(next(), "1");
    ASSERT_TRUE(waitUntil([&] { return !simulator.journal("11/status").empty(); }));
    check(corvaCancelExport(clip));

    // The other clip's polls show that the time for the first one's has passed.
    const Download& other = startClip(next(), "2");
    const std::size_t polls = simulator.journal("11/status").size();
    ASSERT_TRUE(waitUntil([&] { return simulator.journal("12/status").size() >= 2; }));
    EXPECT_EQ(simulator.journal("11/status").size(), polls);
    EXPECT_EQ(cancelled.end.calls() + other.end.calls(), 0);
}

TEST_F(Export, ACancelFromInsideTheCallbackIsTheLastCall)
{
    arrangeClip(numberedLines(300'000), Whole);
    Download& download = next();
    std::atomic<int> pieces = 0;
    download.onData = [&](std::string_view) {
        EXPECT_EQ(corvaCancelExport(clip), CORVA_OK);
        ++pieces;
    };
    startClip(download);
    ASSERT_TRUE(waitUntil([&] { return pieces > 0; }));

    // The still runs through the same loop and gives a late piece time to arrive. After stop() no
    // callback can change the counts any more.
    check(startStill(next()).wait());
    host.stop();
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(download.end.calls(), 0);
}

TEST_F(Export, ALargeClipPassesThroughWithoutBeingKept)
{
    constexpr std::size_t kSize = 40'000'000;
    constexpr std::int64_t kAllowedGrowth = 2'000'000;
    // Built and handed over before the first measurement, so that these 40 MB do not count as
    // growth.
    const std::string body = numberedLines(kSize);
    arrangeClip(body, Whole);

    const std::int64_t before = measureResources().heapBytes;
    std::int64_t peak = before;
    bool equal = true;
    Download& download = next();
    download.onData = [&](std::string_view piece) {
        // The size grows after onData returns, so here it is the offset of this piece.
        const std::size_t position = download.size();
        equal = equal && std::string_view(body).substr(position, piece.size()) == piece;
        // With pieces of one size, true for the first that starts in each tenth of the file: at
        // 16,384 bytes a piece, the one at 4,014,080 is measured (14,080 past the tenth), and the
        // next, 30,464 past it, is not.
        if (position % (kSize / 10) < piece.size())
            peak = std::max(peak, measureResources().heapBytes);
    };
    // Completion counts the call only after onCall, so wait() returns with the clip already
    // cancelled.
    download.end.onCall = [&] { EXPECT_EQ(corvaCancelExport(clip), CORVA_OK); };
    EXPECT_EQ(startClip(download).wait(), CORVA_OK);
    EXPECT_EQ(download.size(), kSize);
    EXPECT_TRUE(equal);
    EXPECT_LT(peak - before, kAllowedGrowth);
}

} // namespace
} // namespace tervane::test
