#include "tvcore/media/generic_stream_controller.h"

#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/media/render_controller.h"
#include "tvcore/media/render_timing_manager.h"
#include "tvcore/media/stream_retriever.h"
#include "tvcore/media/track_buffer_manager.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tervane {

using dir::Direction;
using mediastat::MediaStatus;
using streamerror::StreamError;

namespace {

const Logger logger = getLogger("streamcontroller");

constexpr std::uint64_t kTrackBufferLimit = 200;
constexpr double kFullFrameSpeedLimit = 2.0;
/// How many key frames to retrieve for each second on screen.
constexpr std::int64_t kKeyFramesPerSecond = 8;
/// As long as a retriever waits before it tries to reach its recorder again.
constexpr Duration kLiveEdgeRetryDelay = Duration::seconds(2);

std::string nextName()
{
    static std::atomic<std::uint32_t> count{0};
    return "[sc" + std::to_string(++count) + "]";
}

} // namespace

GenericStreamController::GenericStreamController(std::shared_ptr<Reactor> reactor,
                                                 std::shared_ptr<StreamRetriever> retriever, std::uint64_t syncId)
    : reactor_(std::move(reactor)), retriever_(std::move(retriever)), syncId_(syncId), name_(nextName()),
      bufferStrategy_(std::make_shared<SimpleBufferStrategy>(kTrackBufferLimit)), liveEdgeRetry_(reactor_)
{
    CORVA_LOG(logger, Debug, "Creating StreamController with sync ID %u", syncId_);
    demultiplexer_.setObserver(this);
    connectSourceToSink(retriever_->getSource(), demultiplexer_.getSink(), reactor_);
    retriever_->setName(name_);
    demultiplexer_.setName(name_);
}

GenericStreamController::~GenericStreamController()
{
    for (const auto& [mediaType, track] : tracks_)
        detach(mediaType, *track.renderController);
    if (timingManager_)
        timingManager_->removeStream(streamIndex_, syncId_);
}

void GenericStreamController::addRenderController(MediaType mediaType, std::shared_ptr<RenderController> controller)
{
    CORVA_LOG(logger, Debug, "Adding render controller %p", controller.get());
    const bool isMaster = mediaType == MediaType::Video;

    Track& track = tracks_[mediaType];
    // A master that takes the place of another goes on with its frames.
    const bool newVideo = isMaster && !track.renderController;
    if (track.renderController)
        detach(mediaType, *track.renderController);
    track.renderController = controller;

    const auto clock = syncClock();
    controller->setRenderClock(clock);
    if (isMaster)
        controller->setStatusCallback(makeDelegate<&GenericStreamController::onMediaStatusChanged>(this));
    controller->setGeneration(generation_);
    controller->setName(name_);
    if (timingManager_)
        controller->setTimingReporter(trackReporter(mediaType));

    const bool wasDropped = !track.buffer && descriptions_.contains(mediaType);
    joinRunningTrack(mediaType, track);
    if (!isMaster)
        return;

    if (pendingSeek_) {
        runSeek(*pendingSeek_);
    } else if (newVideo && observer_) {
        // The player seeks the stream at its clock, as it does a stream that joins it.
        observer_->onVideoOutputChanged(this);
    } else if (wasDropped && !liveMode_) {
        // Nothing paced the recording while its video was dropped, so it has run far ahead of the clock.
        follow(true);
    }
}

void GenericStreamController::removeRenderController(MediaType mediaType)
{
    const auto found = tracks_.find(mediaType);
    if (found == tracks_.end())
        return;

    const Track& track = found->second;
    detach(mediaType, *track.renderController);
    if (track.buffer)
        bufferStrategy_->removeTrack(track.buffer->getTrackId());
    tracks_.erase(found);

    if (mediaType != MediaType::Video)
        return;
    const auto guard = token_.guard();
    if (pendingSeek_)
        completeSeek(Time(), MediaStatus::Error);
    // Its last status no longer holds: it shows nothing now.
    if (!guard.expired() && observer_)
        observer_->onVideoOutputChanged(this);
}

