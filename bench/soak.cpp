// Plays eight streams at random while their recorders are killed, muted, frozen and restarted, some with their web API
// last and some refusing every start for a while; while a recorder's stream port goes dark, its clock runs ahead or
// behind, or its cameras are slow to answer a start that finds nothing. After each mishap the right pictures must come
// back by themselves, a frozen recorder must hold up no request to the others, a dark one no picture of theirs, and
// from round to round the process must not grow.

#include "bench/usage.h"
#include "tests/cloud/cloud_simulator.h"
#include "tests/system/host.h"
#include "tests/system/resources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>

namespace tervane::bench {
namespace {

using namespace test;

constexpr CorvaTime kSecond = Simulator::kSecond;
constexpr int kStreamCount = 8;
constexpr int kPlayerCount = 3;
constexpr double kSpeeds[] = {-16, -2, -1, 0.25, 1, 1, 1.5, 2, 4, 16};
constexpr const char* kCameraIds[] = {"1", "2", "3", "4"};

/// More streams on one recorder than the library keeps connections to it in its pool, as a wall of cameras has.
constexpr int kWallSize = 40;
/// A recorder's answers to a start while it still counts the streams that it lost, or is not ready.
constexpr int kMaxStreams = 7;
constexpr int kInvalidState = 6;
/// Much longer than a request takes, much shorter than a response time-out for which a request might wait in a queue.
constexpr auto kAnswerLimit = Duration::seconds(10);
/// From the end of a freeze until every stream of a wall shows a picture again.
constexpr auto kWallLimit = Duration::seconds(20);
/// While one recorder's stream port is dark, for each stream of the others to show that it plays on. Much longer than
/// the second after which a player goes on without a stream that is not answered.
constexpr auto kPlayOnLimit = Duration::seconds(10);
/// How long a stream port stays dark, in seconds.
constexpr int kShortestDark = 30;
constexpr int kLongestDark = 90;
/// How far a recorder's clock may run ahead of this computer's or behind it, in seconds.
constexpr int kLargestClockOffset = 6;
/// How long a camera may take to answer a start that finds nothing, in seconds.
constexpr int kLongestNotFoundDelay = 5;

/// Longer than any wait in a round, so that the alarm means a call that never returned.
constexpr unsigned kHangSeconds = 300;

/// A frame in hand more or less, in each stream.
constexpr std::int64_t kAllowedHeapGrowth = 1'000'000;
/// Idle HTTP connections come and go.
constexpr int kAllowedDescriptorGrowth = 2;

/// The library's latest log lines, for the report of a failure. Its room is taken at the start, so that it does not
/// look like growth.
class RecentLog {
public:
    static RecentLog& instance()
    {
        // The library keeps its log callbacks for good.
        static auto* const log = new RecentLog;
        return *log;
    }

    void start()
    {
        check(corvaSetLogCallback(&RecentLog::onLine, this));
        check(corvaSetLogLevel(nullptr, kLevel));
    }

    void print(std::FILE* file)
    {
        const std::lock_guard lock(mutex_);
        std::fprintf(file, "The library's last %zu log lines:\n", std::min(count_, kLines));
        for (std::size_t i = count_ > kLines ? count_ - kLines : 0; i < count_; ++i)
            std::fputs(lines_[i % kLines].c_str(), file);
    }

private:
    /// Info: connects, reconnects, channels and starts, without a line for every sample.
    static constexpr int kLevel = 5;
    static constexpr std::size_t kLines = 20'000;
    static constexpr std::size_t kLineRoom = 256;

    RecentLog()
    {
        for (std::string& line : lines_)
            line.reserve(kLineRoom);
    }

    static void onLine(void* user, int, const char* line)
    {
        auto& self = *static_cast<RecentLog*>(user);
        const std::lock_guard lock(self.mutex_);
        self.lines_[self.count_++ % kLines].assign(line);
    }

