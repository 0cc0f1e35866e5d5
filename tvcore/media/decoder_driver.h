#pragma once

#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/sample.h"
#include "tvcore/media/track_info.h"

#include <stdexcept>

namespace tervane {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The codec behind a `ThreadPoolDecoder`. Its calls block, come from any of the decoding threads, though never from
/// two at once, and report failure by throwing.
class DecoderDriver {
public:
    virtual ~DecoderDriver() = default;

    /// Opens the codec for the track, unless it is open in the right way already.
    virtual void setTrackInfo(const TrackInfo& info) = 0;

    /// Returns an empty reference when no frame is ready yet.
    virtual DecodedFrameRef decode(const SampleRef& sample) = 0;

    /// Takes one of the frames that the codec holds back at the end of the data; empty when none is left.
    virtual DecodedFrameRef flush() = 0;

    /// Drops everything that the codec holds.
    virtual void reset() = 0;
};

} // namespace tervane