void GenericStreamController::startLive()
{
    if (!announceStarting())
        return;
    // A seek still pending was meant for recorded play. Its step would hold live pictures for a target that they have
    // long passed, or, backwards, wait for good for one that lies before them.
    dropPendingSeek();
    deferInput();
    retriever_->startLive();
    iFrameDirection_ = Direction::Forwards;
    iFrameInterval_ = Duration();
    retrievingLive_ = true;
    advanceGeneration();
    liveMode_ = true;
}

void GenericStreamController::seek(Time target, Direction searchDirection, bool strict, SeekCompletion completion)
{
    requireMaster();
    if (mediaStatus_ != MediaStatus::MediaPresent && !announceStarting())
        return;

    // Looked up afresh, since those who were just notified may have changed it.
    requireMaster();
    dropPendingSeek();
    liveMode_ = false;
    runSeek({target, searchDirection, strict, modeForSeek(searchDirection), completion});
}

void GenericStreamController::stop()
{
    clearBuffers();
    for (const auto& controller : renderControllers())
        controller->reset();
    mediaStatus_ = MediaStatus::Idle;
    streamError_ = StreamError::NoError;
    pendingSeek_.reset();
    retrievingLive_ = false;
    liveEdgeRetry_.stop();
}

void GenericStreamController::setUrl(const std::string& url)
{
    retriever_->setUrl(url);
}

void GenericStreamController::setGeneration(std::int32_t generation)
{
    generation_ = generation;
    for (const auto& controller : renderControllers())
        controller->setGeneration(generation);
    retriever_->setGeneration(generation);
}

void GenericStreamController::setTimingManager(std::shared_ptr<RenderTimingManager> manager, std::uint64_t streamIndex)
{
    timingManager_ = std::move(manager);
    streamIndex_ = streamIndex;

    const auto clock = syncClock();
    for (const auto& [mediaType, track] : tracks_) {
        const auto reporter = trackReporter(mediaType);
        track.renderController->setRenderClock(clock);
        track.renderController->setTimingReporter(reporter);
        if (track.buffer)
            track.buffer->setTimingReporter(reporter);
    }
}

void GenericStreamController::onClockChanged()
{
    if (!timingManager_ || liveMode_ || !follow(false, true))
        return;
    for (const auto& controller : renderControllers())
        controller->onClockChanged();
}

void GenericStreamController::followThePlayer(bool rejoin)
{
    follow(rejoin);
}

void GenericStreamController::setLiveMode(bool live)
{
    const bool wasLive = std::exchange(liveMode_, live);

    const auto clock = syncClock();
    for (const auto& controller : renderControllers())
        controller->setRenderClock(clock);

    if (live && !wasLive)
        follow();
}

bool GenericStreamController::isFullFrameSpeed() const
{
    const auto clock = syncClock();
    if (!clock)
        return true;
    const double speed = clock->getSpeed();
    return speed >= 0.0 && speed <= kFullFrameSpeedLimit;
}

Time GenericStreamController::getCurrentTime() const
{
    const auto controller = master();
    return controller ? controller->getCurrentTime() : Time();
}

Time GenericStreamController::getMediaStatusTime() const
{
    const auto controller = master();
    return controller ? controller->getMediaStatusTime() : Time();
}

bool GenericStreamController::isLive() const
{
    return retriever_->isLive();
}

std::optional<Duration> GenericStreamController::getRecorderClockOffset() const
{
    return retriever_->getRecorderClockOffset();
}