    std::mutex mutex_;
    std::vector<std::string> lines_ = std::vector<std::string>(kLines);
    std::size_t count_ = 0;
};

/// A simulator with a camera of each kind, which has recorded the last two hours except for a gap every ten minutes.
/// The gaps last 90 s: key frames, as backward and fast play retrieve them, tell a gap only from a minute on, since a
/// camera may send one that seldom. Play at 1 or 2 backwards would cross a shorter gap with nothing to show for longer
/// than the checks wait.
std::vector<std::string> withFootage(std::vector<std::string> options)
{
    // Small pictures, so that the sanitizers keep up with live play.
    for (const std::string camera : {"A,audio=g711", "B,audio=aac,scene=testsrc", "C,codec=mpeg4", "D,codec=mjpeg"})
        options.insert(options.end(), {"--camera", camera + ",size=320x180"});
    const CorvaTime present = now() / kSecond;
    for (CorvaTime start = present - 7200; start < present; start += 600) {
        const std::string end = start + 600 < present ? std::to_string(start + 510) : "now";
        options.insert(options.end(), {"--recording", std::to_string(start) + ":" + end});
    }
    return options;
}

enum class Carrier { WebSocket, Http, Relay, PeerToPeer };

enum class Mishap {
    Dropped,
    Muted,
    MutedAndRestarted,
    Restarted,
    LateApi,
    Frozen,
    Busy,
    Dark,
    Clock,
    SlowToFindNothing,
    Count
};

struct Recorder {
    Recorder(Host& host, Carrier carrier) : simulator(withFootage(optionsFor(carrier)))
    {
        if (carrier == Carrier::WebSocket || carrier == Carrier::Http) {
            dvr = host.connect(simulator);
            return;
        }
        CorvaHandle session = 0;
        check(corvaCreateCloudSession(host.context(), simulator.serviceUrl().c_str(), stunServer().c_str(), nullptr,
                                      Simulator::kUser, Simulator::kPassword, &session));
        host.own(session, corvaDestroyCloudSession);
        Completion connected;
        CorvaHandle op = 0;
        check(corvaStartConnectCloudDvr(session, CloudSimulator::kTenant, CloudSimulator::kDevice,
                                        Completion::onConnected, &connected, &op));
        check(connected.wait());
        dvr = host.own(connected.dvr(), corvaDestroyDvrConnection);
    }

    static std::string ownAddress()
    {
        const char* address = std::getenv("CORVA_NAMESPACE_ADDRESS");
        return address ? address : throw std::runtime_error("Start this through tests/cloud/in_namespace.sh");
    }

    static std::string stunServer() { return ownAddress() + ":" + kStunPort; }

    static std::vector<std::string> optionsFor(Carrier carrier)
    {
        switch (carrier) {
        case Carrier::WebSocket: return {"--chop"};
        case Carrier::Http: return {"--no-websocket"};
        case Carrier::Relay: return {"--local-relay"};
        default: return {"--peer-address", ownAddress(), "--stun-port", kStunPort};
        }
    }

    static constexpr const char* kStunPort = "3478";

    CloudSimulator simulator;
    CorvaHandle dvr = 0;
    /// How far its clock runs ahead of this computer's, in seconds.
    int clockOffset = 0;
};

/// One tile of the wall of cameras, which shows one stream after another.
struct Tile {
    Recorder* recorder = nullptr;
    const char* cameraId = nullptr;
    CorvaHandle player = 0;
    std::atomic<CorvaHandle> stream = 0;

    std::mutex mutex;
    Frame frame;
    int framesShown = 0;
};

struct Export {
    Download download;
    CorvaHandle clip = 0;
};

class Soak {
public:
    explicit Soak(unsigned seed) : random_(seed)
    {
        for (CorvaHandle& player : players_)
            player = host_.createPlayer();
        for (int i = 0; i < kStreamCount; ++i) {
            tiles_[i].recorder = &recorders_[i % recorders_.size()];
            tiles_[i].player = players_[i % kPlayerCount];
            replaceStream(tiles_[i], kCameraIds[0]);
        }
        wallPlayer_ = host_.createPlayer();
        drawing_ = std::jthread([this](const std::stop_token& stop) { draw(stop); });
        fillPools();
        comeToRest();
    }

