#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/media/decoded_frame.h"

#include <cstdint>

namespace tervane {

/// Fills a list of segments, one after the other, with interleaved signed 16-bit little-endian samples. Every write
/// throws `std::out_of_range` rather than pass the end of the last segment.
class PcmWriter {
public:
    /// The list and its memory must outlive the writer.
    explicit PcmWriter(const BufferVector<MutableBuffer>& segments) : remaining_(segments) {}

    void writeSilence(std::uint64_t bytes);

    /// Writes `count` sample frames of a block from `first` on. Floats beyond full scale are clipped. Throws
    /// `std::out_of_range` for a block that lacks a plane or has more than eight of them.
    void copyFrameToVector(const DecodedFrame& block, std::uint64_t first, std::uint64_t count);

private:
    /// Takes the next stretch of at most `bytes` that lies within one segment.
    MutableBuffer claim(std::uint64_t bytes);
    void copyToVector(const std::uint8_t* source, std::uint64_t bytes);
    void writePlanarFloats(const DecodedFrame& block, std::uint64_t first, std::uint64_t count);

    std::span<const MutableBuffer> remaining_;
    MutableBuffer current_;
};

/// The loudest sample of a block, with 1 as full scale. Of interleaved channels only as many values are looked at as
/// the block has sample frames, which is enough for a log line.
float peakAmplitude(const DecodedFrame& block);

} // namespace tervane
