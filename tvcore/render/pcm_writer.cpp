/*
 * Lays decoded audio out as 16-bit samples across a list of memory segments, and finds the peak of
 * a block. Every write takes its room from claim(), which alone moves the position, so silence and
 * sound can follow each other without a gap. Bulk writes loop because one stretch may be shorter
 * than asked for. Nothing is rolled back when the segments run out: bytes written before the throw
 * stay.
 */
#include "tvcore/render/pcm_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tervane {

namespace {

constexpr float kFullScale = 32768.0F;
constexpr std::size_t kMaxPlanarChannels = 8;

template <typename T>
T loadSample(const std::uint8_t* plane, std::uint64_t index)
{
    T sample;
    // Copied rather than cast, since a byte pointer need not be aligned for T.
    std::memcpy(&sample, plane + index * sizeof(T), sizeof(T));
    return sample;
}

template <typename T>
float peakOfPlane(const FramePlane& plane, std::uint64_t count)
{
    // A NaN sample never wins the comparison in std::max, so it leaves the peak as it was.
    float peak = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<float>(loadSample<T>(plane.data, i))));
    return peak;
}

/// Truncates toward zero. A lossy codec overshoots full scale on loud sound, which must clip and not wrap around.
std::int16_t toPcm16(float sample)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(sample))
        return 0;
    // 0.5 gives 16384 and -1.0 gives -32768, but 1.0 would be 32768 and is held at 32767.
    return static_cast<std::int16_t>(std::clamp(sample * kFullScale, -kFullScale, kFullScale - 1));
}

} // namespace

float peakAmplitude(const DecodedFrame& block)
{
    const std::uint64_t count = block.getSampleCount();
    if (block.format == FrameFormat::PcmS16)
        return peakOfPlane<std::int16_t>(block.plane(0), count) / kFullScale;

    float peak = 0;
    if (block.format == FrameFormat::PcmFloatPlanar) {
        for (std::size_t i = 0; i < block.planeCount; ++i)
            peak = std::max(peak, peakOfPlane<float>(block.plane(i), count));
    }
    return std::min(peak, 1.0F);
}

MutableBuffer PcmWriter::claim(std::uint64_t bytes)
{
    // Skips empty segments too. With segments of 3 and 5 bytes, a request for 4 yields 3, and the
    // caller's next one yields 1.
    while (current_.size == 0) {
        if (remaining_.empty())
            throw std::out_of_range("copyToVector write out of range");
        current_ = remaining_.front();
        remaining_ = remaining_.subspan(1);
    }

    const MutableBuffer claimed(current_.data, std::min<std::uint64_t>(bytes, current_.size));
    current_ = MutableBuffer(claimed.end(), current_.size - claimed.size);
    return claimed;
}

void PcmWriter::writeSilence(std::uint64_t bytes)
{
    while (bytes > 0) {
        const MutableBuffer target = claim(bytes);
        std::memset(target.data, 0, target.size);
        bytes -= target.size;
    }
}

void PcmWriter::copyToVector(const std::uint8_t* source, std::uint64_t bytes)
{
    while (bytes > 0) {
        const MutableBuffer target = claim(bytes);
        std::memcpy(target.data, source, target.size);
        source += target.size;
        bytes -= target.size;
    }
}

void PcmWriter::copyFrameToVector(const DecodedFrame& block, std::uint64_t first, std::uint64_t count)
{
    if (block.format == FrameFormat::PcmS16) {
        // A stereo frame takes 4 bytes, so first = 10 starts at byte 40.
        const std::uint64_t frameBytes = sizeof(std::int16_t) * static_cast<std::uint64_t>(block.channels);
        copyToVector(block.plane(0).data + first * frameBytes, count * frameBytes);
    } else if (block.format == FrameFormat::PcmFloatPlanar) {
        writePlanarFloats(block, first, count);
    }
}

void PcmWriter::writePlanarFloats(const DecodedFrame& block, std::uint64_t first, std::uint64_t count)
{
    const auto channels = static_cast<std::size_t>(block.channels);
    // Must precede the loop below, which would otherwise write past the fixed array.
    if (channels > kMaxPlanarChannels)
        throw std::out_of_range("Frame has too many channels");

    std::array<const std::uint8_t*, kMaxPlanarChannels> planes{};
    for (std::size_t channel = 0; channel < channels; ++channel)
        planes[channel] = block.plane(channel).data;

    for (std::uint64_t i = first; i < first + count; ++i) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            // Byte by byte, because a segment may end in the middle of a sample.
            const auto value = static_cast<std::uint16_t>(toPcm16(loadSample<float>(planes[channel], i)));
            *claim(1).data = static_cast<std::uint8_t>(value);
            *claim(1).data = static_cast<std::uint8_t>(value >> 8);
        }
    }
}

} // namespace tervane