    ~Soak()
    {
        drawing_ = {};
        host_.stop();
        for (Tile& tile : tiles_)
            corvaDestroyStream(tile.stream);
        for (const CorvaHandle stream : wall_)
            corvaDestroyStream(stream);
    }

    /// Returns the name of the round's mishap.
    const char* playRound()
    {
        story_.clear();
        actAtRandom(4);
        const auto mishap = static_cast<Mishap>(below(static_cast<int>(Mishap::Count)));
        // A freeze costs most where the streams go over HTTP sessions, whose requests go through the pool.
        Recorder& victim = mishap == Mishap::Frozen && below(3) != 0 ? recorders_[1] : pick(recorders_);
        note("trouble with recorder " + std::to_string(&victim - recorders_.data()));
        const char* name = causeMishap(mishap, victim);
        note(name);
        awaitPictures();
        // The recorder's cameras have had to come back while still slow to find nothing; now they are as before.
        if (mishap == Mishap::SlowToFindNothing)
            setNotFoundDelay(victim, 0);
        finishExports();
        comeToRest();
        // Its pictures have had to come back, and to come to rest, with its clock off; now it is in step again.
        if (victim.clockOffset != 0)
            setClockOffset(victim, 0);
        return name;
    }

private:
    void note(const std::string& event) { story_ += "\n  " + std::to_string(now()) + " " + event; }

    int below(int limit) { return std::uniform_int_distribution(0, limit - 1)(random_); }

    template <typename Range>
    auto pick(Range& range) -> decltype(range[0])
    {
        return range[below(static_cast<int>(std::size(range)))];
    }

    /// Just behind the present, where play turns live, or far enough from the recording's start to play backwards.
    CorvaTime pickTime() { return now() - kSecond - below(below(4) == 0 ? 5000 : 3'600'000) * kSecond / 1000; }

    /// Fetches on a thread of its own, so that streams are destroyed and sought under its hands.
    void draw(const std::stop_token& stop)
    {
        for (; !stop.stop_requested(); sleepSeconds(0.01)) {
            for (Tile& tile : tiles_) {
                const std::lock_guard lock(tile.mutex);
                const CorvaHandle stream = tile.stream;
                try {
                    tile.framesShown += fetchFrame(stream, tile.frame);
                } catch (const std::runtime_error&) {
                    if (stream == tile.stream)
                        throw;
                }
            }
        }
    }

    void replaceStream(Tile& tile, const char* cameraId)
    {
        CorvaHandle stream = 0;
        tile.cameraId = cameraId;
        check(corvaCreateStream(tile.recorder->dvr, tile.cameraId, CORVA_STREAM_HIGH, &stream));
        check(corvaEnableUserRendering(stream));
        if (const CorvaHandle old = tile.stream.exchange(stream)) {
            check(corvaRemoveStream(tile.player, old));
            check(corvaDestroyStream(old));
        }
        check(corvaAddStream(tile.player, stream));
    }

    void startExport()
    {
        Export& job = exports_.emplace_back();
        job.download.onData = [](std::string_view) {};
        const CorvaHandle dvr = pick(recorders_).dvr;
        CorvaHandle still = 0;
        if (below(2) == 0)
            check(corvaStartExport(dvr, "1", CORVA_STREAM_DEFAULT, pickTime(), 20 * kSecond, nullptr, Download::onPiece,
                                   &job.download, &job.clip));
        else
            check(corvaExportImage(dvr, pick(kCameraIds), CORVA_STREAM_DEFAULT, pickTime(), 320, 180, Download::onPiece,
                                   &job.download, &still));
    }

