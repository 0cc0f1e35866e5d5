/*
 * Keeps the reporters that tracks hold usable while the timing strategy behind them is replaced.
 * An entry pairs a clock with a strategy created for it, and is made when its sync ID is first
 * needed. Reports go from a track to its forwarder, and from there to the reporter that the
 * entry's strategy has made. A change of mode throws the entries away and attaches the same
 * forwarders to new ones.
 */
#include "tvcore/render/synching_render_timing_manager.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

namespace tervane {

namespace {

const Logger logger = getLogger("rendertiming");

} // namespace

class SynchingRenderTimingManager::ForwardingTimingReporter final : public RenderTimingReporter {
public:
    ForwardingTimingReporter(std::uint64_t streamIndex, MediaType mediaType, std::uint64_t syncId, std::string name)
        : streamIndex_(streamIndex), mediaType_(mediaType), syncId_(syncId), name_(std::move(name))
    {}

    std::uint64_t streamIndex() const { return streamIndex_; }
    MediaType mediaType() const { return mediaType_; }
    std::uint64_t syncId() const { return syncId_; }

    void attach(RenderTimingStrategy& strategy)
    {
        target_ = strategy.createTrackReporter(streamIndex_, mediaType_, name_);
        // The track may have set its latency under an earlier strategy, and the new target would
        // not know of it.
        target_->setLatency(latency_);
    }

    void detach() { target_.reset(); }

    void setLatency(Duration latency) override
    {
        latency_ = latency;
        if (target_)
            target_->setLatency(latency);
    }

    void onFrameReceived(Time frameTime, bool clean) override
    {
        if (target_)
            target_->onFrameReceived(frameTime, clean);
    }

    void onFrameDecoded(Time frameTime, bool keyFrame, Duration decodeTime) override
    {
        if (target_)
            target_->onFrameDecoded(frameTime, keyFrame, decodeTime);
    }

private:
    const std::uint64_t streamIndex_;
    const MediaType mediaType_;
    const std::uint64_t syncId_;
    const std::string name_;
    Duration latency_;
    std::shared_ptr<RenderTimingReporter> target_;
};

SynchingRenderTimingManager::SynchingRenderTimingManager(std::shared_ptr<TimeProvider> timeProvider,
                                                         std::shared_ptr<RenderTimingStrategyFactory> strategyFactory)
    : timeProvider_(std::move(timeProvider)), strategyFactory_(std::move(strategyFactory)),
      playerClock_(std::make_shared<RenderClock>(timeProvider_))
{}

// Defined here because destroying the list calls `detach()` on the forwarders, whose class is
// complete only in this file.
SynchingRenderTimingManager::~SynchingRenderTimingManager() = default;

// The reference survives the adding of other entries, since a `std::map` does not move its
// elements, but not the erasing of its own.
SynchingRenderTimingManager::SyncEntry& SynchingRenderTimingManager::entryFor(std::uint64_t syncId)
{
    if (const auto found = syncEntries_.find(syncId); found != syncEntries_.end())
        return found->second;

    // In recorded play, sync IDs 1 and 2 get two strategies on one shared clock; in live play each
    // gets a clock of its own as well.
    const auto clock = liveMode_ ? std::make_shared<RenderClock>(timeProvider_) : playerClock_;
    return syncEntries_.emplace(syncId, SyncEntry{clock, strategyFactory_->createStrategy(clock, liveMode_)})
        .first->second;
}

std::shared_ptr<RenderClock> SynchingRenderTimingManager::getSyncClock(std::uint64_t syncId)
{
    return entryFor(syncId).clock;
}

std::shared_ptr<RenderTimingReporter> SynchingRenderTimingManager::getTrackReporter(std::uint64_t streamIndex,
                                                                                    MediaType mediaType,
                                                                                    std::uint64_t syncId,
                                                                                    const std::string& name)
{
    // Only the stream and media type decide the match, so for a known pair the sync ID and name
    // given here change nothing.
    if (const auto existing = reporters_.find(streamIndex, mediaType)) {
        CORVA_LOG(logger, Debug, "%p: getTrackReporter(%u, %s, %u, %s) - using existing", this, streamIndex, mediaType,
                  syncId, name);
        return existing;
    }

    CORVA_LOG(logger, Debug, "%p: getTrackReporter(%u, %s, %u, %s) - creating new", this, streamIndex, mediaType,
              syncId, name);
    const auto reporter = reporters_.add(streamIndex, mediaType, syncId, name);
    reporter->attach(*entryFor(syncId).strategy);
    return reporter;
}

void SynchingRenderTimingManager::removeStream(std::uint64_t streamIndex, std::uint64_t syncId)
{
    // `entryFor` would create a clock and a strategy just to remove a stream from them.
    if (const auto found = syncEntries_.find(syncId); found != syncEntries_.end()) {
        CORVA_LOG(logger, Debug, "%p: removeStream(%u, %u)", this, streamIndex, syncId);
        found->second.strategy->removeTrackReporter(streamIndex);
    } else {
        CORVA_LOG(logger, Debug, "%p: removeStream(%u, %u) - sync ID not found", this, streamIndex, syncId);
    }
    // The forwarders are listed apart from the entries, so this is needed even when the entry is
    // gone. It also detaches them, and a track that still holds one then reports to nobody.
    reporters_.removeStream(streamIndex);
}

void SynchingRenderTimingManager::resetTiming(std::uint64_t syncId)
{
    CORVA_LOG(logger, Debug, "%p: resetTiming(%u)", this, syncId);
    syncEntries_.erase(syncId);
}

void SynchingRenderTimingManager::setLiveMode(bool live)
{
    if (live == liveMode_)
        return;

    CORVA_LOG(logger, Debug, "%p: setLiveMode(%s)", this, live);
    // `entryFor` chooses the clock by the mode and returns any entry it finds, so the mode must be
    // set and the old entries dropped before the reporters are attached. The first reporter of a
    // sync ID creates its entry and the others join it.
    liveMode_ = live;
    syncEntries_.clear();
    for (const auto& reporter : reporters_)
        reporter->attach(*entryFor(reporter->syncId()).strategy);
}

void SynchingRenderTimingManager::reset()
{
    CORVA_LOG(logger, Debug, "%p: reset", this);
    liveMode_ = false;
    syncEntries_.clear();
    for (const auto& reporter : reporters_)
        reporter->detach();
}

} // namespace tervane
