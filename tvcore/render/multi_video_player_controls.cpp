#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/multi_video_player.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tervane {

using dir::Direction;

namespace {

const Logger logger = getLogger("multivideoplayer");

constexpr Duration kCatchupCheckPeriod = Duration::seconds(1);
/// Just enough to leave the frame on show; the seek then finds its neighbour.
constexpr Duration kStepDistance = Duration::milliseconds(1);

} // namespace

void MultiVideoPlayer::setPaused(bool paused)
{
    if (state_ == PlayerState::Seeking) {
        seek_.resumeAfterSeek = !paused;
        return;
    }

    CORVA_LOG(logger, Debug, "setPaused: %s", paused ? "Pausing" : "Unpausing");
    // From now on the clock is paused, or not, because the host says so, even after a start that failed.
    seek_.resumeAfterSeek = false;
    const bool wasLive = live_;
    clock_->setPaused(paused);
    if (paused) {
        if (!endLiveTransition(false))
            return;
        iFrameMode_ = false;
    }

    if (!isPaused()) {
        if (!checkGapSkip())
            return;
    } else {
        moveClockToPictureOnShow(wasLive);
    }
    applyIFrameMode();
}

void MultiVideoPlayer::setSpeed(double speed)
{
    if (!std::isfinite(speed))
        return;
    if (live_ && speed >= 1.0) {
        restartSpeedCheck(false);
        return;
    }
    // In live play the clock follows the wall clock, but the pictures carry the recorder's times, which may differ by
    // any amount. Recorded play goes on by the clock, so from a picture that is not yet due nothing would be due for as
    // long as that difference lasts at the new speed.
    if (live_)
        moveClockToPictureOnShow(true);
    if (speed <= 1.0 && !endLiveTransition(false))
        return;

    iFrameMode_ = false;
    clock_->setSpeed(speed);
    if (!applyIFrameMode())
        return;
    if (liveTransitionInProgress_)
        liveCatchupTime_ = calculateLiveCatchupTime();
    else if (hasOnlyTheLiveEdgeAhead())
        approachLiveEdge(Time());
}

/// A stream that shows nothing, whose camera is offline or whose start was refused, gives no time. The streams that do
/// show pictures then follow the first of them. Out of live play with nothing on show yet, the live pictures that
/// have come carry their recorder's time, which the clock, on this computer's until then, may lie far from.
void MultiVideoPlayer::moveClockToPictureOnShow(bool leavingLive)
{
    for (const StreamEntry& entry : streams_) {
        if (const Time onShow = entry.controller->getCurrentTime(); onShow != Time()) {
            clock_->setTime(onShow);
            return;
        }
    }
    if (leavingLive)
        clock_->setTime(present());
}

void MultiVideoPlayer::setIFrameMode(bool enabled)
{
    iFrameMode_ = enabled;
    applyIFrameMode();
}

void MultiVideoPlayer::setSpeedCheckInterval(Duration interval)
{
    speedCheckInterval_ = interval;
    restartSpeedCheck(true);
}

void MultiVideoPlayer::stepOneFrame(Direction direction, Completion done)
{
    if (streams_.empty())
        throw std::logic_error("No streams to step");

    const Time current = clock_->getTime();
    CORVA_LOG(logger, Info, "Stepping, current time is %s", current);
    if (state_ == PlayerState::Seeking || current == Time()) {
        CORVA_LOG(logger, Error, "Can't step, state is currently %s", state_);
        throw std::logic_error("Can't step in current state");
    }

    CORVA_LOG(logger, Debug, "stepOneFrame: Pausing");
    const auto guard = token_.guard();
    setPaused(true);
    if (guard.expired())
        return;

    // From the picture on show, where the pause has put the clock. Out of live play that may be far from where the
    // clock stood, since the recorder's clock need not agree with the PC's.
    const Time from = clock_->getTime();
    const Time target = direction == Direction::Forwards ? from + kStepDistance : from - kStepDistance;

    CORVA_LOG(logger, Debug, "Stepping to %s, %s", target, static_cast<int>(direction));
    startSeek(target, direction, false, done);
}

bool MultiVideoPlayer::canGoLive() const
{
    return !live_ && !clock_->isPaused() && clock_->getSpeed() >= 1.0;
}

