#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/media/stream_controller.h"
#include "tvcore/render/playback_speed_monitor.h"
#include "tvcore/render/video_player.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tervane {

class RenderClock;
class RenderTimingManager;

/// The player: owns the streams, drives their common clock and coordinates their seeks. Event-loop thread only, or
/// under the loop's lock.
class MultiVideoPlayer final : public VideoPlayer, public StreamController::Observer {
public:
    MultiVideoPlayer(std::shared_ptr<Reactor> reactor, std::shared_ptr<RenderTimingManager> timingManager);

    /// Removes and stops all streams.
    ~MultiVideoPlayer() override;

    /// Makes the stream join whatever is playing; recorded play waits while the stream is sought. A stream that is
    /// already there is left alone. When the stream cannot begin its seek, the exception is passed on, but the stream
    /// stays in the player and play goes on.
    void addStreamController(std::shared_ptr<StreamController> stream);

    /// Stops the stream and lets go of it. In recorded play it then plays on from where it stood, on a clock of its own
    /// that starts as the player's stands; in live play live. A stream that is not in this player is left alone.
    void removeStreamController(StreamController& stream);

    bool hasStreamController(const StreamController& stream) const;

    void setStateCallback(Delegate<void()> callback) override { stateCallback_ = callback; }
    void startLive() override;
    void startPlayback(Time time, bool allAtOnce, Completion done) override;
    void setIFrameMode(bool enabled) override;
    PlayerState getState() const override { return state_; }
    void reset() override;
    void removeAllStreams() override;
    void setPaused(bool paused) override;
    bool isPaused() const override;
    bool isLive() const override { return live_; }
    void stepOneFrame(dir::Direction direction, Completion done) override;
    void setSpeed(double speed) override;
    double getSpeed() const override;
    Time getPlaybackTime() const override;
    Time getFrameTime() const override;
    void setSpeedCheckInterval(Duration interval) override;
    double getMeasuredSpeed() const override { return speedMonitor_.getMeasuredSpeed(); }
    bool isFullFrameSpeed() const override;
    std::uint64_t getActiveStreamCount() const override;

    void onLiveStatus(StreamController* stream, const LiveStatusUpdate& update) override;
    void onStatusChanged(StreamController* stream) override;
    /// A stream that gets its video joins play as an added stream does; one that loses it holds nobody back.
    void onVideoOutputChanged(StreamController* stream) override;

private:
    struct StreamEntry {
        std::shared_ptr<StreamController> controller;
        /// Never given twice, so posted work can name a stream that may be gone by then.
        std::uint64_t index = 0;
        /// The stream's seek is awaited, or is to begin when that of the first stream has ended.
        bool pending = false;
        /// Its seek in the running one has begun, so what it tells is of the retrieval that the seek began.
        bool sought = false;
        /// Its recorder has left its seek unanswered while others were ready, and play went on without it. It joins
        /// at the clock when the answer comes.
        bool late = false;
        /// Its last seek was strict, so a lenient one may find what it did not.
        bool soughtStrictly = false;
        /// Its strict seek in the running one found nothing there, though a lenient one might find the far side.
        bool foundNothing = false;
        /// The live edge that its retrieval has reached while a seek held the clock. The recorder tells of it only
        /// once for each retrieval.
        std::optional<Time> liveEdge = std::nullopt;
        /// The status that the stream told last, so that a change can be seen.
        mediastat::MediaStatus status = mediastat::MediaStatus::Idle;

        void answered(mediastat::MediaStatus answer)
        {
            pending = false;
            foundNothing = answer == mediastat::MediaStatus::NoMediaPresent && soughtStrictly;
        }
        /// A lenient seek may take it to the far side of the gap in which it found nothing.
        bool mayCrossTheGap() const { return foundNothing && !late; }
    };

    struct Seek {
        Time target;
        dir::Direction direction = dir::Direction::Forwards;
        Completion done;
        /// All streams are sought together, and the clock is set at the end from `foundTime`.
        bool setClockFromSeek = false;
        /// The first media that any stream has found, in the direction of the seek.
        Time foundTime;
        bool resumeAfterSeek = false;
        /// The stream whose result the others are waiting for.
        StreamController* firstSeekStream = nullptr;
        /// Whether the seeks under way are strict. Only the first is: once it, or all sought at once, found nothing
        /// in a gap, the next may settle for the far side.
        bool strict = true;
        /// Stays set when that stream is removed, until the next one has taken its place.
        bool awaitingFirst = false;
        /// A start that found no streams and only waits for the loop's next turn.
        bool withoutStreams = false;
        /// No stream could find anything; the seek ends as a failure once nothing is pending.
        bool failed = false;
        /// A stream has found its time, or others play already, so play need not wait long for the rest.
        bool someoneFound = false;
        /// The first stream's seek went on without it: as when it answers, the seek fails unless someone finds
        /// something.
        bool failsUnlessFound = false;
    };

    /// A start that every stream has failed, which is made again once one of them reaches the recorder again.
    struct FailedStart {
        Time target;
    };

    /// What has changed for a stream, to which it answers by following the player.
    enum class Change {
        /// It has joined the player.
        Added,
        /// It has been given its video.
        GivenVideo,
        /// Its status has changed.
        Status,
        /// It has answered its seek after play went on without it.
        LateAnswer,
    };

    /// Whether `a` comes before `b` when going in this direction.
    static bool isEarlier(Time a, Time b, dir::Direction direction);

    // Calls to a stream can come back to the player through its status. Those of the operations below that return a
    // bool give false when such a call, or the state callback, has restarted or destroyed the player.

