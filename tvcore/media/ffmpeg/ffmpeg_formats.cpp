/*
 * Translates picture formats, sample formats and codecs between the program's codes and FFmpeg's,
 * through stateless lookups. A value without a counterpart comes back as a sentinel rather than an
 * exception, so callers have to test the result before they use it.
 */
#include "tvcore/media/ffmpeg/ffmpeg_formats.h"

namespace tervane {

// The full-range AV_PIX_FMT_YUVJ420P has no case and gives `Unrecognised`, so code that accepts
// such pictures must test for it separately, as the video driver's `wrap` does.
FrameFormat toFrameFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P: return FrameFormat::Yuv420Planar;
    case AV_PIX_FMT_RGB24: return FrameFormat::Rgb24;
    case AV_PIX_FMT_YUYV422: return FrameFormat::Yuyv422;
    case AV_PIX_FMT_DXVA2_VLD: return FrameFormat::D3d9Surface;
    default: return FrameFormat::Unrecognised;
    }
}

FrameFormat toFrameFormat(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_S16: return FrameFormat::PcmS16;
    case AV_SAMPLE_FMT_FLTP: return FrameFormat::PcmFloatPlanar;
    default: return FrameFormat::None;
    }
}

// `Yuv420Contiguous` has no case and gives AV_PIX_FMT_NONE, so the frame converter's
// `scalerFormat` swaps in `Yuv420Planar` before it calls this.
AVPixelFormat toPixelFormat(FrameFormat format)
{
    switch (format) {
    case FrameFormat::Yuv420Planar: return AV_PIX_FMT_YUV420P;
    case FrameFormat::Rgb24: return AV_PIX_FMT_RGB24;
    case FrameFormat::Yuyv422: return AV_PIX_FMT_YUYV422;
    case FrameFormat::D3d9Surface: return AV_PIX_FMT_DXVA2_VLD;
    default: return AV_PIX_FMT_NONE;
    }
}

AVSampleFormat toSampleFormat(FrameFormat format)
{
    switch (format) {
    case FrameFormat::PcmS16: return AV_SAMPLE_FMT_S16;
    case FrameFormat::PcmFloatPlanar: return AV_SAMPLE_FMT_FLTP;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

AVCodecID toCodecId(MediaType mediaType, CodecType codec)
{
    static constexpr struct {
        MediaType mediaType;
        CodecType codec;
        AVCodecID id;
    } kCodecs[] = {
        {MediaType::Video, CodecType::Mjpeg, AV_CODEC_ID_MJPEG},
        {MediaType::Video, CodecType::Mpeg4, AV_CODEC_ID_MPEG4},
        {MediaType::Video, CodecType::H264, AV_CODEC_ID_H264},
        {MediaType::Audio, CodecType::G711, AV_CODEC_ID_PCM_MULAW},
        {MediaType::Audio, CodecType::G726, AV_CODEC_ID_ADPCM_G726},
        {MediaType::Audio, CodecType::Aac, AV_CODEC_ID_AAC},
    };
    for (const auto& row : kCodecs) {
        // Both keys must match: `Audio` with `H264` finds no row and falls through to
        // AV_CODEC_ID_NONE.
        if (row.mediaType == mediaType && row.codec == codec)
            return row.id;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace tervane
