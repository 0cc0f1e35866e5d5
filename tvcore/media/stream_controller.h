#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/stream_pipeline_element.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

class RenderTimingManager;

/// One camera stream as its player sees it. Event-loop thread only.
class StreamController {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onLiveStatus(StreamController* stream, const LiveStatusUpdate& update) = 0;
        virtual void onStatusChanged(StreamController* stream) = 0;
        /// The stream has been given a video render controller, or has lost it.
        virtual void onVideoOutputChanged(StreamController* stream) = 0;
    };

    /// Told the stream, the time that the seek has found and the status there.
    using SeekCompletion = Delegate<void(StreamController*, Time, mediastat::MediaStatus)>;

    virtual ~StreamController() = default;

    /// The observer is not owned; null removes it.
    virtual void setObserver(Observer* observer) = 0;

    virtual void startLive() = 0;

    /// Restarts retrieval at `target` and shows the frame that belongs there. A strict seek does not settle for a frame
    /// on the far side of a gap. The completion never runs inside this call, and not at all when `stop` or another seek
    /// comes first. Throws `std::logic_error` when the stream has no video render controller.
    virtual void seek(Time target, dir::Direction searchDirection, bool strict, SeekCompletion completion) = 0;

    /// Drops everything that is buffered, and a pending seek. The recorder has no command to stop, so it is not told.
    virtual void stop() = 0;

    virtual void setUrl(const std::string& url) = 0;
    virtual void setGeneration(std::int32_t generation) = 0;

    /// Joins a player, under an index that is unique within it.
    virtual void setTimingManager(std::shared_ptr<RenderTimingManager> manager, std::uint64_t streamIndex) = 0;

    /// The clock's speed, direction or pause has changed, which may call for another kind of retrieval.
    virtual void onClockChanged() = 0;

    /// Compares what the stream retrieves with what its player wants, and begins its retrieval anew where they differ:
    /// live in live mode, unless it already plays the present; out of it, of the kind, direction and time that the
    /// clock calls for. `rejoin` says that its pictures lag the clock, as those of a late answer do, so that it begins
    /// again at the clock. Nothing during a seek out of live mode, or before the stream was started.
    virtual void followThePlayer(bool rejoin) = 0;

    /// Follows the player between live and recorded timing, which use different clocks.
    virtual void setLiveMode(bool live) = 0;
    virtual bool isLiveMode() const = 0;

    /// Whether the clock runs forwards, and slowly enough for every frame to be retrieved.
    virtual bool isFullFrameSpeed() const = 0;

    /// Asks for key frames only, whatever the speed, from the next seek or change of the clock on.
    virtual void setIFrameMode(bool enabled) = 0;

    /// Whether the stream has a video render controller, without which it shows nothing and cannot seek.
    virtual bool hasVideoOutput() const = 0;

    // Both come from the video track, and are 0 without one.
    virtual Time getCurrentTime() const = 0;
    virtual Time getMediaStatusTime() const = 0;

    virtual mediastat::MediaStatus getMediaStatus() const = 0;
    virtual streamerror::StreamError getStreamError() const = 0;

    /// Whether the recorder marks what it sends now as live.
    virtual bool isLive() const = 0;

    /// How far the clock of the stream's recorder runs ahead of this computer's (behind, when negative), as the
    /// recorder has told; empty until it has.
    virtual std::optional<Duration> getRecorderClockOffset() const = 0;

    /// The callback runs after the observer has heard of a change of status. An empty one removes it.
    virtual void setStatusCallback(Delegate<void()> callback) = 0;

    /// Streams with the same sync ID share a clock.
    virtual std::uint64_t getSyncId() const = 0;
};

/// The stream's retrieval has run out with nothing to come: no media, and no time at which any resumes.
inline bool hasRunOut(const StreamController& stream)
{
    return stream.getMediaStatus() == mediastat::MediaStatus::NoMediaPresent && stream.getMediaStatusTime() == Time();
}

/// The present of the stream's recorder at this computer's `now`: the pictures of that instant carry this time. This
/// computer's own present while the recorder has not told.
inline Time presentOf(const StreamController& stream, Time now)
{
    return now + stream.getRecorderClockOffset().value_or(Duration());
}

} // namespace tervane
