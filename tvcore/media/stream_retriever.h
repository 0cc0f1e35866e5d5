#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/stream_pipeline_element.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

/// The source of one camera stream. Every start replaces the retrieval before it; there is no way to stop short of
/// destroying the retriever. Event-loop thread only.
class StreamRetriever {
public:
    virtual ~StreamRetriever() = default;

    virtual std::weak_ptr<StreamElementSource> getSource() = 0;

    virtual void startLive() = 0;

    /// Retrieves recordings forwards. The direction says on which side of `startTime` to look for the first one.
    virtual void start(Time startTime, dir::Direction searchDirection) = 0;

    /// Like `start`, but tells the recorder that the stream is an export.
    virtual void startExport(Time startTime, dir::Direction searchDirection) = 0;

    /// Retrieves only key frames, about `interval` apart, going in the given direction.
    virtual void startIFrames(Time startTime, dir::Direction direction, Duration interval) = 0;

    virtual void setUrl(const std::string& url) = 0;

    /// Sets the number that is stamped on every sample from now on.
    virtual void setGeneration(std::int32_t generation) = 0;

    /// The largest picture to ask the recorder for; 0 leaves a dimension unlimited.
    virtual void setMaxSize(FrameSize maxSize) = 0;

    /// Whether the section now being received is live.
    virtual bool isLive() const = 0;

    /// How far the recorder's clock runs ahead of this computer's (behind, when negative), as its live pictures and its
    /// word on the live edge have told; empty until either has come.
    virtual std::optional<Duration> getRecorderClockOffset() const = 0;

    /// Sets the name that begins the stream's log lines.
    virtual void setName(const std::string& name) = 0;
};

} // namespace tervane
