#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/multi_video_player.h"

#include <algorithm>
#include <utility>

namespace tervane {

using dir::Direction;
using mediastat::MediaStatus;

namespace {

const Logger logger = getLogger("multivideoplayer");
/// How long a seek waits for a stream once another has found its time, or the first stream before the next is tried.
/// A recorder answers well within this; one that does not may have gone dark, and should not hold up the whole wall.
constexpr Duration kLateStreamWait = Duration::seconds(1);

} // namespace

std::exception_ptr MultiVideoPlayer::startSeek(Time target, Direction direction, bool allAtOnce, Completion done)
{
    failedStart_.reset();
    const bool resume = seek_.resumeAfterSeek || !clock_->isPaused();
    seek_ = {};
    seek_.target = target;
    seek_.direction = direction;
    seek_.done = done;
    seek_.setClockFromSeek = allAtOnce;
    seek_.resumeAfterSeek = resume;
    state_ = PlayerState::Seeking;

    for (StreamEntry& entry : streams_) {
        entry.pending = true;
        entry.sought = false;
        entry.late = false;
        entry.foundNothing = false;
        entry.liveEdge.reset();
        entry.controller->setIFrameMode(iFrameMode_);
    }

    const auto guard = token_.guard();
    std::exception_ptr failure;
    if (streams_.empty())
        postFinishSeek(true);
    else
        failure = allAtOnce ? seekPendingStreams(target, true) : seekFirstStream(streams_.front(), true);
    if (guard.expired())
        return failure;

    // Only now: a stream chooses its kind of retrieval by the running clock, and takes a paused one for a frame step.
    CORVA_LOG(logger, Debug, "startSeek: Pausing render clock");
    clock_->setPaused(true);
    notifyState();
    return failure;
}

std::exception_ptr MultiVideoPlayer::seekAddedStream(std::uint64_t index)
{
    CORVA_LOG(logger, Debug, "Starting seek for newly added stream");
    StreamEntry* added = findEntry(index);
    added->pending = true;
    added->late = false;

    if (state_ != PlayerState::Seeking) {
        // The others play already, unless the start failed: then this one may be the only one that can, and the
        // start stays failed unless it finds something.
        const bool othersPlay = state_ == PlayerState::Started;
        for (StreamEntry& entry : streams_)
            entry.liveEdge.reset();
        // A start that failed, or one still waiting for the loop's next turn, has paused the clock, but not the host.
        seek_.resumeAfterSeek = !isPausedByHost();
        clock_->setPaused(true);
        iFrameMode_ = false;
        state_ = PlayerState::Seeking;
        seek_.someoneFound = othersPlay;
        if (!notifyState())
            return nullptr;
    }

    // While a first stream is being sought, this one waits with the others for the time that it finds.
    const StreamEntry* entry = findEntry(index);
    if (!entry || seek_.awaitingFirst)
        return nullptr;
    awaitStreams();
    return seekStream(*entry, clock_->getTime(), clockDirection(), true,
                      makeDelegate<&MultiVideoPlayer::onOtherSeekComplete>(this));
}

std::exception_ptr MultiVideoPlayer::seekFirstStream(const StreamEntry& entry, bool strict)
{
    seek_.firstSeekStream = entry.controller.get();
    seek_.strict = strict;
    seek_.awaitingFirst = true;
    awaitStreams();
    return seekStream(entry, seek_.target, seek_.direction, strict,
                      makeDelegate<&MultiVideoPlayer::onFirstSeekComplete>(this));
}

std::exception_ptr MultiVideoPlayer::seekPendingStreams(Time target, bool strict)
{
    std::exception_ptr firstFailure;
    forEachStream([&](StreamEntry& entry) {
        if (!entry.pending)
            return;
        const auto failure = seekStream(entry, target, seek_.direction, strict,
                                        makeDelegate<&MultiVideoPlayer::onOtherSeekComplete>(this));
        if (!firstFailure)
            firstFailure = failure;
    });
    return firstFailure;
}

/// A seek that cannot begin, as in a stream without video, ends with an error like any other, so that the rest of the
/// streams are not left waiting for it.
std::exception_ptr MultiVideoPlayer::seekStream(StreamEntry entry, Time target, Direction direction, bool strict,
                                                StreamController::SeekCompletion completion)
{
    if (StreamEntry* sought = findEntry(entry.index)) {
        sought->sought = true;
        sought->soughtStrictly = strict;
    }
    const auto guard = token_.guard();
    try {
        entry.controller->seek(target, direction, strict, completion);
        return nullptr;
    } catch (...) {
        if (!guard.expired()) {
            reactor_->post(token_, [this, index = entry.index, completion] {
                if (const StreamEntry* failed = findEntry(index))
                    completion(failed->controller.get(), Time(), MediaStatus::Error);
            });
        }
        return std::current_exception();
    }
}

void MultiVideoPlayer::awaitStreams()
{
    lateStreamTimer_.start(kLateStreamWait, makeDelegate<&MultiVideoPlayer::onStreamsLate>(this));
}

/// While the first stream is awaited, the others are sought all at once in its place, as many of them as may be dark;
/// that is the only wait without a time found. They are sought as it was: after a first stream that found nothing in a
/// gap, a strict seek would find nothing there either, and play would start inside the gap. Once a time is found, the
/// clock runs from it with the streams that have answered. A lone stream is waited for, and so is one after others
/// that failed: its retriever gives up a start that its recorder leaves unanswered, and the seek then fails as it would
/// at once.
void MultiVideoPlayer::onStreamsLate()
{
    if (state_ != PlayerState::Seeking)
        return;

    if (seek_.awaitingFirst) {
        StreamEntry* first = findEntry(seek_.firstSeekStream);
        const bool others =
            std::ranges::any_of(streams_, [&](const StreamEntry& entry) { return entry.pending && &entry != first; });
        // With nobody left to seek in its place, those that found nothing before it may still cross the gap. It has not
        // answered, so it is not among them.
        if (!first || (!others && !anyMayCrossTheGap()))
            return;
        first->pending = false;
        first->late = true;
        seek_.firstSeekStream = nullptr;
        seek_.awaitingFirst = false;
        seek_.setClockFromSeek = true;
        seek_.failsUnlessFound = true;
        if (others) {
            CORVA_LOG(logger, Notice, "First stream does not answer its seek, seeking the others at once");
            seekPendingStreams(seek_.target, seek_.strict);
        } else {
            CORVA_LOG(logger, Notice, "Next stream does not answer its seek, going on without it");
            finishOnceAllHaveAnswered();
        }
        return;
    }
    if (!seek_.someoneFound)
        return;

    CORVA_LOG(logger, Notice, "Streams do not answer their seek, playing on without them");
    for (StreamEntry& entry : streams_) {
        if (entry.pending) {
            entry.pending = false;
            entry.late = true;
        }
    }
    postFinishSeek(true);
}

/// On the loop's next turn, since the answer comes from deep inside the stream's pipeline. One that failed has nothing
/// to join with: its retriever tries again, and the stream joins at the clock once it is back.
bool MultiVideoPlayer::joinLate(StreamController* stream, MediaStatus status)
{
    StreamEntry* entry = findEntry(stream);
    if (!entry || !entry->late)
        return false;

    entry->late = false;
    CORVA_LOG(logger, Info, "A stream answers its seek late (%s), joining at the clock", status);
    if (status != MediaStatus::Error)
        reactor_->post(token_, [this, index = entry->index] { followThePlayer(index, Change::LateAnswer); });
    return true;
}

/// The stream is null when it was removed before it had finished.
void MultiVideoPlayer::onFirstSeekComplete(StreamController* stream, Time found, MediaStatus status)
{
    if (joinLate(stream, status) || state_ != PlayerState::Seeking || stream != seek_.firstSeekStream)
        return;

    CORVA_LOG(logger, Debug, "First seek complete: %s, %u", found, status);
    seek_.firstSeekStream = nullptr;
    seek_.awaitingFirst = false;
    StreamEntry* entry = findEntry(stream);
    if (entry)
        entry->answered(status);
    const StreamEntry* next = firstPendingEntry();

    if (entry && status == MediaStatus::MediaPresent) {
        CORVA_LOG(logger, Debug, "First seek finished at %s, starting others", found);
        clock_->setTime(found);
        seek_.someoneFound = true;
        if (next) {
            awaitStreams();
            seekPendingStreams(found, true);
        } else {
            CORVA_LOG(logger, Debug, "No others to start, finishing");
            postFinishSeek(true);
        }
    } else if (next) {
        CORVA_LOG(logger, Info, "First stream seek failed (%s), trying next", status);
        seekFirstStream(*next, false);
    } else {
        CORVA_LOG(logger, Info, "First stream seek failed (%s), failing operation", status);
        postFinishSeek(false);
    }
}

void MultiVideoPlayer::onOtherSeekComplete(StreamController* stream, Time found, MediaStatus status)
{
    if (joinLate(stream, status))
        return;
    CORVA_LOG(logger, Debug, "Other seek finished, %s / %s", found, static_cast<int>(status));
    if (status == MediaStatus::MediaPresent &&
        (seek_.foundTime == Time() || isEarlier(found, seek_.foundTime, seek_.direction)))
        seek_.foundTime = found;
    // The first to find its time gives the others a moment to catch up.
    if (status == MediaStatus::MediaPresent && !std::exchange(seek_.someoneFound, true))
        awaitStreams();

    if (StreamEntry* entry = findEntry(stream))
        entry->answered(status);
    finishOnceAllHaveAnswered();
}

/// Every stream has answered, or is late. When they were sought together and none found anything, those that found
/// nothing under a strict seek settle for the far side of the gap, as the next stream does after a first that found
/// nothing there. Otherwise play would start inside the gap, and backwards nothing would tell where it ends. A seek
/// that went on without its first stream fails as it would have with it when nobody finds anything: the clock then
/// waits at the target, and the start is made again once a stream gets through.
void MultiVideoPlayer::finishOnceAllHaveAnswered()
{
    if (firstPendingEntry())
        return;
    if (seek_.setClockFromSeek && !seek_.someoneFound && anyMayCrossTheGap()) {
        seek_.strict = false;
        reactor_->post(token_, [this] { seekAgainLeniently(); });
        return;
    }
    CORVA_LOG(logger, Debug, "All streams finished, finishing seek");
    postFinishSeek(seek_.someoneFound || !seek_.failsUnlessFound);
}

bool MultiVideoPlayer::anyMayCrossTheGap() const
{
    return std::ranges::any_of(streams_, &StreamEntry::mayCrossTheGap);
}

void MultiVideoPlayer::seekAgainLeniently()
{
    if (state_ != PlayerState::Seeking || firstPendingEntry())
        return;
    bool any = false;
    for (StreamEntry& entry : streams_) {
        if (entry.mayCrossTheGap()) {
            entry.foundNothing = false;
            entry.pending = true;
            any = true;
        }
    }
    if (!any) {
        finishOnceAllHaveAnswered();
        return;
    }
    CORVA_LOG(logger, Info, "No stream found anything there, seeking again for the far side of a gap");
    seekPendingStreams(seek_.target, false);
}

/// A stream that has been stopped never completes its seek.
void MultiVideoPlayer::continueSeekWithout(const StreamEntry& removed)
{
    if (seek_.firstSeekStream == removed.controller.get()) {
        seek_.firstSeekStream = nullptr;
        reactor_->post(token_, [this] { onFirstSeekComplete(nullptr, Time(), MediaStatus::Error); });
    } else if (removed.pending) {
        finishOnceAllHaveAnswered();
    }
}

/// Always posted, since a stream's seek completes deep inside its pipeline. A failure stands even when a stream that
/// is added meanwhile prolongs the seek, whatever that stream finds.
void MultiVideoPlayer::postFinishSeek(bool ok)
{
    if (!ok)
        seek_.failed = true;
    reactor_->post(token_, [this] { finishSeek(); });
}

void MultiVideoPlayer::finishSeek()
{
    // Since this was posted, an added stream may have prolonged the seek, or a removed one ended it.
    if (firstPendingEntry() || (state_ != PlayerState::Seeking && !seek_.withoutStreams))
        return;

    lateStreamTimer_.stop();
    const Seek seek = std::exchange(seek_, {});
    const std::optional<Time> liveEdge = takeLiveEdgeOfSeek();
    // Near the present, a start past the end of every recording has found the live edge, which play goes on to. A
    // stream added after a start failed saves it only by finding something.
    const bool ok = (!seek.failed && (!failedStart_ || seek.someoneFound)) || haveAllRunOutNearThePresent();
    if (ok && seek.setClockFromSeek && seek.foundTime != Time())
        clock_->setTime(isEarlier(seek.foundTime, seek.target, seek.direction) ? seek.target : seek.foundTime);
    state_ = ok ? PlayerState::Started : PlayerState::Error;

    // The clock stays paused, but only for want of pictures. When the streams could not reach the recorder, their
    // retrievers keep trying, and the start is made again once one gets through.
    if (!ok) {
        seek_.resumeAfterSeek = seek.resumeAfterSeek;
        if (!failedStart_)
            failedStart_ = FailedStart{seek.target};
    } else {
        failedStart_.reset();
    }

    if (ok && seek.resumeAfterSeek) {
        clock_->setPaused(false);
        // The live edge has moved on while the clock waited for an added stream.
        if (liveTransitionInProgress_)
            liveCatchupTime_ = calculateLiveCatchupTime();
        else if (liveEdge)
            approachLiveEdge(*liveEdge);
        // A gap that the streams have reported during the seek is not reported again.
        if (!checkGapSkip() || !applyIFrameMode())
            return;
    }

    const auto guard = token_.guard();
    if (seek.done)
        seek.done(ok);
    if (!guard.expired())
        notifyState();
}

std::optional<Time> MultiVideoPlayer::takeLiveEdgeOfSeek()
{
    std::optional<Time> reached;
    for (StreamEntry& entry : streams_) {
        if (!reached)
            reached = entry.liveEdge;
        entry.liveEdge.reset();
    }
    return reached;
}

/// As the start was made: from the time that was asked for, with the clock running unless the host has paused it, so
/// that each stream retrieves what the clock's speed and direction need. In the clock's direction, as every start is
/// made: the host may have turned it since.
void MultiVideoPlayer::retryFailedStart()
{
    if (!failedStart_ || state_ != PlayerState::Error || streams_.empty())
        return;

    const FailedStart start = *failedStart_;
    CORVA_LOG(logger, Info, "A stream reaches the recorder again, starting again from %s", start.target);
    clock_->setTime(start.target);
    if (seek_.resumeAfterSeek)
        clock_->setPaused(false);
    if (const auto failure = startSeek(start.target, clockDirection(), false, {})) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            CORVA_LOG(logger, Notice, "A stream cannot begin its seek: %s", currentExceptionText());
        }
    }
}

} // namespace tervane
