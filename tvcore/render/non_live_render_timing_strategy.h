#pragma once

#include "tvcore/render/render_timing_strategy.h"
#include "tvcore/render/track_reporter_list.h"

namespace tervane {

/// In recorded play the player drives the clock. This only pulls it back when a frame is decoded too late, so that
/// playback slows down instead of losing frames; but not for a stream that has stalled far behind while others keep
/// time, which catches up instead. Event-loop thread only.
class NonLiveRenderTimingStrategy final : public RenderTimingStrategy {
public:
    /// Without a clock it does nothing.
    NonLiveRenderTimingStrategy(std::shared_ptr<TimeProvider> timeProvider, std::shared_ptr<RenderClock> clock);
    ~NonLiveRenderTimingStrategy() override;

    std::shared_ptr<RenderTimingReporter> createTrackReporter(std::uint64_t streamIndex, MediaType mediaType,
                                                              const std::string& name) override;
    void removeTrackReporter(std::uint64_t streamIndex) override;

private:
    class NonLiveTrackReporter;

    /// Whether a track of another stream has had a frame on time within the limit of a stall.
    bool isAnotherOnTime(const NonLiveTrackReporter& late, Time now) const;

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<RenderClock> clock_;
    TrackReporterList<NonLiveTrackReporter> reporters_;
};

} // namespace tervane