void GenericStreamController::onNewSection(const StreamEvent& event)
{
    CORVA_LOG(logger, Debug, "New section, clearing buffers");
    for (const auto& [mediaType, track] : tracks_) {
        if (track.buffer)
            track.buffer->clear();
    }

    // A stream in error showed nothing and held nobody back: the clock has gone on without it, perhaps far over a gap
    // that the other streams skipped, or for the whole outage. Its late pictures would pull them all back to where it
    // stood.
    const bool failed = mediaStatus_ == MediaStatus::Error;

    // A retrieval that had failed has been begun again, as a retriever does once it reaches the recorder again, or
    // once it has the token that a start waited for. Out of live play nothing may be due before the player has sought
    // again, so the stream says that it is starting.
    if (failed && !pendingSeek_ && !liveMode_ && !announceStarting())
        return;

    const auto clock = syncClock();
    if (liveMode_ || pendingSeek_ || mediaStatus_ == MediaStatus::Idle || !clock) {
        follow();
        return;
    }
    // Such a start goes on from where it was asked for, which the clock has long left behind.
    if (failed) {
        follow(true);
        return;
    }

    // A reconnect goes on behind the last sample received, but those that were still waiting are gone. The picture
    // would stand still until the clock had crossed them, which for key frames takes minutes.
    if (!event.resumed)
        return;
    const Time position = clock->getTime();
    // A live start that brought no picture leaves no time to be behind: its reconnect is live again.
    const bool behind =
        event.resumesAfter != Time() &&
        (iFrameDirection_ == Direction::Forwards ? position < event.resumesAfter : position > event.resumesAfter);

    // A retrieval that stayed live out of live mode comes back at the present. At speed 1 or more the recorder's word
    // that the stream is live turns the player live again, but a slower or paused clock never reaches the present:
    // it would show nothing until it had crossed the whole outage, or for good.
    const bool outrunsClock = event.live && (clock->isPaused() || clock->getSpeed() < 1.0);
    // Near the present a start at the clock may lie past the recorder's present. It is then answered with nothing,
    // which is the live edge, not the end: see `watchTheLiveEdge`.
    follow(behind || outrunsClock);
}

void GenericStreamController::handleTrackInfo(std::int32_t trackId, const TrackInfo& info)
{
    const auto description = std::make_shared<const TrackMetadata>(TrackMetadata{.trackId = trackId, .info = info});
    const auto found = tracks_.find(info.mediaType);
    if (found == tracks_.end()) {
        CORVA_LOG(logger, Debug, "No render controller for track type %s", info.mediaType);
    } else if (const auto& buffer = found->second.buffer) {
        CORVA_LOG(logger, Debug, "handleTrackInfo(%s/%s): Already have track with this media type", info.mediaType,
                  info.codec);
        // A second track of the same type is not played, so its description would not fit the buffer's samples.
        if (buffer->getTrackId() != trackId)
            return;
    } else {
        buildTrack(found->second, *description);
    }
    descriptions_[info.mediaType] = description;
}

void GenericStreamController::onLiveStatus(const LiveStatusUpdate& update)
{
    if (observer_)
        observer_->onLiveStatus(this, update);
}

void GenericStreamController::onStreamEvent(const StreamEvent& event)
{
    // The video track takes the event to the master in order with its frames. Without one, nothing else tells how a
    // seek, a live start or a restart at the clock ended: a recorder answers a start past its present with nothing.
    if (masterBuffer() || mediaStatus_ == MediaStatus::Idle)
        return;

    if (const auto controller = master())
        controller->reset();

    if (event.kind == StreamEvent::Kind::EndOfData) {
        completeSeek(Time(), MediaStatus::NoMediaPresent);
    } else if (event.kind == StreamEvent::Kind::Error) {
        streamError_ = event.error;
        completeSeek(Time(), MediaStatus::Error);
    }
}

void GenericStreamController::buildTrack(Track& track, const TrackMetadata& description)
{
    const std::int32_t trackId = description.trackId;
    const TrackInfo& info = description.info;
    CORVA_LOG(logger, Debug, "Adding new track %d (%s/%s)", trackId, info.mediaType, info.codec);

    // First, so that a track number which the demultiplexer refuses leaves nothing half built.
    const auto output = demultiplexer_.addTrack(trackId);

    track.buffer = std::make_shared<TrackBufferManager>(reactor_, trackId, bufferStrategy_, name_);
    bufferStrategy_->addTrack(trackId, track.buffer.get());
    connectSourceToSink(output, track.buffer->getSink(), reactor_);
    connectSourceToSink(track.buffer->getSource(), track.renderController->getDataSink(), reactor_);
    track.buffer->setTimingReporter(trackReporter(info.mediaType));
    track.buffer->setLevelCallback(makeDelegate<&GenericStreamController::unblockStarvedSeek>(this));
}

