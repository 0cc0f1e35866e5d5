#pragma once

#include "tvcore/windows/com.h"

#include <mmsystem.h>

// Needs the wave formats above.
#include <dsound.h>

#include <cstdint>
#include <memory>

namespace tervane {

/// Describes interleaved integer PCM.
WAVEFORMATEX pcmWaveFormat(std::int32_t sampleRate, std::int32_t channels, std::int32_t bytesPerSample);

/// The default playback device, on which the outputs of a context's streams make their buffers. Any thread.
class DirectSoundDevice {
public:
    /// DirectSound wants a window to tie its sound to. Throws when there is no sound card, or it cannot be set up.
    explicit DirectSoundDevice(HWND window);

    IDirectSound8& directSound() const { return *directSound_.Get(); }

    /// From 0 to 1; throws `std::invalid_argument` for anything else. Each halving takes off 10 dB.
    void setVolume(double volume);

    /// 1 when it cannot be read.
    double volume() const;

private:
    ComPtr<IDirectSound8> directSound_;
    ComPtr<IDirectSoundBuffer> primaryBuffer_;
};

std::shared_ptr<DirectSoundDevice> createDirectSoundDevice(HWND window);

} // namespace tervane
