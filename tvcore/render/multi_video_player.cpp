#include "tvcore/render/multi_video_player.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/synching_render_timing_manager.h"

#include <algorithm>

namespace tervane {

using dir::Direction;

namespace {

const Logger logger = getLogger("multivideoplayer");
/// How often the clock is compared with the present, to turn live when play has reached it.
constexpr Duration kPresentCheckPeriod = Duration::seconds(1);

std::shared_ptr<RenderTimingManager> createTimingManager(const std::shared_ptr<TimeProvider>& timeProvider)
{
    return std::make_shared<SynchingRenderTimingManager>(
        timeProvider, std::make_shared<DefaultRenderTimingStrategyFactory>(timeProvider));
}

} // namespace

std::shared_ptr<MultiVideoPlayer> createMultiVideoPlayer(std::shared_ptr<Reactor> reactor)
{
    auto timingManager = createTimingManager(reactor->timeProvider());
    return std::make_shared<MultiVideoPlayer>(std::move(reactor), std::move(timingManager));
}

MultiVideoPlayer::MultiVideoPlayer(std::shared_ptr<Reactor> reactor, std::shared_ptr<RenderTimingManager> timingManager)
    : reactor_(std::move(reactor)), timingManager_(std::move(timingManager)), clock_(timingManager_->getRenderClock()),
      speedMonitor_(reactor_->timeProvider(), clock_), speedCheckTimer_(reactor_), liveCatchupTimer_(reactor_),
      presentWatch_(reactor_), lateStreamTimer_(reactor_)
{
    presentWatch_.start(kPresentCheckPeriod, makeDelegate<&MultiVideoPlayer::watchThePresent>(this), true);
}

MultiVideoPlayer::~MultiVideoPlayer()
{
    // A stream that lives on would otherwise complete its seek into a player that is gone.
    removeAllStreams();
}

void MultiVideoPlayer::addStreamController(std::shared_ptr<StreamController> stream)
{
    if (hasStreamController(*stream))
        return;

    CORVA_LOG(logger, Debug, "Adding stream controller %p", stream.get());
    const std::uint64_t index = nextStreamIndex_++;
    streams_.push_back({.controller = stream, .index = index, .status = stream->getMediaStatus()});
    stream->setTimingManager(timingManager_, index);
    stream->setObserver(this);
    if (const auto failure = followThePlayer(index, Change::Added))
        std::rethrow_exception(failure);
}

void MultiVideoPlayer::onVideoOutputChanged(StreamController* stream)
{
    const StreamEntry* entry = findEntry(stream);
    if (!entry)
        return;
    if (!stream->hasVideoOutput()) {
        checkGapSkip();
        return;
    }
    // On the loop's next turn, after the failure of a seek that the stream could not begin without its video: a host
    // may well lay out its panes right after a start.
    reactor_->post(token_, [this, index = entry->index] {
        if (const auto failure = followThePlayer(index, Change::GivenVideo)) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                CORVA_LOG(logger, Notice, "A stream with video cannot begin its seek: %s", error.what());
            }
        }
    });
}

/// What the player wants is its mode, its clock and the operation under way; what each stream does follows from that
/// and from the stream's own state. This is where the player acts for a stream; the stream's own half compares its
/// retrieval with the clock (`StreamController::followThePlayer`). So a change on either side, while an answer is on
/// its way or when none ever comes, ends in the same place.
///
/// - Live, a stream that joins a live start, or is given its video without a retrieval, begins one. Any other follows
///   the live mode by itself.
/// - After a start that every stream failed, a stream that joins may well reach a recorder that the others cannot: it
///   is sought at the clock, which stands where the start was asked for. One that is given its video has the start
///   made again, which may have failed for want of it. So has one that reaches its recorder again: nobody starts a
///   stream while the player is in Error, so one that had failed and says it is starting has got through, and until
///   then the start would only fail again. Any other that says so starts for a reason of its own.
/// - In recorded play, or during a seek that it is not already part of, a stream that joins or is given its video is
///   sought at the clock, and play waits for it as long as a seek waits for a late stream.
/// - A stream that answers its seek after play went on without it begins again at the clock. If the start failed
///   meanwhile, it is made again.
/// - A start without streams is as good as done; a stream that comes before the loop's next turn must not miss it.
std::exception_ptr MultiVideoPlayer::followThePlayer(std::uint64_t index, Change change)
{
    StreamEntry* entry = findEntry(index);
    if (!entry)
        return nullptr;
    StreamController& stream = *entry->controller;
    const mediastat::MediaStatus before = std::exchange(entry->status, stream.getMediaStatus());
    const bool joins = change == Change::Added || change == Change::GivenVideo;
    if ((change == Change::GivenVideo && !stream.hasVideoOutput()) ||
        (state_ == PlayerState::NotStarted && !seek_.withoutStreams))
        return nullptr;

    if (change == Change::LateAnswer) {
        // Its recorder is back, and the start that failed without it may now be made.
        if (state_ == PlayerState::Error)
            retryFailedStart();
        else
            stream.followThePlayer(true);
        return nullptr;
    }
    const bool started = state_ == PlayerState::Started || seek_.withoutStreams;
    if (live_ && started) {
        if (change == Change::Added || (change == Change::GivenVideo && entry->status == mediastat::MediaStatus::Idle))
            stream.startLive();
        return nullptr;
    }
    if (state_ == PlayerState::Error) {
        const bool reachedAgain =
            before == mediastat::MediaStatus::Error && entry->status == mediastat::MediaStatus::Starting;
        if (change == Change::Added)
            return seekAddedStream(index);
        if (change == Change::GivenVideo)
            retryFailedStart();
        else if (failedStart_ && reachedAgain)
            // It is told from deep inside the stream's pipeline, which the seek starts afresh.
            reactor_->post(token_, [this] { retryFailedStart(); });
        return nullptr;
    }
    if (joins && (started || (state_ == PlayerState::Seeking && !entry->pending)))
        return seekAddedStream(index);
    return nullptr;
}