/// Connects a new render controller to a track whose description has already gone by, if there is one.
void GenericStreamController::joinRunningTrack(MediaType mediaType, Track& track)
{
    const auto found = descriptions_.find(mediaType);
    if (found == descriptions_.end())
        return;

    if (track.buffer)
        connectSourceToSink(track.buffer->getSource(), track.renderController->getDataSink(), reactor_);
    else
        buildTrack(track, *found->second);
    track.buffer->describeTrack(found->second);
}

/// Takes back every delegate that a render controller holds to this object, in case someone else keeps it alive.
void GenericStreamController::detach(MediaType mediaType, RenderController& controller)
{
    controller.setStatusCallback({});
    if (mediaType == MediaType::Video && pendingSeek_)
        controller.reset();
}

void GenericStreamController::clearBuffers()
{
    demultiplexer_.clear();
    for (const auto& [mediaType, track] : tracks_) {
        track.renderController->clearPending();
        if (track.buffer)
            track.buffer->clear();
    }
}

GenericStreamController::RetrievalMode GenericStreamController::modeForClock(const RenderClock& clock) const
{
    return {clock.isReverse() ? Direction::Backwards : Direction::Forwards, iFrameMode_ || !isFullFrameSpeed()};
}

GenericStreamController::RetrievalMode GenericStreamController::modeForSeek(Direction searchDirection) const
{
    const auto clock = syncClock();
    if (!clock)
        return {searchDirection, false};
    // A still picture should be the exact frame, whatever the speed was before.
    if (clock->isPaused())
        return {Direction::Forwards, iFrameMode_};
    return modeForClock(*clock);
}

Duration GenericStreamController::keyFrameInterval() const
{
    const auto clock = syncClock();
    if (!clock)
        return {};
    return saturatingDuration(std::abs(clock->getSpeed()) * Duration::kSecond) / kKeyFramesPerSecond;
}

void GenericStreamController::startRetrieval(Time time, Direction searchDirection, RetrievalMode mode)
{
    clearBuffers();
    deferInput();

    // Only key frames can be decoded in reverse order.
    const bool keyFramesOnly = mode.direction == Direction::Backwards || mode.forceKeyFrames;
    const Duration interval = keyFramesOnly ? keyFrameInterval() : Duration();
    if (keyFramesOnly)
        retriever_->startIFrames(time, mode.direction, interval);
    else
        retriever_->start(time, searchDirection);

    iFrameDirection_ = mode.direction;
    iFrameInterval_ = interval;
    retrievingLive_ = false;
    advanceGeneration();
}

/// Returns false when one of those told of the new status has destroyed this object.
bool GenericStreamController::restartAtClockTime(const RenderClock& clock)
{
    const RetrievalMode mode = modeForClock(clock);
    startRetrieval(clock.getTime(), mode.direction, mode);

    // That the old retrieval had nothing more to show says nothing of the new one, which may well have the recording
    // ahead of it. Until it has spoken, the stream is starting.
    const auto controller = master();
    if (!controller || mediaStatus_ != MediaStatus::NoMediaPresent)
        return true;
    // So that it tells what the new retrieval finds, even if that is the same.
    controller->reset();
    return announceStarting();
}

/// A retriever that cannot send its start command reports the error from inside the call, before the seek or the live
/// mode that it has to end is in place. So the input rests until the loop's next turn.
///
/// What the demultiplexer still holds belongs to the retrieval before, as much as what the retriever forgets at a
/// start. Let through, a sample of a recording would be taken by live timing for the present.
void GenericStreamController::deferInput()
{
    demultiplexer_.clear();
    reactor_->post(token_, [this] {
        demultiplexer_.setPaused(false);
        demultiplexer_.forwardElement();
    });
    demultiplexer_.setPaused(true);
}

