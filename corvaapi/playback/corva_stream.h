#pragma once

#include "corvaapi/handle_object.h"
#include "tvcore/media/media_types.h"

#include <memory>

namespace tervane {

class AudioRenderer;
class GenericStreamController;
class MultiVideoPlayer;
class Renderer;
class UserDisplay;
class VideoDisplay;

namespace corvaapi {

class DvrConnection;

/// One camera's video and sound, and where they go. Used under the loop's lock.
///
/// The video goes to one display at a time, a pane or the user display. The display that asked for it last owns it,
/// and only the owner can switch it off.
class CorvaStream final : public HandleObject {
public:
    CorvaStream(std::shared_ptr<DvrConnection> connection, const char* cameraId, CorvaStreamType type);

    /// Takes the video from its owner, if any. The display must not be fed by any stream, this one included.
    void showOn(const std::shared_ptr<VideoDisplay>& display);
    bool isShownOn(const VideoDisplay& display) const;
    /// Does nothing unless this display owns the video.
    void hideFrom(const VideoDisplay& display);

    /// Does nothing in a context without sound.
    void enableAudio(bool enable);

    void enableUserRendering();
    void disableUserRendering();
    CorvaResult getCurrentFrame(bool newFrameOnly, CorvaFrameFormat format, CorvaFrameInfo* outInfo, void* buffer,
                                int bufferSize, int* outRequiredSize);

    /// Throws CORVA_ERR_INVALID_ARGUMENT while the stream is in another player.
    void join(const std::shared_ptr<MultiVideoPlayer>& player);
    /// Does nothing unless the stream is in this player.
    void leave(MultiVideoPlayer& player);

private:
    void addRenderer(MediaType mediaType, std::shared_ptr<Renderer> renderer);

    const std::shared_ptr<DvrConnection> connection_;
    /// A player shares it, and so plays on when the stream is gone.
    const std::shared_ptr<GenericStreamController> controller_;
    std::weak_ptr<MultiVideoPlayer> player_;
    /// Empty in a context without sound.
    std::shared_ptr<AudioRenderer> audioRenderer_;
    std::weak_ptr<VideoDisplay> videoOwner_;
    /// Empty while user rendering is off.
    std::shared_ptr<UserDisplay> userDisplay_;
    /// The host has not yet had a copy of the user display's frame.
    bool frameIsNew_ = false;
};

} // namespace corvaapi
} // namespace tervane
