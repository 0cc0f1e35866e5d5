#pragma once

#include "tests/render/fake_audio_device.h"
#include "tests/render/helpers.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/fake_retriever.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/decoder.h"
#include "tvcore/media/generic_stream_controller.h"
#include "tvcore/render/audio_renderer.h"
#include "tvcore/render/multi_video_player.h"
#include "tvcore/render/user_display.h"

#include <list>
#include <optional>

namespace tervane::test {

inline constexpr std::int64_t kFrameMs = 40;

/// A clip of two seconds, with a key frame every ten pictures, that cameras record over and over. Made once.
const Footage& loopedClip(int bFrames = 0);

struct Recording {
    /// In milliseconds, as `at` takes them. Both ends fall on key frames.
    struct Span {
        std::int64_t from;
        std::int64_t to;
    };

    std::vector<Span> spans = {{0, 10'000}};
    int bFrames = 0;
    bool sound = false;
    /// A stretch outside the spans in which only sound was recorded.
    Span soundOnly = {0, 0};
    /// Whether the samples that lead up to a start time are marked as catch-up.
    bool marksCatchUp = true;
    /// How far before a start time the recorder begins, at the least.
    std::int64_t leadInMs = 0;
    /// The times of pictures that are sent damaged.
    std::vector<std::int64_t> damaged = {};
    /// How far the recorder's clock, which gives live pictures their times, runs ahead of the PC's.
    std::int64_t clockAheadMs = 0;
    /// Answers a start past the recorder's present with nothing at all, as a recorder does.
    bool endsAtItsPresent = false;
    /// How long the recorder takes to answer a start past the end of the recording.
    std::int64_t answersNothingAfterMs = 0;
};

/// The real pipeline of one stream, between a pretended recorder and a host that fetches its pictures.
class Camera {
public:
    struct Picture {
        Time shownAt;
        Time time;
        std::string bytes;
    };

    Camera(const std::shared_ptr<Reactor>& reactor, const std::shared_ptr<DecoderFactory>& decoders,
           SampleMaker& samples, Recording contents);

    void draw();

    /// The time of the latest picture, as `offsetOf` gives it.
    std::int64_t onShow() const { return shown.empty() ? -1 : offsetOf(shown.back().time); }

    /// As a host that takes the stream off its pane, and puts it on a pane again.
    void takeVideoAway();
    void giveVideo();

    /// Answers every start with this error from now on, as a recorder that is down or refuses the stream.
    void refuseStarts(streamerror::StreamError error);
    /// Loses the connection: what the pipeline has not taken is gone, and starts are refused until the reconnect.
    void loseConnection();
    /// Serves starts again, and goes on from the last picture that the stream has taken, or live after a live start, as
    /// a retriever does once it has reached its recorder again.
    void reconnect();
    /// Takes starts and leaves them unanswered, as a recorder that has gone dark.
    void goDark();
    /// Answers the latest start that it left unanswered, late, and serves the next ones again.
    void answerLate();
    /// Reports every start refused for want of a stream token, and keeps the latest to send once there is one, as a
    /// retriever whose web API is away does.
    void waitForToken();

    Recording recording;
    const std::shared_ptr<FakeRetriever> retriever;
    const std::shared_ptr<FakeAudioDevice> speaker;
    const std::shared_ptr<AudioRenderer> audio;
    const std::shared_ptr<UserDisplay> display;
    const std::shared_ptr<GenericStreamController> stream;
    std::vector<Picture> shown;

private:
    void serve(const FakeRetriever::Start& start);
    void serveRecording(std::int64_t start, dir::Direction searchDirection);
    void serveKeyFrames(std::int64_t start, dir::Direction direction, std::int64_t interval);
    void startLive();
    /// Sends this picture now and each next one at its time.
    void serveLive(std::int64_t frame);
    /// Sends the sample that is decoded at this place, and the sound that goes with it.
    void send(std::int64_t place, std::int64_t catchUpBefore, bool withSound);
    void sendSound(Recording::Span span, std::int64_t catchUpBefore);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<DecoderFactory> decoders_;
    SampleMaker& samples_;
    bool videoDescribed_ = false;
    bool audioDescribed_ = false;
    std::int64_t lastSent_ = 0;
    std::optional<FakeRetriever::Start> unanswered_;
    /// How far the pictures had come, for the section that a reconnect begins.
    Time resumesAfter_;
    LivenessToken liveToken_;
};

/// A player and its cameras on a manual clock, with decoding that takes no time.
class PlaybackRig {
public:
    static constexpr std::int64_t kDrawMs = 10;

    PlaybackRig();
    ~PlaybackRig();

    /// A camera that is not in the player yet.
    Camera& makeCamera(Recording recording = {});
    Camera& addCamera(Recording recording = {});

    /// Starts recorded play, and has the outcome added to `completions`.
    void start(std::int64_t time, bool allAtOnce = false);
    void step(dir::Direction direction);

    /// Lets time pass, with a draw of every camera after each `kDrawMs`.
    void run(std::int64_t milliseconds);

    std::int64_t playbackTime() const { return offsetOf(player->getPlaybackTime()); }

    SampleMaker samples;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    std::shared_ptr<MultiVideoPlayer> player = createMultiVideoPlayer(reactor);
    std::list<Camera> cameras;
    std::vector<bool> completions;

private:
    void onSeekDone(bool ok) { completions.push_back(ok); }

    const std::shared_ptr<DecoderFactory> decoders_;
};

} // namespace tervane::test
