/*
 * Holds the picture that the last successful fetch took from the source, so that the buffer size
 * and the copy refer to the same frame until another fetch replaces it.
 */
#include "tvcore/render/user_display.h"

#include <utility>

namespace tervane {

UserDisplay::UserDisplay(std::shared_ptr<FrameConverter> converter) : converter_(std::move(converter)) {}

bool UserDisplay::isFrameSupported(const DecodedFrame& frame) const
{
    return frame.format == FrameFormat::Yuv420Planar && frame.planeCount == 3;
}

bool UserDisplay::fetchCurrentFrame()
{
    DecodedFrameRef frame = frameSource_ ? frameSource_->getCurrentFrame() : nullptr;
    // Nothing due means that the old picture still stands, so it stays held.
    if (!frame)
        return false;
    heldFrame_ = std::move(frame);
    return true;
}

std::uint64_t UserDisplay::getFrameBufferSize(FrameFormat format) const
{
    return heldFrame_ ? converter_->getBufferSize(heldFrame_->width, heldFrame_->height, format) : 0;
}

bool UserDisplay::copyCurrentFrame(FrameFormat format, FrameInfo& info, std::uint8_t* buffer, std::uint64_t bufferSize)
{
    if (!heldFrame_)
        return false;
    converter_->convert(heldFrame_, format, buffer, bufferSize);
    // Filled in after the conversion, so an exception leaves the caller's `info` unchanged.
    info = {heldFrame_->time, heldFrame_->width, heldFrame_->height};
    return true;
}

} // namespace tervane