    void cancelExport()
    {
        if (const auto job = std::ranges::find_if(exports_, &Export::clip); job != exports_.end()) {
            check(corvaCancelExport(job->clip));
            exports_.erase(job);
        }
    }

    /// Every export has to end, although a mishap may make it fail.
    void finishExports()
    {
        for (; !exports_.empty(); exports_.pop_front()) {
            const Export& job = exports_.front();
            if (job.download.wait() == CORVA_OK && job.download.size() == 0)
                throw std::runtime_error("An empty export was called a success");
            if (job.clip)
                check(corvaCancelExport(job.clip));
        }
    }

    void act()
    {
        Tile& tile = pick(tiles_);
        const auto did = [&](const std::string& action) {
            note(action + ", tile " + std::to_string(&tile - tiles_.data()) + " of player " +
                 std::to_string(tile.player));
        };
        if (const int choice = below(15); choice < 3) {
            const CorvaTime time = pickTime();
            did("seek to " + std::to_string(time));
            check(corvaStartRecorded(tile.player, time));
        } else if (choice < 6) {
            const double speed = pick(kSpeeds);
            did("speed " + std::to_string(speed));
            check(corvaSetSpeed(tile.player, speed));
        } else if (choice < 8) {
            did("resume");
            check(corvaResume(tile.player));
        } else if (choice < 9) {
            did("pause");
            check(corvaPause(tile.player));
        } else if (choice < 10) {
            did("live");
            check(corvaStartLive(tile.player));
        } else if (choice < 12) {
            did("new stream");
            replaceStream(tile, pick(kCameraIds));
        } else if (choice < 13) {
            did("leave and join");
            check(corvaRemoveStream(tile.player, tile.stream));
            check(corvaAddStream(tile.player, tile.stream));
        } else if (choice < 14 || below(2) == 0) {
            startExport();
        } else {
            cancelExport();
        }
    }

    /// Some actions follow so closely that they overtake the one before.
    void actAtRandom(double seconds)
    {
        for (const double end = wallSeconds() + seconds; wallSeconds() < end;) {
            act();
            sleepSeconds(below(below(2) == 0 ? 5 : 300) / 1000.0);
        }
    }

    const char* causeMishap(Mishap mishap, Recorder& victim)
    {
        Simulator& simulator = victim.simulator;
        switch (mishap) {
        case Mishap::Dropped: simulator.dropStreams(); return "dropped";
        case Mishap::Muted:
            simulator.setMuted(true);
            actAtRandom(1 + below(4));
            simulator.setMuted(false);
            return "muted";
        case Mishap::MutedAndRestarted:
            simulator.setMuted(true);
            actAtRandom(1);
            [[fallthrough]];
        case Mishap::Restarted:
            simulator.kill();
            actAtRandom(below(4));
            simulator.restart();
            return "restarted";
        case Mishap::LateApi:
            // Its streaming is back first, and gives no stream without a token from the web API.
            simulator.kill();
            actAtRandom(below(4));
            simulator.restart(Simulator::WebApi::Later);
            actAtRandom(1 + below(4));
            simulator.startWebApi();
            return "late API";
        case Mishap::Frozen: return freeze(victim);
        case Mishap::Dark: return darken(victim);
        case Mishap::Clock: {
            // A few seconds ahead or behind, never in step.
            const int seconds = 1 + below(kLargestClockOffset);
            setClockOffset(victim, below(2) == 0 ? seconds : -seconds);
            actAtRandom(2 + below(4));
            return "clock";
        }
        case Mishap::SlowToFindNothing: return slowToFindNothing(victim);
        default: {
            simulator.kill();
            actAtRandom(below(4));
            simulator.restart();
            const int seconds = 2 + below(7);
            simulator.setBusy(seconds, below(2) == 0 ? kMaxStreams : kInvalidState);
            // The host asks nothing meanwhile: a stream that it starts afresh and the recorder refuses is its own to
            // start again.
            sleepSeconds(seconds);
            return "busy";
        }
        }
    }