    template <typename Visit>
    bool forEachStream(Visit visit);
    StreamEntry* findEntry(const StreamController* stream);
    StreamEntry* findEntry(std::uint64_t index);
    StreamEntry* firstPendingEntry();
    StreamEntry release(StreamEntry entry);
    /// The one step by which the player has a stream follow what it wants, whenever either changes. An exception that
    /// is returned is that of a stream which could not begin its seek.
    std::exception_ptr followThePlayer(std::uint64_t index, Change change);
    void cancelOperations();
    void stopStreams();
    bool applyLiveMode(bool live);
    bool applyIFrameMode();
    void restartSpeedCheck(bool enable);
    bool notifyState();
    dir::Direction clockDirection() const;
    bool isPausedByHost() const;
    /// Sets the clock to the time of the picture on show of the first stream that has one; when none has and play is
    /// leaving live play, to the present.
    void moveClockToPictureOnShow(bool leavingLive);

    // Seeking, in multi_video_player_seek.cpp. An exception that is returned is that of a stream which could not begin.
    std::exception_ptr startSeek(Time target, dir::Direction direction, bool allAtOnce, Completion done);
    std::exception_ptr seekAddedStream(std::uint64_t index);
    std::exception_ptr seekFirstStream(const StreamEntry& entry, bool strict);
    std::exception_ptr seekPendingStreams(Time target, bool strict);
    std::exception_ptr seekStream(StreamEntry entry, Time target, dir::Direction direction, bool strict,
                                  StreamController::SeekCompletion completion);
    /// Gives the streams that the seek now waits for a little time to answer, after which play goes on without them.
    void awaitStreams();
    void onStreamsLate();
    /// Whether this was the late answer of a stream that play went on without, which then joins at the clock.
    bool joinLate(StreamController* stream, mediastat::MediaStatus status);
    void onFirstSeekComplete(StreamController* stream, Time found, mediastat::MediaStatus status);
    void onOtherSeekComplete(StreamController* stream, Time found, mediastat::MediaStatus status);
    void finishOnceAllHaveAnswered();
    bool anyMayCrossTheGap() const;
    /// When every stream sought at once found nothing there, seeks those again that may find the far side of a gap.
    void seekAgainLeniently();
    void continueSeekWithout(const StreamEntry& removed);
    void postFinishSeek(bool ok);
    void finishSeek();
    void retryFailedStart();
    /// The first live edge that the streams have reached during the seek, which they all forget.
    std::optional<Time> takeLiveEdgeOfSeek();

    // Live catch-up and gaps, in multi_video_player_controls.cpp.
    bool canGoLive() const;
    /// Acts on the news that the recording ends at the live edge, at this time of the teller's recorder or, for 0, at
    /// the present.
    void approachLiveEdge(Time liveTime, const StreamController* teller = nullptr);
    /// Every stream has run out with nothing to come, and the clock has come near the present.
    bool hasOnlyTheLiveEdgeAhead() const;
    /// Every stream that does not stand aside has run out with nothing to come, there is one, and the clock stands near
    /// the present of each one's recorder.
    bool haveAllRunOutNearThePresent() const;
    /// A stream that has nothing to show for now and cannot tell when it will: one in error, or one without video. It
    /// holds nobody in a gap or off the live edge, as long as one other stream is there to judge them.
    static bool standsAside(const StreamEntry& entry);
    /// Where recorded play forwards first meets a live edge, in the recorders' time.
    Time present() const;
    Time calculateLiveCatchupTime() const;
    void determineLiveCatchup();
    void watchThePresent();
    void abandonLiveTransition();
    bool endLiveTransition(bool live);
    bool checkGapSkip();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<RenderTimingManager> timingManager_;
    const std::shared_ptr<RenderClock> clock_;

    PlaybackSpeedMonitor speedMonitor_;
    ReactorTimer speedCheckTimer_;
    Duration speedCheckInterval_ = Duration::seconds(2);

    std::vector<StreamEntry> streams_;
    std::uint64_t nextStreamIndex_ = 1;

    PlayerState state_ = PlayerState::NotStarted;
    bool live_ = false;
    bool iFrameMode_ = false;
    Seek seek_;
    /// Kept while the player is in Error. Its seek's wish to resume stays in `seek_`: the pause was not the host's.
    std::optional<FailedStart> failedStart_;
    Delegate<void()> stateCallback_;

    /// Play at a speed above 1 has been told that the recording ends at the live edge, and is closing in on it.
    bool liveTransitionInProgress_ = false;
    Time lastLiveTime_;
    /// How far the clock of the recorder whose live edge is being caught up with runs ahead of this computer's.
    Duration liveEdgeAhead_;
    /// The wall-clock instant at which the clock reaches the live edge.
    Time liveCatchupTime_;
    ReactorTimer liveCatchupTimer_;
    /// Looks once a second whether the clock has reached the present, which no stream may have told of.
    ReactorTimer presentWatch_;
    /// Ends the wait of a seek for the streams that have not answered it.
    ReactorTimer lateStreamTimer_;

    /// Renewed by every start and reset, so that nothing left over from one operation reaches the next.
    LivenessToken token_;
};

/// Calls `visit` with the entry of every stream that is in the player both now and when its turn comes. The entry is
/// valid only until the stream is called.
template <typename Visit>
bool MultiVideoPlayer::forEachStream(Visit visit)
{
    const auto guard = token_.guard();
    for (const StreamEntry& listed : std::vector(streams_)) {
        if (StreamEntry* entry = findEntry(listed.index))
            visit(*entry);
        if (guard.expired())
            return false;
    }
    return true;
}

/// A player with the usual timing, on the loop's time provider.
std::shared_ptr<MultiVideoPlayer> createMultiVideoPlayer(std::shared_ptr<Reactor> reactor);

} // namespace tervane
