#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/media_types.h"

namespace tervane {

/// Where a display gets its pictures. Any thread.
class RenderFrameSource {
public:
    virtual ~RenderFrameSource() = default;

    /// To be called once for every draw, since the draws pace the stream. Returns the frame that has become due, or
    /// nothing when the display should keep the picture that it has.
    virtual DecodedFrameRef getCurrentFrame() = 0;

    /// `MediaPresent` while a frame is on show, otherwise the reason why there is none.
    virtual mediastat::MediaStatus getMediaStatus() const = 0;

    /// While there is no frame, the time at which media resumes if that is known; otherwise 0.
    virtual Time getMediaStatusTime() const = 0;
};

/// Shows the pictures of one video renderer. These operations are called on the event loop or under its lock.
class VideoDisplay {
public:
    virtual ~VideoDisplay() = default;

    virtual bool isFrameSupported(const DecodedFrame& frame) const = 0;

    /// The source is not owned; null detaches it. The former source may be destroyed as soon as this returns, so a
    /// display that draws on another thread has to wait here until that thread has left the source.
    virtual void setFrameSource(RenderFrameSource* source) = 0;

    /// Lets go of the picture on show.
    virtual void dropCurrentFrame() = 0;
};

} // namespace tervane
