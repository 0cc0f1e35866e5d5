#include "tvcore/media/ffmpeg/ffmpeg_frame_converter.h"

#include "tvcore/media/ffmpeg/ffmpeg_formats.h"
#include "tvcore/media/ffmpeg/ffmpeg_init.h"

#include <algorithm>
#include <stdexcept>

namespace tervane {

namespace {

constexpr int kScratchWidthUnit = 64;

/// Where the planes of a picture lie in the host's buffer. The rows have no padding, so a stride is a row's length.
struct OutputLayout {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    int rows[4] = {};
};

[[noreturn]] void throwUnsupportedFormat()
{
    throw std::invalid_argument("Unsupported frame format");
}

OutputLayout layOut(std::uint8_t* buffer, int width, int height, FrameFormat format)
{
    switch (format) {
    case FrameFormat::Rgb24: return {{buffer}, {3 * width}, {height}};
    case FrameFormat::Yuyv422: return {{buffer}, {2 * width}, {height}};
    case FrameFormat::Yuv420Contiguous: {
        const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
        return {{buffer, buffer + lumaSize, buffer + lumaSize + lumaSize / 4},
                {width, width / 2, width / 2},
                {height, height / 2, height / 2}};
    }
    default: throwUnsupportedFormat();
    }
}

AVPixelFormat scalerFormat(FrameFormat format)
{
    return toPixelFormat(format == FrameFormat::Yuv420Contiguous ? FrameFormat::Yuv420Planar : format);
}

/// The scaler's vector code works on 16 pixels of two rows at a time. With any other size it writes past the end of a
/// row or leaves the last columns out.
bool scalerStaysInBounds(int width, int height)
{
    return width % 16 == 0 && height % 2 == 0;
}

} // namespace

FfmpegFrameConverter::FfmpegFrameConverter()
{
    FfmpegInit::initialize();
}

std::uint64_t FfmpegFrameConverter::getBufferSize(std::int64_t width, std::int64_t height, FrameFormat format) const
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    switch (format) {
    case FrameFormat::Rgb24: return 3 * pixels;
    case FrameFormat::Yuyv422: return 2 * pixels;
    case FrameFormat::Yuv420Contiguous: return 3 * pixels / 2;
    default: throwUnsupportedFormat();
    }
}

std::int32_t FfmpegFrameConverter::convert(const DecodedFrameRef& frame, FrameFormat format, std::uint8_t* buffer,
                                           std::uint64_t bufferSize)
{
    const std::uint64_t size = getBufferSize(frame->width, frame->height, format);
    if (bufferSize < size)
        throw std::invalid_argument("Buffer too small");
    if (frame->format != FrameFormat::Yuv420Planar)
        throw std::invalid_argument("Unsupported input frame format");

    const auto width = static_cast<int>(frame->width);
    const auto height = static_cast<int>(frame->height);
    prepareScaler(width, height, format);

    const OutputLayout output = layOut(buffer, width, height, format);
    if (scalerStaysInBounds(width, height))
        return scale(*frame, output.planes, output.strides);

    prepareScratch(width, height, format);
    const int rows = scale(*frame, scratch_->data, scratch_->linesize);

    // With an odd width or height the chroma planes do not fill the room that the buffer has for them.
    if (format == FrameFormat::Yuv420Contiguous && (width % 2 != 0 || height % 2 != 0))
        std::fill(output.planes[1], buffer + size, 0);
    for (int i = 0; output.planes[i]; ++i) {
        av_image_copy_plane(output.planes[i], output.strides[i], scratch_->data[i], scratch_->linesize[i],
                            output.strides[i], output.rows[i]);
    }
    return rows;
}

void FfmpegFrameConverter::prepareScaler(int width, int height, FrameFormat format)
{
    // Nothing is resized, but FFmpeg would store flags of 0 as SWS_BICUBIC and then never find its context again.
    scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, AV_PIX_FMT_YUV420P, width, height,
                                       scalerFormat(format), SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_)
        throw std::runtime_error("Failed to create scaling context");
}

void FfmpegFrameConverter::prepareScratch(int width, int height, FrameFormat format)
{
    const int scratchWidth = FFALIGN(width, kScratchWidthUnit);
    const int scratchHeight = FFALIGN(height, 2);
    const AVPixelFormat pixelFormat = scalerFormat(format);
    if (scratch_ && scratch_->width == scratchWidth && scratch_->height == scratchHeight &&
        scratch_->format == pixelFormat)
        return;

    auto scratch = ownOrThrow(av_frame_alloc());
    scratch->width = scratchWidth;
    scratch->height = scratchHeight;
    scratch->format = pixelFormat;
    if (av_frame_get_buffer(scratch.get(), 0) < 0)
        throw std::bad_alloc();
    scratch_ = std::move(scratch);
}

int FfmpegFrameConverter::scale(const DecodedFrame& frame, std::uint8_t* const* planes, const int* strides)
{
    const std::uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (std::size_t i = 0; i < FrameContent::kMaxPlanes; ++i) {
        sourcePlanes[i] = frame.plane(i).data;
        sourceStrides[i] = static_cast<int>(frame.plane(i).stride);
    }

    const int rows =
        sws_scale(scaler_.get(), sourcePlanes, sourceStrides, 0, static_cast<int>(frame.height), planes, strides);
    if (rows < 0)
        throw std::runtime_error("Failed to convert frame");
    return rows;
}

} // namespace tervane