void MultiVideoPlayer::removeStreamController(StreamController& stream)
{
    const StreamEntry* entry = findEntry(&stream);
    if (!entry)
        return;

    const StreamEntry removed = release(*entry);
    stream.setStatusCallback({});

    const std::uint64_t syncId = stream.getSyncId();
    if (std::ranges::none_of(streams_, [&](const auto& other) { return other.controller->getSyncId() == syncId; }))
        timingManager_->resetTiming(syncId);
    checkGapSkip();
}

void MultiVideoPlayer::removeAllStreams()
{
    while (!streams_.empty())
        release(streams_.front());
}

/// Takes the entry out of the list and cuts every tie between the stream and the player.
///
/// The recorder goes on sending, so the stream plays on. With the player's timing manager it would keep the player's
/// clock, and every render controller that it is given later would steer that clock by frames that belong nowhere near
/// it. So the stream gets timing of its own, in the mode in which it was playing. Its retrieval stays as the player's
/// clock had chosen it, backwards or of key frames only, so its own clock starts where the player's stands; one that
/// ran forwards from nowhere would take every frame for late, and nothing would pace them.
MultiVideoPlayer::StreamEntry MultiVideoPlayer::release(StreamEntry entry)
{
    // Before the seek is told, which may end it.
    const bool paused = isPausedByHost();
    const bool recorded = !live_ && entry.controller->getMediaStatus() != mediastat::MediaStatus::Idle;
    std::erase_if(streams_, [&](const StreamEntry& listed) { return listed.index == entry.index; });
    continueSeekWithout(entry);

    StreamController& stream = *entry.controller;
    stream.stop();
    stream.setObserver(nullptr);
    timingManager_->removeStream(entry.index, stream.getSyncId());
    const auto ownTiming = createTimingManager(reactor_->timeProvider());
    RenderClock& ownClock = *ownTiming->getRenderClock();
    ownClock.setSpeed(clock_->getSpeed());
    ownClock.setTime(clock_->getTime());
    ownClock.setPaused(paused);
    ownTiming->setLiveMode(live_);
    stream.setTimingManager(ownTiming, entry.index);

    // The stop has dropped what was queued for the player's clock, so what the recorder sends next lies that far
    // ahead of it; seconds, or minutes of key frames. So the stream goes on from the time it stood at.
    if (recorded) {
        try {
            stream.seek(ownClock.getTime(), clockDirection(), false, {});
        } catch (const std::exception& error) {
            // Without video there is no seek, and nothing to show. This runs in the destructor too.
            CORVA_LOG(logger, Debug, "Released stream %p does not go on: %s", &stream, error.what());
        }
    }
    return entry;
}

bool MultiVideoPlayer::hasStreamController(const StreamController& stream) const
{
    return std::ranges::any_of(streams_, [&](const StreamEntry& entry) { return entry.controller.get() == &stream; });
}

MultiVideoPlayer::StreamEntry* MultiVideoPlayer::findEntry(const StreamController* stream)
{
    const auto found = std::ranges::find(streams_, stream, [](const auto& entry) { return entry.controller.get(); });
    return found != streams_.end() ? &*found : nullptr;
}

MultiVideoPlayer::StreamEntry* MultiVideoPlayer::findEntry(std::uint64_t index)
{
    const auto found = std::ranges::find(streams_, index, &StreamEntry::index);
    return found != streams_.end() ? &*found : nullptr;
}

MultiVideoPlayer::StreamEntry* MultiVideoPlayer::firstPendingEntry()
{
    const auto found = std::ranges::find_if(streams_, &StreamEntry::pending);
    return found != streams_.end() ? &*found : nullptr;
}

void MultiVideoPlayer::startLive()
{
    CORVA_LOG(logger, Debug, "Starting live");
    cancelOperations();
    seek_ = {};
    stopStreams();

    if (!applyLiveMode(true))
        return;
    iFrameMode_ = false;
    restartSpeedCheck(false);

    // Set first, so that a stream which a status callback adds meanwhile is started too.
    state_ = PlayerState::Started;
    forEachStream([](StreamEntry& entry) {
        StreamController& stream = *entry.controller;
        stream.startLive();
        stream.setIFrameMode(false);
    });
}

