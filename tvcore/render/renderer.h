#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/media_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tervane {

class RenderClock;

/// What a renderer is given: a frame, or the reason why there is none.
struct RenderElement {
    static RenderElement ofFrame(DecodedFrameRef frame)
    {
        return {std::move(frame), mediastat::MediaStatus::MediaPresent, Time(), streamerror::StreamError::NoError};
    }

    /// A gap that lasts until `resumesAt`, or without that the end of the data.
    static RenderElement ofNoMedia(Time resumesAt = {})
    {
        return {nullptr, mediastat::MediaStatus::NoMediaPresent, resumesAt, streamerror::StreamError::NoError};
    }

    static RenderElement ofError(streamerror::StreamError error)
    {
        return {nullptr, mediastat::MediaStatus::Error, Time(), error};
    }

    DecodedFrameRef frame;
    mediastat::MediaStatus status = mediastat::MediaStatus::Idle;
    Time time;
    streamerror::StreamError error = streamerror::StreamError::NoError;
};

/// How a renderer reports to the one that feeds it. Every call is made on the event loop, and never from inside
/// `Renderer::queue`.
class RenderHandler {
public:
    virtual ~RenderHandler() = default;

    /// An element that was refused may be offered again.
    virtual void unblockRender() = 0;

    /// A frame has reached the display; `renderedAt` is the wall-clock time.
    virtual void onFrameRendered(Time renderedAt, Time frameTime, std::int32_t generation) = 0;

    /// The display has reached an element without a frame.
    virtual void reportMediaStatus(mediastat::MediaStatus status, Time time) = 0;
};

/// The last stage of a track, which presents frames when the render clock reaches them. Event-loop thread only.
class Renderer {
public:
    virtual ~Renderer() = default;

    /// Drops whatever waits to be presented.
    virtual void clear() = 0;

    /// The handler is not owned; clear it before it goes away.
    virtual void setRenderHandler(RenderHandler* handler) = 0;
    virtual void clearRenderHandler() = 0;

    /// The clock may be empty.
    virtual void setRenderClock(std::shared_ptr<RenderClock> clock) = 0;
    virtual void clearRenderClock() = 0;

    /// Returns true when the element was taken or discarded. A refused one stays with the sender, which offers it again
    /// after `RenderHandler::unblockRender`. An immediate element is presented whatever the clock says.
    virtual bool queue(const RenderElement& element, bool immediate) = 0;

    /// The media time of what can be seen or heard now; 0 when there is nothing.
    virtual Time getCurrentTime() const = 0;

    /// How long before its time a frame has to be queued.
    virtual Duration getLatency() const = 0;

    /// The clock has been paused, resumed, set, or given another speed.
    virtual void onClockChanged() = 0;

    /// Sets the name that begins the renderer's log lines.
    virtual void setName(const std::string& name) = 0;
};

} // namespace tervane
