#pragma once

#include "tvcore/media/media_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class RenderClock;
class RenderTimingReporter;

/// Hands out the clocks and timing reporters of one player, and so decides which of its streams run in step.
/// Event-loop thread only.
class RenderTimingManager {
public:
    virtual ~RenderTimingManager() = default;

    /// The player's own clock, which all streams share in recorded play.
    virtual std::shared_ptr<RenderClock> getRenderClock() = 0;

    /// The clock of the streams with this sync ID. It changes with the live mode.
    virtual std::shared_ptr<RenderClock> getSyncClock(std::uint64_t syncId) = 0;

    /// The reporter of one track; asking again gives the same one.
    virtual std::shared_ptr<RenderTimingReporter> getTrackReporter(std::uint64_t streamIndex, MediaType mediaType,
                                                                   std::uint64_t syncId, const std::string& name) = 0;

    /// Forgets the reporters of a stream.
    virtual void removeStream(std::uint64_t streamIndex, std::uint64_t syncId) = 0;

    /// Makes the timing of a sync ID start afresh the next time it is asked for.
    virtual void resetTiming(std::uint64_t syncId) = 0;

    virtual void setLiveMode(bool live) = 0;

    /// Goes back to recorded mode and forgets the timing of every sync ID.
    virtual void reset() = 0;
};

} // namespace tervane