    /// Its process stops, while the kernel still takes its connections and their data.
    const char* freeze(Recorder& victim)
    {
        const bool wall = below(3) == 0;
        if (wall)
            playWall(victim);
        const double end = wallSeconds() + 5 + below(16);
        victim.simulator.setMuted(true);
        note("frozen until " + std::to_string(end));
        // Its streams' requests pile up as the freeze goes on, so the others are asked throughout.
        while (wallSeconds() < end) {
            actAtRandom(std::min(1.0, end - wallSeconds()));
            if (Recorder& other = pick(recorders_); &other != &victim)
                requireAnswer(other);
        }
        victim.simulator.setMuted(false);
        if (wall)
            endWall();
        return wall ? "frozen 40" : "frozen";
    }

    /// Its stream port takes connections and answers nothing, while its web API goes on answering.
    const char* darken(Recorder& victim)
    {
        const int seconds = kShortestDark + below(kLongestDark - kShortestDark + 1);
        const double end = wallSeconds() + seconds;
        victim.simulator.setDark(seconds);
        note("dark for " + std::to_string(seconds) + " s");
        // Whatever the host does meanwhile, the streams of the other recorders play on, in the same players.
        while (wallSeconds() < end - kPlayOnLimit.totalSeconds()) {
            actAtRandom(2 + below(3));
            note("the others play on");
            for (Tile& tile : tiles_) {
                if (tile.recorder != &victim)
                    awaitPictures(tile, kPlayOnLimit);
            }
        }
        actAtRandom(std::max(0.0, end - wallSeconds()));
        return "dark";
    }

    /// Its cameras answer a start that finds nothing only after a while, as play near the present comes to ask.
    const char* slowToFindNothing(Recorder& victim)
    {
        setNotFoundDelay(victim, 1 + below(kLongestNotFoundDelay));
        // Recorded play a few seconds behind the present, quick enough to reach it and turn live.
        const CorvaHandle player = pick(players_);
        note("speed 2 from just behind the present, player " + std::to_string(player));
        check(corvaSetSpeed(player, 2));
        check(corvaStartRecorded(player, now() - (4 + below(9)) * kSecond));
        actAtRandom(2 + below(5));
        return "slow find";
    }

    void setNotFoundDelay(Recorder& recorder, int seconds)
    {
        note("cameras of recorder " + std::to_string(&recorder - recorders_.data()) + " find nothing in " +
             std::to_string(seconds) + " s");
        for (const char* cameraId : kCameraIds)
            recorder.simulator.setNotFoundDelay(cameraId, seconds);
    }

    void setClockOffset(Recorder& recorder, int seconds)
    {
        note("clock of recorder " + std::to_string(&recorder - recorders_.data()) + " " + std::to_string(seconds) +
             " s ahead");
        recorder.clockOffset = seconds;
        recorder.simulator.setClockOffset(seconds);
    }

    /// In live play each stream shows its own recorder's present, which may be as far from the player's clock as the
    /// recorders' clocks are from one another.
    CorvaTime clockSpread() const
    {
        const auto [least, most] = std::ranges::minmax_element(recorders_, {}, &Recorder::clockOffset);
        return static_cast<CorvaTime>(most->clockOffset - least->clockOffset) * kSecond;
    }

    /// A request to one recorder has nothing to do with the streams of another.
    void requireAnswer(Recorder& recorder)
    {
        Completion& read = answers_.emplace_back();
        CorvaHandle operation = 0;
        check(corvaGetSystemTime(recorder.dvr, Completion::onTime, &read, &operation));
        if (!waitUntil([&] { return read.calls() > 0; }, kAnswerLimit))
            throw std::runtime_error("Recorder " + std::to_string(&recorder - recorders_.data()) +
                                     " did not tell its time in 10 s, after" + story_);
        if (read.wait() != CORVA_OK)
            throw std::runtime_error("Recorder " + std::to_string(&recorder - recorders_.data()) +
                                     " could not tell its time, after" + story_);
    }

