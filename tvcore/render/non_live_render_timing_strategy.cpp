#include "tvcore/render/non_live_render_timing_strategy.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

namespace tervane {

namespace {

const Logger logger = getLogger("rendertiming");

constexpr Duration kLatenessTolerance = Duration::milliseconds(30);

} // namespace

class NonLiveRenderTimingStrategy::NonLiveTrackReporter final : public TrackReporter<NonLiveRenderTimingStrategy> {
public:
    using TrackReporter::TrackReporter;

    void onFrameReceived(Time, bool) override {}

    void onFrameDecoded(Time frameTime, bool, Duration) override
    {
        if (!strategy_ || !strategy_->clock_)
            return;
        RenderClock& clock = *strategy_->clock_;

        // On a clock that is paused or at speed 0 nothing is ever due, and so nothing is late.
        const Time due = clock.getReferenceTime(frameTime);
        if (due == Time::max() || strategy_->timeProvider_->now() - (due - latency_) <= kLatenessTolerance) {
            CORVA_LOG(logger, Debug, "%s Frame %s received on time; render time is %s", name_, frameTime,
                      clock.getTime());
            return;
        }

        CORVA_LOG(logger, Debug, "%s Frame %s received late; render time is %s - pulling clock back", name_, frameTime,
                  clock.getTime());
        clock.setTime(frameTime - latency_);
    }
};

NonLiveRenderTimingStrategy::NonLiveRenderTimingStrategy(std::shared_ptr<TimeProvider> timeProvider,
                                                         std::shared_ptr<RenderClock> clock)
    : timeProvider_(std::move(timeProvider)), clock_(std::move(clock))
{}

NonLiveRenderTimingStrategy::~NonLiveRenderTimingStrategy() = default;

std::shared_ptr<RenderTimingReporter> NonLiveRenderTimingStrategy::createTrackReporter(std::uint64_t streamIndex,
                                                                                       MediaType mediaType,
                                                                                       const std::string& name)
{
    const auto existing = reporters_.find(streamIndex, mediaType);
    return existing ? existing : reporters_.add(*this, streamIndex, mediaType, name);
}

void NonLiveRenderTimingStrategy::removeTrackReporter(std::uint64_t streamIndex)
{
    reporters_.removeStream(streamIndex);
}

} // namespace tervane
