#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/render/audio_output_device.h"

#include <memory>
#include <vector>

namespace tervane::test {

/// A sound card that plays in the loop's time. Like the real output it keeps up to a second buffered, insists on 20 ms,
/// and offers its room as two segments.
class FakeAudioDevice final : public AudioOutputDevice {
public:
    explicit FakeAudioDevice(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

    void open(std::int32_t newSampleRate, std::int32_t newChannels, std::int32_t bytesPerSample) override;
    bool isFormatSupported(FrameFormat format) const override { return format == FrameFormat::PcmS16; }
    void setInputStream(AudioInputStream* stream) override { input = stream; }
    void start() override;
    void stop() override;
    std::uint64_t getPlayedSamples() override;
    Duration getLatency() const override { return Duration::milliseconds(60); }

    /// Reads once, with room for `frames` sample frames, and returns the samples that came.
    std::vector<std::int16_t> pull(std::size_t frames, std::size_t minFrames = 0);

    /// The sample of the first channel that is being played; 0 while stopped.
    std::int16_t currentSample();

    /// Without this, only `pull` reads.
    bool fillsItself = true;
    bool failsToOpen = false;
    /// Reads nothing, as a card that has gone, but goes on trying.
    bool stalled = false;
    /// How fast the card's clock runs against the wall clock.
    double clockRate = 1.0;

    AudioInputStream* input = nullptr;
    bool started = false;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    /// Everything that was read since the last stop.
    std::vector<std::int16_t> output;

private:
    std::uint64_t position() const { return output.size() / static_cast<std::size_t>(channels); }
    void fill();

    const std::shared_ptr<Reactor> reactor_;
    Time startedAt_;
    LivenessToken token_;
};

} // namespace tervane::test