void MultiVideoPlayer::startPlayback(Time time, bool allAtOnce, Completion done)
{
    CORVA_LOG(logger, Debug, "Starting playback from %s", time);
    cancelOperations();
    clock_->setTime(time);

    if (streams_.empty()) {
        seek_.done = done;
        seek_.withoutStreams = true;
        postFinishSeek(true);
        return;
    }

    stopStreams();
    if (!applyLiveMode(false))
        return;
    restartSpeedCheck(true);
    if (const auto failure = startSeek(time, clockDirection(), allAtOnce, done))
        std::rethrow_exception(failure);
}

void MultiVideoPlayer::reset()
{
    removeAllStreams();
    cancelOperations();
    seek_ = {};
    clock_->reset();
    timingManager_->reset();
    live_ = false;
    iFrameMode_ = false;
    state_ = PlayerState::NotStarted;
    restartSpeedCheck(false);
}

/// Drops what an earlier start, seek or catch-up has left. A clock that a seek has paused is still to be resumed.
void MultiVideoPlayer::cancelOperations()
{
    token_.renew();
    lateStreamTimer_.stop();
    failedStart_.reset();
    const bool resume = seek_.resumeAfterSeek;
    seek_ = {};
    seek_.resumeAfterSeek = resume;
    abandonLiveTransition();
}

void MultiVideoPlayer::stopStreams()
{
    for (StreamEntry& entry : streams_) {
        entry.pending = false;
        entry.late = false;
        entry.controller->stop();
        entry.status = entry.controller->getMediaStatus();
    }
}

bool MultiVideoPlayer::applyLiveMode(bool live)
{
    if (live && !live_) {
        // Anchoring an inactive clock makes it follow the wall clock.
        clock_->reset();
        clock_->setSpeed(1.0);
    }
    live_ = live;

    // The manager comes first, because each stream asks it for the clock of the new mode. Live, a stream whose seek
    // is unanswered starts live like every other, and is late no more.
    timingManager_->setLiveMode(live);
    return forEachStream([live](StreamEntry& entry) {
        entry.late = entry.late && !live;
        entry.controller->setLiveMode(live);
    });
}

bool MultiVideoPlayer::applyIFrameMode()
{
    const bool undisturbed = forEachStream([this](StreamEntry& entry) {
        entry.controller->setIFrameMode(iFrameMode_);
        entry.controller->onClockChanged();
    });
    if (undisturbed)
        restartSpeedCheck(!iFrameMode_);
    return undisturbed;
}

void MultiVideoPlayer::restartSpeedCheck(bool enable)
{
    speedCheckTimer_.stop();
    speedMonitor_.reset();
    if (!enable || speedCheckInterval_ <= Duration() || !isFullFrameSpeed())
        return;

    speedCheckTimer_.start(speedCheckInterval_, makeDelegate<&PlaybackSpeedMonitor::checkSpeed>(&speedMonitor_), true);
    CORVA_LOG(logger, Debug, "Restart playback speed check timer");
}

bool MultiVideoPlayer::notifyState()
{
    const auto guard = token_.guard();
    if (stateCallback_)
        stateCallback_();
    return !guard.expired();
}

bool MultiVideoPlayer::isEarlier(Time a, Time b, Direction direction)
{
    return direction == Direction::Forwards ? a < b : a > b;
}

Direction MultiVideoPlayer::clockDirection() const
{
    return clock_->isReverse() ? Direction::Backwards : Direction::Forwards;
}

bool MultiVideoPlayer::isPaused() const
{
    return clock_->isPaused();
}

/// A seek pauses the clock, and so does one that has failed, but neither is a pause of the host's.
bool MultiVideoPlayer::isPausedByHost() const
{
    return clock_->isPaused() && !seek_.resumeAfterSeek;
}

double MultiVideoPlayer::getSpeed() const
{
    return clock_->getSpeed();
}

Time MultiVideoPlayer::getPlaybackTime() const
{
    return clock_->getTime();
}

Time MultiVideoPlayer::getFrameTime() const
{
    if (isPaused())
        return clock_->getTime();

    const Direction direction = live_ ? Direction::Forwards : clockDirection();
    Time foremost;
    for (const StreamEntry& entry : streams_) {
        const Time time = entry.controller->getCurrentTime();
        if (time != Time() && (foremost == Time() || isEarlier(foremost, time, direction)))
            foremost = time;
    }
    return foremost != Time() ? foremost : clock_->getTime();
}

bool MultiVideoPlayer::isFullFrameSpeed() const
{
    return !streams_.empty() && streams_.front().controller->isFullFrameSpeed();
}

std::uint64_t MultiVideoPlayer::getActiveStreamCount() const
{
    return static_cast<std::uint64_t>(std::ranges::count_if(streams_, [](const StreamEntry& entry) {
        return entry.controller->getMediaStatus() == mediastat::MediaStatus::MediaPresent;
    }));
}

} // namespace tervane
