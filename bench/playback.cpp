#include "bench/measure.h"
#include "bench/usage.h"
#include "tests/system/host.h"

#include <deque>
#include <stdexcept>

namespace tervane::bench {
namespace {

using namespace test;

constexpr CorvaTime kSecond = Simulator::kSecond;
constexpr CorvaTime kFrameInterval = Simulator::kFrameInterval;

constexpr const char* kLargeCamera = "Large,size=1920x1080,bitrate=4M";
constexpr const char* kSmallCamera = "Small,size=640x360,bitrate=600k";

constexpr CorvaTime kWarmUp = 2 * kSecond;
constexpr CorvaTime kWindow = 6 * kSecond;
constexpr CorvaTime kWindowFrames = kWindow / kFrameInterval;

/// Seconds between fetches: as a host that draws at 100 Hz, or short enough not to show in a delay.
constexpr double kDrawPeriod = 0.01;
constexpr double kPollPeriod = 0.0005;

/// A host that is connected to a recorder with one camera.
struct Rig {
    explicit Rig(const char* camera, std::vector<std::string> options = {})
        : simulator(withCamera(camera, std::move(options)))
    {}

    static std::vector<std::string> withCamera(const char* camera, std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--camera", camera});
        return options;
    }

    CorvaHandle createStream() { return host.createStream(dvr, "1"); }

    /// Writes the camera's bare H.264 stream, from the key frame before `start` up to `end`, to a file.
    std::string saveFootage(CorvaTime start, CorvaTime end)
    {
        const std::string file = folder.file("footage.h264");
        simulator.command({"footage", "1", std::to_string(start), std::to_string(end), file});
        return file;
    }

    TempDir folder;
    Simulator simulator;
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
};

double millisecondsSince(CorvaTime time)
{
    return static_cast<double>(static_cast<std::int64_t>(now() - time)) / 1000;
}

/// The simulator begins live play with its last key frame, and the library's clock begins with the first frame that it
/// receives. So the moment of a start decides how far behind the camera the play runs at first.
void sleepPastKeyFrame(CorvaTime offset)
{
    sleepSeconds(static_cast<double>(kSecond - (now() - offset) % kSecond) / kSecond);
}

/// Unlike waitForFrame, this polls closely and keeps the buffer.
void pollForFrame(CorvaHandle stream, Frame& frame)
{
    const double deadline = wallSeconds() + kWaitLimit.totalSeconds();
    while (!fetchFrame(stream, frame)) {
        if (wallSeconds() > deadline)
            throw std::runtime_error("No frame came");
        sleepSeconds(kPollPeriod);
    }
}

/// Decodes a file on one thread, as the library does a stream, and copies each picture once.
class Ffmpeg {
public:
    Ffmpeg(const std::string& file, const std::string& options)
        : process_(
              {"sh", "-c",
               "ffmpeg -nostdin -nostats -benchmark " + options + " -threads 1 -i \"$0\" -c:v rawvideo -f null - 2>&1",
               file})
    {}

