/*
 * Picks the timing strategy for a clock by whether play is live, and gives every strategy the same
 * time provider.
 */
#include "tvcore/render/render_timing_strategy.h"

#include "tvcore/render/live_render_timing_strategy.h"
#include "tvcore/render/non_live_render_timing_strategy.h"

namespace tervane {

DefaultRenderTimingStrategyFactory::DefaultRenderTimingStrategyFactory(std::shared_ptr<TimeProvider> timeProvider)
    : timeProvider_(std::move(timeProvider))
{}

std::shared_ptr<RenderTimingStrategy>
DefaultRenderTimingStrategyFactory::createStrategy(std::shared_ptr<RenderClock> clock, bool live)
{
    // The provider is copied, as later calls need it; the clock is handed over.
    if (live)
        return std::make_shared<LiveRenderTimingStrategy>(timeProvider_, std::move(clock));
    return std::make_shared<NonLiveRenderTimingStrategy>(timeProvider_, std::move(clock));
}

} // namespace tervane
