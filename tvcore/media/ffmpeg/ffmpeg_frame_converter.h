#pragma once

#include "tvcore/media/ffmpeg/ffmpeg_handles.h"
#include "tvcore/media/frame_converter.h"

namespace tervane {

/// Converts with FFmpeg's scaler, which it keeps from one picture to the next.
class FfmpegFrameConverter final : public FrameConverter {
public:
    FfmpegFrameConverter();

    std::uint64_t getBufferSize(std::int64_t width, std::int64_t height, FrameFormat format) const override;
    std::int32_t convert(const DecodedFrameRef& frame, FrameFormat format, std::uint8_t* buffer,
                         std::uint64_t bufferSize) override;

private:
    void prepareScaler(int width, int height, FrameFormat format);
    void prepareScratch(int width, int height, FrameFormat format);
    int scale(const DecodedFrame& frame, std::uint8_t* const* planes, const int* strides);

    FfmpegPtr<SwsContext> scaler_;
    /// Takes the scaler's output for the picture sizes at which it would not stay within the host's buffer.
    FfmpegPtr<AVFrame> scratch_;
};

} // namespace tervane
