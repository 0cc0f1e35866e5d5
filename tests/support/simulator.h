#pragma once

#include "tests/support/files.h"
#include "tests/support/peer_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervane::test {

/// The simulated recorder (see simulator/README.md) as a test's peer on 127.0.0.1. Times are microseconds since 1970.
///
/// Unless the options say otherwise it has two H.264 cameras of kWidth x kHeight, "1" with G.711 sound and "2" without,
/// and a recording from kRecordingStart to kRecordingEnd with one gap.
class Simulator {
public:
    static constexpr const char* kUser = "operator";
    static constexpr const char* kPassword = "recorder-secret";
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;
    static constexpr std::uint64_t kSecond = 1'000'000;
    static constexpr std::uint64_t kFrameInterval = 40'000;
    static constexpr std::uint64_t kRecordingStart = 1'700'000'000 * kSecond;
    static constexpr std::uint64_t kGapStart = kRecordingStart + 20 * kSecond;
    static constexpr std::uint64_t kGapEnd = kRecordingStart + 100 * kSecond;
    static constexpr std::uint64_t kRecordingEnd = kRecordingStart + 120 * kSecond;

    /// How an arranged reply ends: after its whole body, or after half of it with a closed or a silent connection.
    enum class Ending { Whole, Cut, Stall };

    /// Starts it, with further command-line options.
    explicit Simulator(std::vector<std::string> options = {});

    std::uint16_t apiPort() const { return apiPort_; }
    std::uint16_t streamPort() const { return streamPort_; }

    /// Whether a start opens the web API with the stream port, or only at startWebApi (the relays answer for it with
    /// 502 Bad Gateway meanwhile).
    enum class WebApi { WithStreaming, Later };

    void kill();
    /// Starts it anew on the same ports, with an empty journal.
    void restart(WebApi webApi = WebApi::WithStreaming);
    void startWebApi();
    /// Freezes it without closing anything, or lets it go on.
    void setMuted(bool muted);

    /// The lines of the journal that contain `part`.
    std::vector<std::string> journal(const std::string& part = {});
    /// From now on, answers every request whose target contains `part` with this reply.
    void arrangeReply(const std::string& part, int status, const std::string& body, Ending ending = Ending::Whole);
    void forgetArrangedReplies();
    /// Cuts the connection of every stream.
    void dropStreams();
    /// For so long from now, answers every start with this result code of the streaming protocol.
    void setBusy(double seconds, int status);
    /// For so long from now the stream port is dark: it takes connections and answers nothing, and the open streams
    /// send nothing and read nothing. 0 lights it again at once; what was held back then goes on where it stood.
    void setDark(double seconds);
    /// From now on the recorder's clock runs so far ahead of this computer's (behind when negative): the times of its
    /// live samples and live status, GetSystemTime, and the present that ends its recordings. The option
    /// "--clock-offset SECONDS" sets it from the start.
    void setClockOffset(double seconds);
    /// From now on the camera waits so long before it answers a start that finds nothing. The camera setting
    /// "notfound=SECONDS" sets it from the start.
    void setNotFoundDelay(const std::string& camera, double seconds);
    /// Sends these bytes on every stream, between two objects (on an HTTP session, behind the channel's prefix).
    void inject(const std::string& bytes);

    /// The bytes of the sample of that time. Track 1 is video, track 2 sound.
    std::string payload(const std::string& camera, int track, std::uint64_t time);
    /// The Y, U and V planes of the picture of that time, as the ffmpeg program decodes them.
    std::string picture(const std::string& camera, std::uint64_t time);

    /// Runs a command of simulator/console.py and returns its answer.
    std::vector<std::string> command(const std::vector<std::string>& words);

private:
    TempDir folder_;
    std::string transferFile_ = folder_.file("transfer");
    std::uint16_t apiPort_ = freePort();
    std::uint16_t streamPort_ = freePort();
    std::vector<std::string> commandLine_;
    std::optional<PeerProcess> process_;
};

} // namespace tervane::test
