/*
 * Opens the default DirectSound device and controls the volume of its primary buffer, into which
 * the sound of the other buffers is mixed. The constructor goes through device, cooperative level,
 * primary buffer and format in that order, and throws at the first step that fails. Volumes are
 * fractions outside and hundredths of a decibel inside, with setVolume() and volume() converting
 * in opposite directions.
 */
#include "tvcore/windows/direct_sound_device.h"

#include <cmath>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("dsound");

constexpr std::int32_t kPrimarySampleRate = 16000;
constexpr std::int32_t kPrimaryChannels = 2;
constexpr std::int32_t kPrimaryBytesPerSample = 2;

/// In DirectSound's unit, hundredths of a decibel.
constexpr double kAttenuationPerHalving = 1000;
/// Ten halvings, which reach DSBVOLUME_MIN.
constexpr double kSilentVolume = 1.0 / 1024;

void require(HRESULT result, const char* logFormat, const char* errorText)
{
    if (SUCCEEDED(result))
        return;
    CORVA_LOG(logger, Error, logFormat, hresultCode(result));
    throw std::runtime_error(errorText);
}

} // namespace

WAVEFORMATEX pcmWaveFormat(std::int32_t sampleRate, std::int32_t channels, std::int32_t bytesPerSample)
{
    // For 16000 Hz, 2 channels and 2 bytes per sample, a block is 4 bytes, a second is 64000
    // bytes, and a sample has 16 bits.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format.nBlockAlign = static_cast<WORD>(channels * bytesPerSample);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.wBitsPerSample = static_cast<WORD>(8 * bytesPerSample);
    return format;
}

DirectSoundDevice::DirectSoundDevice(HWND window)
{
    require(DirectSoundCreate8(nullptr, &directSound_, nullptr), "Failed to create DirectSound device: 0x%x",
            "Failed to create DirectSound device");
    // Has to come before SetFormat below, which DirectSound refuses at the normal cooperative
    // level.
    require(directSound_->SetCooperativeLevel(window, DSSCL_PRIORITY),
            "Failed to set DirectSound co-operative level: 0x%x", "Failed to set DirectSound co-op level");

    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    // The size and format in the description stay zero, as DirectSound demands for a primary
    // buffer. Without CTRLVOLUME, the volume calls would fail.
    description.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    require(directSound_->CreateSoundBuffer(&description, &primaryBuffer_, nullptr),
            "Failed to create primary DirectSoundBuffer: 0x%x", "Failed to create primary DirectSound buffer");

    const WAVEFORMATEX format = pcmWaveFormat(kPrimarySampleRate, kPrimaryChannels, kPrimaryBytesPerSample);
    if (FAILED(primaryBuffer_->SetFormat(&format)))
        throw std::runtime_error("Failed to set format of primary DirectSound buffer");
}

void DirectSoundDevice::setVolume(double volume)
{
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(volume >= 0 && volume <= 1))
        throw std::invalid_argument("Volume must be between 0.0 and 1.0");

    // 1 gives 0, 0.5 gives -1000 and 0.25 gives -2000. Zero must not reach the logarithm, whose
    // negative infinity cannot be cast to LONG.
    const LONG attenuation =
        volume > kSilentVolume ? static_cast<LONG>(kAttenuationPerHalving * std::log2(volume)) : DSBVOLUME_MIN;
    if (const HRESULT result = primaryBuffer_->SetVolume(attenuation); FAILED(result)) {
        CORVA_LOG(logger, Warning, "Failed to set primary buffer volume to %f (%d): 0x%x", volume, attenuation,
                  hresultCode(result));
    }
}

double DirectSoundDevice::volume() const
{
    LONG attenuation = 0;
    // The inverse of setVolume(): -1000 gives 0.5. After a volume of 0 this returns 1/1024,
    // because DSBVOLUME_MIN is -10000.
    return SUCCEEDED(primaryBuffer_->GetVolume(&attenuation)) ? std::exp2(attenuation / kAttenuationPerHalving) : 1.0;
}

std::shared_ptr<DirectSoundDevice> createDirectSoundDevice(HWND window)
{
    return std::make_shared<DirectSoundDevice>(window);
}

} // namespace tervane