    /// Waits for the end, and gives one of the program's own figures, which leave out its start: "utime=", "stime=" or
    /// "rtime=" in seconds.
    double figure(const std::string& name)
    {
        if (output_.empty())
            output_ = process_.readAll();
        const std::size_t position = output_.rfind(name);
        if (position == std::string::npos)
            throw std::runtime_error("ffmpeg failed: " + output_);
        return std::stod(output_.substr(position + name.size()));
    }

private:
    PeerProcess process_;
    std::string output_;
};

constexpr int kLiveStarts = 3;

/// Reports how long the first picture of a live start takes, and how old the pictures are that follow it.
void startLive(Rig& rig, const std::string& name, CorvaTime afterKeyFrame)
{
    Frame frame;
    const CorvaHandle stream = rig.createStream();
    const CorvaHandle player = rig.host.createPlayer({stream});
    sleepPastKeyFrame(afterKeyFrame);

    const CorvaTime start = now();
    check(corvaStartLive(player));
    pollForFrame(stream, frame);
    report(name + "_first_ms", millisecondsSince(start));

    // The simulator sends no frame before its time, so this is the longest that one can have been under way.
    while (now() < start + kSecond * 9 / 10) {
        pollForFrame(stream, frame);
        report(name + "_delay_ms", millisecondsSince(frame.time));
    }
    check(corvaDestroyPlayer(player));
}

/// Plays that many live streams in one player, fetched as a host that draws at 100 Hz does.
void playLive(Rig& rig, int streamCount)
{
    const double residentBefore = residentMegabytes();
    std::vector<CorvaHandle> streams;
    while (std::ssize(streams) < streamCount)
        streams.push_back(rig.createStream());
    const CorvaHandle player = rig.host.createPlayer(streams);
    // The harder case: no frames are in hand to bridge a late one.
    sleepPastKeyFrame(0);
    check(corvaStartLive(player));

    // Frames count by their own time, so that one which is merely late is not taken for lost.
    const CorvaTime windowStart = now() + kWarmUp;
    const CorvaTime windowEnd = windowStart + kWindow;
    int shown = 0;
    Frame frame;
    const auto fetchUntil = [&](CorvaTime end) {
        for (double next = wallSeconds(); now() < end; sleepSeconds((next += kDrawPeriod) - wallSeconds())) {
            for (const CorvaHandle stream : streams)
                shown += fetchFrame(stream, frame) && frame.time >= windowStart && frame.time < windowEnd;
        }
    };

    fetchUntil(windowStart);
    const double processorBefore = processorSeconds();
    fetchUntil(windowEnd);
    const double processor = processorSeconds() - processorBefore;
    fetchUntil(windowEnd + kSecond / 2);

    report("shown_percent", 100 * shown / static_cast<double>(streamCount * kWindowFrames));
    report("frame_ms", 1000 * processor / shown);
    report("resident_mb", peakResidentMegabytes());
    report("stream_mb", (peakResidentMegabytes() - residentBefore) / streamCount);
}

} // namespace

void measureLive(int streamCount)
{
    Rig rig(kLargeCamera);
    playLive(rig, streamCount);
}

void measureHttpLive(int streamCount)
{
    Rig rig(kLargeCamera, {"--no-websocket"});
    playLive(rig, streamCount);
}

void measureFfmpeg(int processCount)
{
    Rig rig(kLargeCamera);
    const std::string file = rig.saveFootage(0, kWindow);
    std::deque<Ffmpeg> programs;
    while (std::ssize(programs) < processCount)
        programs.emplace_back(file, "-re");

    double processor = 0;
    for (Ffmpeg& program : programs)
        processor += program.figure("utime=") + program.figure("stime=");
    report("frame_ms", 1000 * processor / static_cast<double>(processCount * kWindowFrames));
}

void measureLatency()
{
    Rig rig(kSmallCamera);
    for (int i = 0; i < kLiveStarts; ++i)
        startLive(rig, "fresh", 0);
    for (int i = 0; i < kLiveStarts; ++i)
        startLive(rig, "backlog", kSecond / 2);
}

void measureHttpLatency()
{
    // Refused the WebSocket, the stream falls back to an HTTP session, whose every request carries a body.
    Rig rig(kSmallCamera, {"--no-websocket"});
    for (int i = 0; i < kLiveStarts; ++i)
        startLive(rig, "http", 0);
}

void measureSeek()
{
    Rig rig(kLargeCamera);
    const CorvaHandle stream = rig.createStream();
    const CorvaHandle player = rig.host.createPlayer({stream});
    Frame frame;
    check(corvaStartRecorded(player, Simulator::kRecordingStart));
    pollForFrame(stream, frame);

    // The last frame before a key frame takes the longest to reach.
    constexpr int kSeeks = 8;
    const auto target = [](int i) { return Simulator::kRecordingStart + (kSeeks + 1 - i) * kSecond - kFrameInterval; };
    for (int i = 0; i < kSeeks; ++i) {
        const CorvaTime start = now();
        check(corvaStartRecorded(player, target(i)));
        pollForFrame(stream, frame);
        report("seek_ms", millisecondsSince(start));
        if (frame.time != target(i))
            throw std::runtime_error("A seek's first frame is not its target");
        sleepSeconds(0.1);
    }

    corvaDestroyPlayer(player);
    for (int i = 0; i < kSeeks; ++i)
        report("ffmpeg_ms", 1000 * Ffmpeg(rig.saveFootage(target(i), target(i) + 1), "").figure("rtime="));
}

void measureIdle()
{
    constexpr double kSeconds = 4;
    const Rig rig(kSmallCamera);
    const double before = processorSeconds();
    sleepSeconds(kSeconds);
    report("core_percent", 100 * (processorSeconds() - before) / kSeconds);
}

} // namespace tervane::bench