/// A seek holds the clock, but the recorder tells of the live edge only once for each retrieval, so the edge is kept
/// for when the seek lets the clock go. A stream whose seek has not yet begun tells of the retrieval before it, which
/// the seek replaces.
void MultiVideoPlayer::onLiveStatus(StreamController* stream, const LiveStatusUpdate& update)
{
    if (state_ == PlayerState::Seeking) {
        if (StreamEntry* entry = findEntry(stream); entry && (entry->sought || !entry->pending))
            entry->liveEdge = update.isLive ? std::optional(update.liveTime) : std::nullopt;
        return;
    }
    if (update.isLive)
        approachLiveEdge(update.liveTime, stream);
}

/// Turns live on the loop's next turn at normal speed; faster, once the clock has caught up with the live edge.
void MultiVideoPlayer::approachLiveEdge(Time liveTime, const StreamController* teller)
{
    if (!canGoLive())
        return;

    if (clock_->getSpeed() == 1.0) {
        reactor_->post(token_, [this] {
            if (canGoLive())
                endLiveTransition(true);
        });
    } else if (!liveTransitionInProgress_) {
        liveTransitionInProgress_ = true;
        lastLiveTime_ = liveTime;
        // The edge is that of the teller's recorder, or else the first that the clock meets.
        const Time now = reactor_->timeProvider()->now();
        liveEdgeAhead_ = (teller && teller->getRecorderClockOffset() ? presentOf(*teller, now) : present()) - now;
        liveCatchupTime_ = calculateLiveCatchupTime();
        reactor_->post(token_, [this] { determineLiveCatchup(); });
    }
}

/// By the time the clock reaches where the live edge was, the edge has moved on. The clock makes up that distance with
/// the part of its speed that exceeds 1. The edge carries the recorder's times, and stood at `liveTime` when this
/// computer's clock showed `liveTime - liveEdgeAhead_`.
Time MultiVideoPlayer::calculateLiveCatchupTime() const
{
    const Time liveTime = lastLiveTime_ != Time() ? lastLiveTime_ : reactor_->timeProvider()->now() + liveEdgeAhead_;
    const double speed = clock_->getSpeed();
    const Time liveSampleRenderTime = clock_->getReferenceTime(liveTime);
    const Duration distance = liveSampleRenderTime - (liveTime - liveEdgeAhead_);

    Duration timeToMakeUp;
    if (speed > 1.0)
        timeToMakeUp = saturatingDuration(static_cast<double>(distance.totalMicroseconds()) / (speed - 1.0));
    else
        CORVA_LOG(logger, Error, "calculateLiveCatchupTime() called with invalid renderSpeed %d", speed);

    const Time catchupTime = liveSampleRenderTime + timeToMakeUp;
    CORVA_LOG(logger, Debug,
              "Catching up to live, liveTime: %s, liveSampleRenderTime: %s, renderDiff %s, renderCatchUpDiff: %s, "
              "renderCatchUpTime %s",
              liveTime, liveSampleRenderTime, distance, timeToMakeUp, catchupTime);
    return catchupTime;
}

void MultiVideoPlayer::determineLiveCatchup()
{
    if (!liveTransitionInProgress_) {
        CORVA_LOG(logger, Debug, "determineLiveCatchup() called when not liveTransitionInProgress");
        return;
    }

    // An added stream's seek has to end first. A pause asked for during it takes effect only then, and ends the chase.
    const bool seeking = state_ == PlayerState::Seeking;
    if (!seeking && clock_->isPaused())
        abandonLiveTransition();
    else if (seeking || reactor_->timeProvider()->now() + kCatchupCheckPeriod < liveCatchupTime_)
        liveCatchupTimer_.start(kCatchupCheckPeriod, [this] { determineLiveCatchup(); });
    else
        endLiveTransition(true);
}

/// Recorded play forwards at 1 or faster whose clock has come this close to the present has reached the live edge,
/// whether a stream has told of it or not: a live retrieval tells of its edge only when it begins, and key frames of
/// nothing at all, while both go on past it.
void MultiVideoPlayer::watchThePresent()
{
    if (state_ == PlayerState::Started && canGoLive() && clock_->getTime() + kLivePictureDelay >= present())
        approachLiveEdge(Time());
}

