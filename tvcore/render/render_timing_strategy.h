#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/render_timing_reporter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class RenderClock;

/// Steers one render clock by what the tracks that run on it report. Event-loop thread only.
class RenderTimingStrategy {
public:
    virtual ~RenderTimingStrategy() = default;

    /// The reporter of one track; asking again gives the same one. It may outlive the strategy, and then does nothing.
    virtual std::shared_ptr<RenderTimingReporter> createTrackReporter(std::uint64_t streamIndex, MediaType mediaType,
                                                                      const std::string& name) = 0;

    /// The reporters of this stream do nothing from now on.
    virtual void removeTrackReporter(std::uint64_t streamIndex) = 0;
};

class RenderTimingStrategyFactory {
public:
    virtual ~RenderTimingStrategyFactory() = default;
    virtual std::shared_ptr<RenderTimingStrategy> createStrategy(std::shared_ptr<RenderClock> clock, bool live) = 0;
};

/// Makes a `LiveRenderTimingStrategy` or a `NonLiveRenderTimingStrategy`.
class DefaultRenderTimingStrategyFactory final : public RenderTimingStrategyFactory {
public:
    explicit DefaultRenderTimingStrategyFactory(std::shared_ptr<TimeProvider> timeProvider);

    std::shared_ptr<RenderTimingStrategy> createStrategy(std::shared_ptr<RenderClock> clock, bool live) override;

private:
    const std::shared_ptr<TimeProvider> timeProvider_;
};

} // namespace tervane
