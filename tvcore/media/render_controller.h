#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/stream_pipeline_element.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class FrameTransform;
class RateMeter;
class RenderClock;
class RenderTimingReporter;

/// The three audio values of a track's `TrackMetadata`.
struct AudioInfo {
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;

    bool operator==(const AudioInfo&) const = default;
};

/// The picture size of a track's `TrackMetadata`.
using VideoInfo = FrameSize;

/// The end of one track's pipeline: decodes the elements that arrive in its sink and has them rendered on time.
/// Event-loop thread only.
class RenderController {
public:
    /// Told the time and the status at which a step has ended.
    using StepCompletion = Delegate<void(Time, mediastat::MediaStatus)>;

    virtual ~RenderController() = default;

    virtual std::shared_ptr<StreamElementSink> getDataSink() = 0;

    // Each of these three may be given an empty pointer.
    virtual void setRenderClock(std::shared_ptr<RenderClock> clock) = 0;
    virtual void setTimingReporter(std::shared_ptr<RenderTimingReporter> reporter) = 0;
    virtual void setFrameTransform(std::shared_ptr<FrameTransform> transform) = 0;

    virtual mediastat::MediaStatus getMediaStatus() const = 0;

    /// The time of the frame on show; 0 unless media is present.
    virtual Time getCurrentTime() const = 0;

    /// The time that came with the media status: in a gap, when media resumes.
    virtual Time getMediaStatusTime() const = 0;

    /// The callback runs after every change of the media status. An empty one removes it.
    virtual void setStatusCallback(Delegate<void()> callback) = 0;

    // These three give zeros until the track has been described.
    virtual AudioInfo getAudioInfo() const = 0;
    virtual VideoInfo getVideoInfo() const = 0;
    virtual CodecType getCodec() const = 0;

    virtual const RateMeter& getRateMeter() const = 0;
    virtual bool isLive() const = 0;

    /// Swallows frames, which arrive in `streamDir`, up to `target`, and shows the one that belongs there at once. A
    /// strict step that meets a gap or the end ends without media instead of settling for a frame nearby. Throws
    /// `std::logic_error` while another step runs.
    virtual void step(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
                      StepCompletion completion) = 0;

    /// Drops every sample, frame and event that is on its way.
    virtual void clearPending() = 0;

    /// Goes back to the idle state. A running step ends without its completion.
    virtual void reset() = 0;

    /// Samples of any other generation are dropped from now on.
    virtual void setGeneration(std::int32_t generation) = 0;

    /// The clock's speed, direction or pause has changed.
    virtual void onClockChanged() = 0;

    /// Sets the name that begins the track's log lines.
    virtual void setName(const std::string& name) = 0;
};

} // namespace tervane
