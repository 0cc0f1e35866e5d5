#pragma once

#include "tvcore/media/decoded_frame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervane::test {

/// The value at column `x` and row `y` of plane 0 (Y), 1 (U) or 2 (V).
using Painter = std::function<std::uint8_t(int plane, int x, int y)>;

/// A `Yuv420Planar` picture, padded like a decoder's. Grey without a painter.
DecodedFrameRef makePicture(Time time, FrameSize size = {16, 16}, const Painter& painter = {});

/// A `PcmS16` block.
DecodedFrameRef makeAudioBlock(Time time, int sampleRate, int channels, const std::vector<std::int16_t>& interleaved);

/// A `PcmFloatPlanar` block.
DecodedFrameRef makeAudioBlock(Time time, int sampleRate, const std::vector<std::vector<float>>& channels);

/// The visible bytes of a `Yuv420Planar` picture: Y, U and V in a row, as ffmpeg writes raw video.
std::string pictureBytes(const DecodedFrame& picture);

} // namespace tervane::test
