#pragma once

#include "tvcore/render/render_timing_strategy.h"
#include "tvcore/render/track_reporter_list.h"

namespace tervane {

/// Keeps the delay of live play as short as the network and the decoders allow. Event-loop thread only.
///
/// The first frame received sets the clock. From then on each track keeps statistics of how long before their time its
/// frames are ready, and every few seconds the clock is moved by a part of the smallest such margin. So it converges on
/// the point where the frames of the least prepared track are due just as they are ready.
class LiveRenderTimingStrategy final : public RenderTimingStrategy {
public:
    LiveRenderTimingStrategy(std::shared_ptr<TimeProvider> timeProvider, std::shared_ptr<RenderClock> clock);
    ~LiveRenderTimingStrategy() override;

    std::shared_ptr<RenderTimingReporter> createTrackReporter(std::uint64_t streamIndex, MediaType mediaType,
                                                              const std::string& name) override;
    void removeTrackReporter(std::uint64_t streamIndex) override;

private:
    class LiveTrackReporter;

    /// How long before its time a frame that is received now has come.
    Duration measureBufferTime(Time frameTime);
    void update();
    void recompute();

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<RenderClock> clock_;
    TrackReporterList<LiveTrackReporter> reporters_;
    Time lastUpdate_;
    bool clockStarted_ = false;
};

} // namespace tervane