    /// More live streams of one recorder than its connections in the pool, in a player of their own.
    void playWall(Recorder& recorder)
    {
        note("a wall of " + std::to_string(kWallSize) + " streams");
        for (int i = 0; i < kWallSize; ++i) {
            CorvaHandle stream = 0;
            check(corvaCreateStream(recorder.dvr, kCameraIds[i % std::size(kCameraIds)], CORVA_STREAM_HIGH, &stream));
            wall_.push_back(stream);
            check(corvaEnableUserRendering(stream));
            check(corvaAddStream(wallPlayer_, stream));
        }
        check(corvaStartLive(wallPlayer_));
        awaitWall(kWaitLimit);
    }

    /// Every stream of the wall has to show pictures again, then the wall goes.
    void endWall()
    {
        awaitWall(kWallLimit);
        for (const CorvaHandle stream : std::exchange(wall_, {})) {
            check(corvaRemoveStream(wallPlayer_, stream));
            check(corvaDestroyStream(stream));
        }
    }

    void awaitWall(Duration limit)
    {
        const CorvaTime since = now();
        std::vector<bool> shown(wall_.size());
        Frame frame;
        const bool all = waitUntil(
            [&] {
                for (std::size_t i = 0; i < wall_.size(); ++i)
                    shown[i] = shown[i] || (fetchFrame(wall_[i], frame) && frame.time >= since);
                return std::ranges::all_of(shown, std::identity());
            },
            limit);
        if (!all)
            throw std::runtime_error(std::to_string(std::ranges::count(shown, false)) + " streams of the wall showed" +
                                     " no picture in " + std::to_string(limit.totalSeconds()) + " s, after" + story_);
    }

    /// Waits until every stream moves and is in step with its player, with no help but the end of a pause.
    void awaitPictures()
    {
        // By then every stream has tried to reconnect, and given up what it had buffered.
        sleepSeconds(3);
        for (Tile& tile : tiles_)
            awaitPictures(tile);
    }

    void awaitPictures(Tile& tile, Duration limit = kWaitLimit)
    {
        std::unique_lock lock(tile.mutex);
        tile.framesShown = 0;
        lock.unlock();

        Frame frame;
        CorvaTime clock = 0;
        double speed = 0;
        int shown = 0;
        const bool playing = waitUntil(
            [&] {
                // Again and again, because a seek that is still waiting for a dead link ends in a pause.
                check(corvaResume(tile.player));
                check(corvaGetPlaybackTime(tile.player, &clock));
                check(corvaGetSpeed(tile.player, &speed));
                const std::lock_guard polling(tile.mutex);
                frame.time = tile.frame.time;
                shown = tile.framesShown;
                const auto distance = std::abs(static_cast<std::int64_t>(clock - frame.time));
                if (shown < 2 || distance > (2 + std::abs(speed)) * kSecond + clockSpread())
                    return false;
                frame = tile.frame;
                return true;
            },
            limit);

        const std::string state = "tile " + std::to_string(&tile - tiles_.data()) + " at speed " +
                                  std::to_string(speed) + ": " + std::to_string(shown) + " frames, the last of " +
                                  std::to_string(frame.time) + " with the clock at " + std::to_string(clock) +
                                  ", after" + story_;
        if (!playing)
            throw std::runtime_error("The pictures did not come back in " + std::to_string(limit.totalSeconds()) +
                                     " s in " + state);
        if (frame.planes != tile.recorder->simulator.picture(tile.cameraId, frame.time))
            throw std::runtime_error("A wrong picture in " + state);
    }

    /// The buffer pool keeps what its busiest moment has needed, which would look like growth if it came late. No
    /// moment is busier than one in which every stream has buffered key frames only.
    void fillPools()
    {
        for (const char* cameraId : kCameraIds) {
            for (Tile& tile : tiles_)
                replaceStream(tile, cameraId);
            for (const CorvaHandle player : players_) {
                check(corvaSetSpeed(player, -1));
                check(corvaStartRecorded(player, now() - 60 * kSecond));
            }
            sleepSeconds(4);
        }
        // Its busiest moment of all, in the warm-up.
        playWall(recorders_[1]);
        endWall();
    }

