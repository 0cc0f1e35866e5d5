#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/time.h"
#include "tvcore/media/decoded_frame.h"

#include <cstdint>

namespace tervane {

/// Where an output device gets its sound. Event-loop thread only.
///
/// Positions and counts of samples are in sample frames: one sample of every channel.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;

    /// Writes interleaved signed 16-bit little-endian samples into the segments, one after the other, and returns the
    /// number of bytes. Silence makes up what is missing to `minBytes`; less comes back only when the output is not
    /// configured or the segments are too small for that. `position` counts the samples that the device has taken since
    /// it was started.
    virtual std::uint64_t read(const BufferVector<MutableBuffer>& segments, std::uint64_t minBytes,
                               std::uint64_t position) = 0;
};

/// A sound output that pulls from an `AudioInputStream`. Event-loop thread only.
class AudioOutputDevice {
public:
    virtual ~AudioOutputDevice() = default;

    /// Prepares for interleaved PCM of this format. Throws when it cannot, and may then be called again.
    virtual void open(std::int32_t sampleRate, std::int32_t channels, std::int32_t bytesPerSample) = 0;

    virtual bool isFormatSupported(FrameFormat format) const = 0;

    /// The stream is not owned; after null has been given, the former one is never read again.
    virtual void setInputStream(AudioInputStream* stream) = 0;

    /// Begins to play. The stream is read by work on the event loop, never inside this call, and far more often than
    /// once a second: a device that goes a second without reading is taken to have failed, and is stopped and started
    /// again.
    virtual void start() = 0;

    /// Drops what has not been played, and sets the played count and the read position back to 0. Allowed in any state;
    /// never throws.
    virtual void stop() = 0;

    /// The sample frames played since the last stop.
    virtual std::uint64_t getPlayedSamples() = 0;

    /// How long before its time a sample has to be available.
    virtual Duration getLatency() const = 0;
};

} // namespace tervane
