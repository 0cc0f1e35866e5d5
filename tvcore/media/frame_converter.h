#pragma once

#include "tvcore/media/decoded_frame.h"

#include <cstdint>

namespace tervane {

/// Copies decoded pictures into the host's buffers as `Rgb24`, `Yuyv422` or `Yuv420Contiguous`, at their own size and
/// without padding. Any other format throws `std::invalid_argument`. One thread at a time.
class FrameConverter {
public:
    virtual ~FrameConverter() = default;

    virtual std::uint64_t getBufferSize(std::int64_t width, std::int64_t height, FrameFormat format) const = 0;

    /// Fills the first `getBufferSize` bytes of the buffer and returns the number of rows. When it throws, as it does
    /// for a buffer that is too small or a frame that is not `Yuv420Planar`, nothing has been written.
    virtual std::int32_t convert(const DecodedFrameRef& frame, FrameFormat format, std::uint8_t* buffer,
                                 std::uint64_t bufferSize) = 0;
};

} // namespace tervane