    /// The state in which one round's use of resources can be compared with another's.
    /// What a stream holds depends on its camera and its past, so all are made anew.
    void comeToRest()
    {
        note("all live");
        for (const CorvaHandle player : players_)
            check(corvaStartLive(player));
        for (Tile& tile : tiles_)
            awaitPictures(tile);

        note("all new");
        for (Tile& tile : tiles_)
            replaceStream(tile, kCameraIds[0]);
        for (Tile& tile : tiles_)
            awaitPictures(tile);
    }

    std::mt19937 random_;
    /// What has happened in this round, for the report of a failure.
    std::string story_;
    // Before the host, so that they are there for as long as its loop runs.
    std::list<Export> exports_;
    std::list<Completion> answers_;
    Host host_;
    std::array<Recorder, 4> recorders_{
        {{host_, Carrier::WebSocket}, {host_, Carrier::Http}, {host_, Carrier::Relay}, {host_, Carrier::PeerToPeer}}};
    std::array<CorvaHandle, kPlayerCount> players_{};
    std::array<Tile, kStreamCount> tiles_;
    CorvaHandle wallPlayer_ = 0;
    std::vector<CorvaHandle> wall_;
    std::jthread drawing_;
};

template <typename Value>
Value median(std::span<const Resources> rounds, Value Resources::*member)
{
    std::vector<Value> values;
    for (const Resources& round : rounds)
        values.push_back(round.*member);
    std::ranges::sort(values);
    return values[values.size() / 2];
}

/// The first third of the rounds is the warm-up, and the last is held against the middle one.
void requireFlat(std::span<const Resources> rounds)
{
    const std::size_t third = rounds.size() / 3;
    const auto growth = [&](auto member) {
        return median(rounds.last(third), member) - median(rounds.subspan(third, third), member);
    };
    const int threads = growth(&Resources::threads);
    const int descriptors = growth(&Resources::descriptors);
    const std::int64_t heap = growth(&Resources::heapBytes);
    std::printf("Growth after the warm-up: %d threads, %d descriptors, %.2f MB of heap\n", threads, descriptors,
                heap / 1e6);
    if (threads > 0 || descriptors > kAllowedDescriptorGrowth || heap > kAllowedHeapGrowth)
        throw std::runtime_error("The process keeps growing");
}

void run(double seconds, unsigned seed)
{
    std::printf("Soaking for %.0f seconds with the seed %u\n", seconds, seed);
    RecentLog::instance().start();
    std::printf("second  recorder   threads  descriptors  heap MB  resident MB\n");
    alarm(kHangSeconds);
    Soak soak(seed);
    std::vector<Resources> rounds;
    for (const double start = wallSeconds(); wallSeconds() < start + seconds || rounds.size() < 3;) {
        const char* mishap = soak.playRound();
        alarm(kHangSeconds);
        const Resources& used = rounds.emplace_back(measureResources());
        std::printf("%6.0f  %-9s  %7d  %11d  %7.1f  %11.1f\n", wallSeconds() - start, mishap, used.threads,
                    used.descriptors, used.heapBytes / 1e6, residentMegabytes());
    }
    requireFlat(rounds);
}

} // namespace
} // namespace tervane::bench

/// soak [SECONDS [SEED]]
int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        tervane::bench::run(argc > 1 ? std::stod(argv[1]) : 600,
                            argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : std::random_device()());
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "soak: %s\n", exception.what());
        tervane::bench::RecentLog::instance().print(stderr);
        return 1;
    }
    // The fixture reports a callback that breaks its contract to GoogleTest.
    return testing::UnitTest::GetInstance()->Failed();
}
