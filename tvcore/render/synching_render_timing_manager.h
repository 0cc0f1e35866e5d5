#pragma once

#include "tvcore/media/render_timing_manager.h"
#include "tvcore/render/render_timing_strategy.h"
#include "tvcore/render/track_reporter_list.h"

#include <map>

namespace tervane {

/// Runs all streams of a player on one clock in recorded play, and gives each sync ID a clock of its own in live play.
/// Event-loop thread only.
///
/// The reporters that it hands out forward to those of the strategy in force, so the tracks can keep them when the
/// mode changes.
class SynchingRenderTimingManager final : public RenderTimingManager {
public:
    SynchingRenderTimingManager(std::shared_ptr<TimeProvider> timeProvider,
                                std::shared_ptr<RenderTimingStrategyFactory> strategyFactory);
    ~SynchingRenderTimingManager() override;

    std::shared_ptr<RenderClock> getRenderClock() override { return playerClock_; }
    std::shared_ptr<RenderClock> getSyncClock(std::uint64_t syncId) override;
    std::shared_ptr<RenderTimingReporter> getTrackReporter(std::uint64_t streamIndex, MediaType mediaType,
                                                           std::uint64_t syncId, const std::string& name) override;

    /// A removed stream may play on, but it no longer moves any clock.
    void removeStream(std::uint64_t streamIndex, std::uint64_t syncId) override;
    void resetTiming(std::uint64_t syncId) override;
    void setLiveMode(bool live) override;
    void reset() override;

private:
    class ForwardingTimingReporter;

    struct SyncEntry {
        std::shared_ptr<RenderClock> clock;
        std::shared_ptr<RenderTimingStrategy> strategy;
    };

    /// Makes the entry if there is none.
    SyncEntry& entryFor(std::uint64_t syncId);

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<RenderTimingStrategyFactory> strategyFactory_;
    const std::shared_ptr<RenderClock> playerClock_;
    std::map<std::uint64_t, SyncEntry> syncEntries_;
    bool liveMode_ = false;
    TrackReporterList<ForwardingTimingReporter> reporters_;
};

} // namespace tervane
