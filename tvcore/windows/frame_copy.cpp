/*
 * Maps frame formats to surface formats and copies pictures from system memory into locked
 * surfaces. Both copy functions work out where each plane goes and leave the row-by-row copying to
 * copyPlane(), which checks the row lengths first.
 */
#include "tvcore/windows/frame_copy.h"

#include "tvcore/media/ffmpeg/ffmpeg_api.h"

#include <cstdlib>
#include <stdexcept>

namespace tervane {

namespace {

void copyPlane(const FramePlane& plane, std::uint8_t* target, std::int32_t pitch, std::int64_t rowBytes,
               std::uint32_t rows)
{
    // FFmpeg would abort the process.
    if (pitch < rowBytes || std::abs(plane.stride) < rowBytes)
        throw std::runtime_error("Line size is smaller than the picture's width");
    av_image_copy_plane(target, pitch, plane.data, static_cast<int>(plane.stride), static_cast<int>(rowBytes),
                        static_cast<int>(rows));
}

} // namespace

std::uint32_t fourccForFrameFormat(FrameFormat format)
{
    switch (format) {
    case FrameFormat::Yuv420Planar: return MKTAG('Y', 'V', '1', '2');
    case FrameFormat::Yuyv422: return MKTAG('Y', 'U', 'Y', '2');
    case FrameFormat::D3d9Surface: return MKTAG('N', 'V', '1', '2');
    default: return 0;
    }
}

void copyYv12Frame(const DecodedFrame& frame, std::uint8_t* bits, std::int32_t pitch, FrameSize size)
{
    // With a pitch of 640 and a height of 480, luma takes 307200 bytes. V starts there, and U
    // starts 76800 bytes later at 384000, since a chroma plane has half the pitch and half the
    // rows. The offsets follow the pitch, not the width, because rows may be padded.
    const std::int64_t lumaBytes = std::int64_t{pitch} * size.height;
    copyPlane(frame.plane(0), bits, pitch, size.width, size.height);
    // YV12 stores V before U.
    copyPlane(frame.plane(2), bits + lumaBytes, pitch / 2, size.width / 2, size.height / 2);
    copyPlane(frame.plane(1), bits + lumaBytes + lumaBytes / 4, pitch / 2, size.width / 2, size.height / 2);
}

void copyPackedFrame(const DecodedFrame& frame, std::uint8_t* bits, std::int32_t pitch, FrameSize size,
                     std::uint32_t bytesPerPixel)
{
    // Widened before multiplying, so that the row length is computed in 64 bits.
    copyPlane(frame.plane(0), bits, pitch, std::int64_t{size.width} * bytesPerPixel, size.height);
}

} // namespace tervane
