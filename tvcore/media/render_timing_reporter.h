#pragma once

#include "tvcore/core/time.h"

namespace tervane {

/// Receives the timing of one track, from which the render clock is steered. Event-loop thread only.
class RenderTimingReporter {
public:
    virtual ~RenderTimingReporter() = default;

    /// Tells how long the track's output takes to present a frame.
    virtual void setLatency(Duration latency) = 0;

    /// A sample that is to be shown has reached the track's buffer; `clean` is its key-frame flag. Catch-up samples,
    /// which are only decoded, are not reported.
    virtual void onFrameReceived(Time frameTime, bool clean) = 0;

    virtual void onFrameDecoded(Time frameTime, bool keyFrame, Duration decodeTime) = 0;
};

} // namespace tervane
