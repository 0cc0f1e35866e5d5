#pragma once

#include "tvcore/media/frame_converter.h"
#include "tvcore/render/video_display.h"

#include <cstdint>
#include <memory>

namespace tervane {

/// A display that draws nothing, but holds the latest picture for the host to copy. Each fetch counts as a draw.
/// Event-loop thread only, or under the loop's lock.
class UserDisplay final : public VideoDisplay {
public:
    struct FrameInfo {
        Time time;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    explicit UserDisplay(std::shared_ptr<FrameConverter> converter);

    bool isFrameSupported(const DecodedFrame& frame) const override;
    void setFrameSource(RenderFrameSource* source) override { frameSource_ = source; }
    void dropCurrentFrame() override { heldFrame_.reset(); }

    /// Returns true when a new frame has become due and replaced the held one.
    bool fetchCurrentFrame();

    bool hasCurrentFrame() const { return heldFrame_ != nullptr; }

    /// The bytes that the held frame takes in this format; 0 without a frame.
    std::uint64_t getFrameBufferSize(FrameFormat format) const;

    /// Returns false without a held frame. The converter's exceptions pass through and leave the frame held.
    bool copyCurrentFrame(FrameFormat format, FrameInfo& info, std::uint8_t* buffer, std::uint64_t bufferSize);

private:
    const std::shared_ptr<FrameConverter> converter_;
    RenderFrameSource* frameSource_ = nullptr;
    DecodedFrameRef heldFrame_;
};

} // namespace tervane