/// The recorders' clocks may differ from this computer's and from each other's by any amount. Play that goes on past
/// the earliest of their presents only waits there for pictures that come in real time, so that is where it turns
/// live. A stream that stands aside holds nobody back here either, unless every stream does.
Time MultiVideoPlayer::present() const
{
    const Time now = reactor_->timeProvider()->now();
    const auto earliestOf = [&](bool judgesOnly) {
        std::optional<Time> earliest;
        for (const StreamEntry& entry : streams_) {
            if (!entry.controller->getRecorderClockOffset() || (judgesOnly && standsAside(entry)))
                continue;
            const Time itsPresent = presentOf(*entry.controller, now);
            earliest = std::min(earliest.value_or(itsPresent), itsPresent);
        }
        return earliest;
    };
    return earliestOf(true).value_or(earliestOf(false).value_or(now));
}

void MultiVideoPlayer::abandonLiveTransition()
{
    liveTransitionInProgress_ = false;
    liveCatchupTimer_.stop();
}

bool MultiVideoPlayer::endLiveTransition(bool live)
{
    abandonLiveTransition();
    if (live == live_)
        return true;

    // Live play has no start to make again, and it starts the streams that are added to it.
    if (live) {
        restartSpeedCheck(false);
        failedStart_.reset();
        if (state_ == PlayerState::Error)
            state_ = PlayerState::Started;
    }
    return applyLiveMode(live) && notifyState();
}

/// A start past the recorder's present is answered with nothing at all. No stream would ever tell of the live edge
/// then, and the clock would run on into the future with nothing to show.
bool MultiVideoPlayer::hasOnlyTheLiveEdgeAhead() const
{
    return state_ == PlayerState::Started && haveAllRunOutNearThePresent();
}

/// Each stream is near the present of its own recorder.
bool MultiVideoPlayer::haveAllRunOutNearThePresent() const
{
    const Time now = reactor_->timeProvider()->now();
    const Time clockTime = clock_->getTime();
    const auto judges = [](const StreamEntry& entry) { return !standsAside(entry); };
    return std::ranges::any_of(streams_, judges) && std::ranges::all_of(streams_, [&](const StreamEntry& entry) {
               return !judges(entry) ||
                      (hasRunOut(*entry.controller) && isNearThePresent(clockTime, presentOf(*entry.controller, now)));
           });
}

/// A stream in error, whose recorder may be down for hours: its recorder's clock may lie behind the PC's by no more
/// than the others' may, so at the live edge it has nothing to show that they would not show too. A stream without
/// video, which a pane or user rendering may take later: it is sought at the clock once it has its video. A stream
/// whose recorder has not answered its seek: it joins at the clock when the answer comes.
bool MultiVideoPlayer::standsAside(const StreamEntry& entry)
{
    const StreamController& stream = *entry.controller;
    return entry.late || !stream.hasVideoOutput() || stream.getMediaStatus() == mediastat::MediaStatus::Error;
}

void MultiVideoPlayer::onStatusChanged(StreamController* stream)
{
    // A change of status begins no seek, which is all that can fail to begin.
    if (const StreamEntry* entry = findEntry(stream))
        followThePlayer(entry->index, Change::Status);
    checkGapSkip();
}

/// When no stream has anything to show, jumps to where the first of them resumes. When none of them will ever show
/// anything more and the clock has come near the present, only the live edge is ahead.
///
/// A stream that stands aside has nothing to show and no time to resume at: once back, it goes on from where the clock
/// then stands. Only when every stream stands aside does nobody judge, as when every recorder is out of reach for a
/// moment; play then waits for them where it is.
bool MultiVideoPlayer::checkGapSkip()
{
    if (state_ != PlayerState::Started || live_ || isPaused())
        return true;

    const Direction direction = clockDirection();
    Time target;
    for (const StreamEntry& entry : streams_) {
        if (standsAside(entry))
            continue;
        if (entry.controller->getMediaStatus() != mediastat::MediaStatus::NoMediaPresent)
            return true;
        const Time resumesAt = entry.controller->getMediaStatusTime();
        if (resumesAt != Time() && (target == Time() || isEarlier(resumesAt, target, direction)))
            target = resumesAt;
    }
    // The loop has found that every stream has run out or stands aside.
    if (target == Time()) {
        if (haveAllRunOutNearThePresent())
            approachLiveEdge(Time());
        return true;
    }

    const bool ahead = isEarlier(clock_->getTime(), target, direction);
    CORVA_LOG(logger, Info, "No video present detected, should seek = %s.", ahead);
    if (!ahead)
        return true;

    CORVA_LOG(logger, Info, "Seeking to start of section at time %d", target);
    clock_->setTime(target);
    return applyIFrameMode();
}

} // namespace tervane