void GenericStreamController::advanceGeneration()
{
    setGeneration(static_cast<std::int32_t>(static_cast<std::uint32_t>(generation_) + 1));
}

void GenericStreamController::runSeek(PendingSeek seek)
{
    startRetrieval(seek.target, seek.searchDirection, seek.mode);
    pendingSeek_ = seek;
    requireMaster()->step(seek.target, seek.searchDirection, seek.mode.direction, seek.strict,
                          makeDelegate<&GenericStreamController::completeSeek>(this));
}

/// Without calling its completion, as a stop does.
void GenericStreamController::dropPendingSeek()
{
    if (!pendingSeek_)
        return;
    pendingSeek_.reset();
    if (const auto controller = master())
        controller->reset();
}

/// The clock stands still during a seek, so no sound is played. Where only sound was recorded, its track would fill up
/// and shut out for good the picture that the seek waits for. While the master has work left, nothing need be lost.
void GenericStreamController::unblockStarvedSeek()
{
    if (!pendingSeek_)
        return;
    if (const TrackBufferManager* video = masterBuffer(); video && video->getQueuedSampleCount() > 0)
        return;

    for (const auto& [mediaType, track] : tracks_) {
        if (mediaType == MediaType::Video || !track.buffer || !track.buffer->isBlocked())
            continue;
        // All of it goes, so that what is left in the end leads up to the picture without a hole.
        track.renderController->clearPending();
        track.buffer->clear();
        track.buffer->describeTrack(descriptions_.at(mediaType));
    }
}

void GenericStreamController::completeSeek(Time time, MediaStatus status)
{
    const auto seek = std::exchange(pendingSeek_, std::nullopt);
    mediaStatus_ = status;

    const auto guard = token_.guard();
    if (seek && seek->completion)
        seek->completion(this, time, status);
    if (!guard.expired() && notify())
        follow();
}

void GenericStreamController::onMediaStatusChanged()
{
    const auto controller = master();
    if (!controller)
        return;
    mediaStatus_ = controller->getMediaStatus();
    if (mediaStatus_ != MediaStatus::Error)
        streamError_ = StreamError::NoError;
    if (notify())
        follow();
}

/// The one step by which the stream follows its player, taken whenever what the player wants changes (live mode, or the
/// clock's speed, direction or pause) and whenever the stream's own state does (a seek's answer, a status, a new
/// section, a video given back, the player's word that it lags). Nothing else starts, restarts or rejoins it by itself.
///
/// In live play every stream plays live. A retrieval that has caught up with the present simply carries on; any other
/// is begun anew live: one of key frames; one that has ended with nothing to come, as one begun past the recorder's
/// present does; one in a gap; one whose start or seek is still unanswered, whose answer would be of the past; one
/// whose pictures stand behind the present, whose lag live timing would keep for good; and one that failed, whose
/// retriever would reach the recorder again with the recorded start. One that was never started waits for its start.
///
/// Out of live play a seek answers for itself. Otherwise the retrieval is begun anew at the clock when it no longer
/// stands where the clock does, or when its kind no longer fits the clock. A paused clock asks for a kind only when it
/// changes: the still picture of a seek is retrieved as such, whatever the clock's speed.
bool GenericStreamController::follow(bool behind, bool clockChanged)
{
    const auto clock = syncClock();
    if (clock && mediaStatus_ != MediaStatus::Idle) {
        if (liveMode_) {
            if (!retrievingLive_ && !hasCaughtUpWithThePresent()) {
                const auto guard = token_.guard();
                startLive();
                return !guard.expired();
            }
            return true;
        }
        if (!pendingSeek_) {
            const RetrievalMode mode = modeForClock(*clock);
            const Duration interval = mode.forceKeyFrames ? keyFrameInterval() : Duration();
            const bool otherKind = (clockChanged || !clock->isPaused()) &&
                                   (mode.direction != iFrameDirection_ || interval != iFrameInterval_);
            if (otherKind || behind) {
                CORVA_LOG(logger, Debug, "%s Starting again at the clock, %s", name_,
                          otherKind ? "for the clock's speed and direction" : "to play in step with it");
                if (!restartAtClockTime(*clock))
                    return false;
            }
        }
    }
    watchTheLiveEdge();
    return true;
}

