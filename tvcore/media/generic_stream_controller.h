#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/media/stream_controller.h"
#include "tvcore/media/stream_demultiplexer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervane {

class BufferStrategy;
class Reactor;
class RenderClock;
class RenderController;
class RenderTimingReporter;
class StreamRetriever;
class TrackBufferManager;

/// Owns the pipeline of one stream (retriever, demultiplexer, and a buffer and a render controller for each media
/// type) and chooses the kind of retrieval that the clock calls for. The render controller of the video is the master:
/// it carries out the seeks and gives the stream its time and status. Event-loop thread only.
class GenericStreamController final : public StreamController, private StreamDemultiplexer::Observer {
public:
    using Observer = StreamController::Observer;

    GenericStreamController(std::shared_ptr<Reactor> reactor, std::shared_ptr<StreamRetriever> retriever,
                            std::uint64_t syncId);
    ~GenericStreamController() override;
    GenericStreamController(const GenericStreamController&) = delete;
    GenericStreamController& operator=(const GenericStreamController&) = delete;

    /// Sends the track of this media type to the controller, in place of any earlier one. This works at any time: a
    /// controller that comes late is told about the track, and a new master takes over a pending seek. Otherwise the
    /// observer hears of a new master, since out of live play the stream has to be sought to show anything.
    void addRenderController(MediaType mediaType, std::shared_ptr<RenderController> controller);

    /// The track's elements are dropped from now on. Removing the master ends a pending seek with `Error`, and the
    /// observer hears of it.
    void removeRenderController(MediaType mediaType);

    void setObserver(Observer* observer) override { observer_ = observer; }
    void startLive() override;
    void seek(Time target, dir::Direction searchDirection, bool strict, SeekCompletion completion) override;
    void stop() override;
    void setUrl(const std::string& url) override;
    void setGeneration(std::int32_t generation) override;
    void setTimingManager(std::shared_ptr<RenderTimingManager> manager, std::uint64_t streamIndex) override;
    void onClockChanged() override;
    void followThePlayer(bool rejoin) override;
    void setLiveMode(bool live) override;
    bool isLiveMode() const override { return liveMode_; }
    bool isFullFrameSpeed() const override;
    void setIFrameMode(bool enabled) override { iFrameMode_ = enabled; }
    bool hasVideoOutput() const override { return master() != nullptr; }
    Time getCurrentTime() const override;
    Time getMediaStatusTime() const override;
    mediastat::MediaStatus getMediaStatus() const override { return mediaStatus_; }
    streamerror::StreamError getStreamError() const override { return streamError_; }
    bool isLive() const override;
    std::optional<Duration> getRecorderClockOffset() const override;
    void setStatusCallback(Delegate<void()> callback) override { statusCallback_ = callback; }
    std::uint64_t getSyncId() const override { return syncId_; }

private:
    struct Track {
        /// Empty until the stream has described a track of this media type.
        std::shared_ptr<TrackBufferManager> buffer;
        std::shared_ptr<RenderController> renderController;
    };

    /// Which frames are retrieved, and in which order they arrive.
    struct RetrievalMode {
        dir::Direction direction = dir::Direction::Forwards;
        bool forceKeyFrames = false;
    };

    struct PendingSeek {
        Time target;
        dir::Direction searchDirection = dir::Direction::Forwards;
        bool strict = false;
        RetrievalMode mode;
        SeekCompletion completion;
    };

    void onNewSection(const StreamEvent& event) override;
    void handleTrackInfo(std::int32_t trackId, const TrackInfo& info) override;
    void onLiveStatus(const LiveStatusUpdate& update) override;
    void onStreamEvent(const StreamEvent& event) override;

    void buildTrack(Track& track, const TrackMetadata& description);
    void joinRunningTrack(MediaType mediaType, Track& track);
    void detach(MediaType mediaType, RenderController& controller);
    void clearBuffers();

    RetrievalMode modeForClock(const RenderClock& clock) const;
    RetrievalMode modeForSeek(dir::Direction searchDirection) const;
    Duration keyFrameInterval() const;
    void startRetrieval(Time time, dir::Direction searchDirection, RetrievalMode mode);
    bool restartAtClockTime(const RenderClock& clock);
    void deferInput();
    void advanceGeneration();

    void runSeek(PendingSeek seek);
    void dropPendingSeek();
    void unblockStarvedSeek();
    void completeSeek(Time time, mediastat::MediaStatus status);
    void onMediaStatusChanged();
    /// The one place where the stream starts, restarts or rejoins by itself: see `followThePlayer`. `behind` says that
    /// the retrieval no longer stands where the clock does, and begins again at it. Returns false when one of those
    /// told of the new status has destroyed this object.
    bool follow(bool behind = false, bool clockChanged = false);
    /// A retrieval forwards of every frame whose picture on show is as near its recorder's present as live pictures
    /// come, which live play simply carries on with.
    bool hasCaughtUpWithThePresent() const;
    bool isAtTheLiveEdge() const;
    void watchTheLiveEdge();
    bool announceStarting();
    bool notify();

    std::shared_ptr<RenderController> master() const;
    std::shared_ptr<RenderController> requireMaster() const;
    /// Null until the video track has been built.
    const TrackBufferManager* masterBuffer() const;
    std::vector<std::shared_ptr<RenderController>> renderControllers() const;
    std::shared_ptr<RenderClock> syncClock() const;
    std::shared_ptr<RenderTimingReporter> trackReporter(MediaType mediaType) const;

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<StreamRetriever> retriever_;
    const std::uint64_t syncId_;
    const std::string name_;
    const std::shared_ptr<BufferStrategy> bufferStrategy_;
    StreamDemultiplexer demultiplexer_;
    std::map<MediaType, Track> tracks_;
    /// The recorder describes a track once per section, so this is kept for render controllers that come later.
    std::map<MediaType, std::shared_ptr<const TrackMetadata>> descriptions_;

    std::shared_ptr<RenderTimingManager> timingManager_;
    std::uint64_t streamIndex_ = 0;

    // The running key-frame retrieval; forwards and 0 while every frame is retrieved.
    dir::Direction iFrameDirection_ = dir::Direction::Forwards;
    Duration iFrameInterval_;

    bool liveMode_ = false;
    bool iFrameMode_ = false;
    std::int32_t generation_ = 0;
    std::optional<PendingSeek> pendingSeek_;
    /// The running retrieval is a live one.
    bool retrievingLive_ = false;
    /// Starts again at the clock while the retrieval has met the recorder's present.
    ReactorTimer liveEdgeRetry_;

    mediastat::MediaStatus mediaStatus_ = mediastat::MediaStatus::Idle;
    streamerror::StreamError streamError_ = streamerror::StreamError::NoError;
    Observer* observer_ = nullptr;
    Delegate<void()> statusCallback_;
    LivenessToken token_;
};

} // namespace tervane
