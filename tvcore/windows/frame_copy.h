#pragma once

#include "tvcore/media/decoded_frame.h"

#include <cstdint>

namespace tervane {

/// The four-character code of the surface format that has the frame format's layout, or 0 when there is none.
std::uint32_t fourccForFrameFormat(FrameFormat format);

// These two write a picture of that size into a locked surface whose rows are `pitch` bytes apart. They throw for a
// plane that the frame lacks, and for rows that are too short for the picture.

/// From `Yuv420Planar`. Of an odd width or height, the last column or row gets no chroma.
void copyYv12Frame(const DecodedFrame& frame, std::uint8_t* bits, std::int32_t pitch, FrameSize size);

void copyPackedFrame(const DecodedFrame& frame, std::uint8_t* bits, std::int32_t pitch, FrameSize size,
                     std::uint32_t bytesPerPixel);

} // namespace tervane
