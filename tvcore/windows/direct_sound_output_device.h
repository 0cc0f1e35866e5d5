#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/render/audio_output_device.h"
#include "tvcore/windows/direct_sound_device.h"
#include "tvcore/windows/ring_buffer_cursor.h"

#include <cstdint>
#include <memory>

namespace tervane {

/// When a buffer can be heard while its window is in the background.
enum class SoundFocus : std::int32_t {
    /// Never.
    Default = 0,
    /// Unless the program in front uses DirectSound too.
    Sticky = 1,
    /// Always.
    Global = 2,
};

/// Plays one stream's sound through a looping DirectSound buffer, into which the input stream writes directly.
/// Event-loop thread only.
///
/// When DirectSound fails during play, as it does for good once the card has gone, the output keeps trying, and
/// reports the first failure of such a run only. The renderer sees that it no longer reads, and goes on without it.
class DirectSoundOutputDevice final : public AudioOutputDevice {
public:
    DirectSoundOutputDevice(std::shared_ptr<Reactor> reactor, std::shared_ptr<DirectSoundDevice> soundDevice,
                            SoundFocus focus);

    /// Does nothing when it is open in this format. Otherwise it stops, and a failure leaves it closed.
    void open(std::int32_t sampleRate, std::int32_t channels, std::int32_t bytesPerSample) override;
    bool isFormatSupported(FrameFormat format) const override { return format == FrameFormat::PcmS16; }
    void setInputStream(AudioInputStream* stream) override;
    /// Does nothing while it is started. Throws `std::logic_error` without a buffer or an input stream.
    void start() override;
    void stop() override;
    std::uint64_t getPlayedSamples() override;
    Duration getLatency() const override;

private:
    struct Format {
        std::int64_t sampleRate = 0;
        std::int64_t channels = 0;
        /// The bytes of one sample of every channel.
        std::int64_t frameSize = 0;

        std::int64_t bytesFor(Duration duration) const;
        bool operator==(const Format&) const = default;
    };

    enum class FillResult { Filled, Failed, Stopped };

    ComPtr<IDirectSoundBuffer8> createBuffer(WAVEFORMATEX waveFormat, std::int64_t size) const;
    std::int64_t bufferSize() const;
    void resetCursors();
    log::Level failureLevel();
    bool succeededOrReport(HRESULT result, const char* format);
    void updateCursors();

    void fillBuffer();
    FillResult topUp();
    FillResult readInto(std::int64_t room);
    void silenceAhead();
    std::int64_t bytesWanted() const;
    bool ensurePlaying();
    void restoreIfLost(HRESULT result);
    Duration nextFillDelay() const;

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<DirectSoundDevice> soundDevice_;
    const SoundFocus focus_;
    ReactorTimer cursorTimer_;
    AudioInputStream* inputStream_ = nullptr;

    /// Null, and the format all zero, while the output is closed.
    ComPtr<IDirectSoundBuffer8> buffer_;
    Format format_;
    bool started_ = false;
    bool playing_ = false;
    /// A failure has been reported, and no fill has succeeded since. Kept across stops.
    bool failing_ = false;

    /// What the hardware is playing.
    RingBufferCursor playCursor_;
    /// The first byte that the hardware has not yet taken.
    RingBufferCursor writeCursor_;
    /// Where the next sound goes.
    RingBufferCursor inputCursor_;
    /// Where the silence that follows the input ends. Nothing older than the input lies between the two.
    RingBufferCursor silenceCursor_;

    LivenessToken token_;
};

} // namespace tervane
