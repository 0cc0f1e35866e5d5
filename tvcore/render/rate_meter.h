#pragma once

#include <cstdint>

namespace tervane {

class Sample;

/// Measures the bit rate and frame rate of a track over windows of two seconds. It goes by the samples' timestamps, so
/// the playback speed makes no difference. Event-loop thread only.
class RateMeter {
public:
    /// Another rate than before starts the meter afresh; 0 switches it off.
    void setTickRate(std::uint64_t ticksPerSecond);

    void addSample(const Sample& sample);

    // Both are per second, from the last complete window, and 0 before that.
    double bitRate() const { return bitRate_; }
    double frameRate() const { return frameRate_; }

private:
    void startWindow(std::uint32_t timestamp);

    std::uint64_t tickRate_ = 0;
    double bitRate_ = 0;
    double frameRate_ = 0;

    bool started_ = false;
    std::uint32_t windowStart_ = 0;
    std::uint64_t bitCount_ = 0;
    std::uint64_t sampleCount_ = 0;
};

} // namespace tervane