bool GenericStreamController::hasCaughtUpWithThePresent() const
{
    const bool keyFrames = iFrameInterval_ != Duration() || iFrameDirection_ == Direction::Backwards;
    return !keyFrames && !pendingSeek_ && mediaStatus_ == MediaStatus::MediaPresent &&
           getCurrentTime() + kLivePictureDelay >= presentOf(*this, reactor_->timeProvider()->now());
}

/// Forwards, near its recorder's present and out of live play, a retrieval that has run out has met that present: a
/// start past it is answered with nothing at all, and one before it with what there is up to it.
bool GenericStreamController::isAtTheLiveEdge() const
{
    const auto clock = syncClock();
    return clock && !liveMode_ && !pendingSeek_ && hasRunOut(*this) && !clock->isPaused() && !clock->isReverse() &&
           isNearThePresent(clock->getTime(), presentOf(*this, reactor_->timeProvider()->now()));
}

/// The recorder's present moves on, and the clock may come to lie before it, at a speed below 1 or when the recorder
/// caught up after an outage. Until then, or until the player turns live, the stream starts again at the clock as
/// often as a retriever tries to reach its recorder; a start that finds nothing costs the recorder one answer.
void GenericStreamController::watchTheLiveEdge()
{
    if (!isAtTheLiveEdge()) {
        liveEdgeRetry_.stop();
        return;
    }
    if (liveEdgeRetry_.isPending())
        return;
    liveEdgeRetry_.start(kLiveEdgeRetryDelay, [this] {
        if (isAtTheLiveEdge()) {
            CORVA_LOG(logger, Debug, "%s The clock has moved on at the recorder's present", name_);
            follow(true);
        }
    });
}

/// Returns what `notify` returns.
bool GenericStreamController::announceStarting()
{
    mediaStatus_ = MediaStatus::Starting;
    streamError_ = StreamError::NoError;
    return notify();
}

/// Returns false when one of those told has destroyed this object.
bool GenericStreamController::notify()
{
    const auto guard = token_.guard();
    if (observer_)
        observer_->onStatusChanged(this);
    if (!guard.expired() && statusCallback_)
        statusCallback_();
    return !guard.expired();
}

std::shared_ptr<RenderController> GenericStreamController::master() const
{
    const auto found = tracks_.find(MediaType::Video);
    return found != tracks_.end() ? found->second.renderController : nullptr;
}

std::shared_ptr<RenderController> GenericStreamController::requireMaster() const
{
    auto controller = master();
    if (!controller)
        throw std::logic_error("No master controller, can't seek");
    return controller;
}

const TrackBufferManager* GenericStreamController::masterBuffer() const
{
    const auto found = tracks_.find(MediaType::Video);
    return found != tracks_.end() ? found->second.buffer.get() : nullptr;
}

/// A copy, which stays valid whatever the controllers do when they are called.
std::vector<std::shared_ptr<RenderController>> GenericStreamController::renderControllers() const
{
    std::vector<std::shared_ptr<RenderController>> controllers;
    for (const auto& [mediaType, track] : tracks_)
        controllers.push_back(track.renderController);
    return controllers;
}

std::shared_ptr<RenderClock> GenericStreamController::syncClock() const
{
    return timingManager_ ? timingManager_->getSyncClock(syncId_) : nullptr;
}

std::shared_ptr<RenderTimingReporter> GenericStreamController::trackReporter(MediaType mediaType) const
{
    return timingManager_ ? timingManager_->getTrackReporter(streamIndex_, mediaType, syncId_, name_) : nullptr;
}

} // namespace tervane
