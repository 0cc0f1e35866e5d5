#pragma once

#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/ffmpeg/ffmpeg_api.h"
#include "tvcore/media/media_types.h"

namespace tervane {

// Our codes and FFmpeg's. For source files only, like FFmpeg's own headers.

/// `Unrecognised` for a format without a code.
FrameFormat toFrameFormat(AVPixelFormat format);

/// `None` for a format without a code.
FrameFormat toFrameFormat(AVSampleFormat format);

// These three give FFmpeg's NONE value when it has no counterpart.
AVPixelFormat toPixelFormat(FrameFormat format);
AVSampleFormat toSampleFormat(FrameFormat format);
AVCodecID toCodecId(MediaType mediaType, CodecType codec);

} // namespace tervane
