#pragma once

#include "tvcore/core/time.h"

#include <cstdint>

namespace tervane {

/// What is known about a sample apart from its bytes. Decoders copy it unchanged into the frame that they make of it.
struct SampleHeader {
    std::int32_t track = 0;
    Time time;
    /// Sent by the recorder and carried along.
    std::uint64_t value64 = 0;
    /// The media timestamp, in ticks of `TrackInfo::value1`.
    std::uint32_t value32 = 0;
    /// The sample decodes without earlier ones.
    bool keyFrame = false;
    /// Sent by the recorder and carried along.
    bool flag1 = false;
    /// The sample only leads the decoder up to the wanted time: it is decoded, but not shown.
    bool catchUp = false;
    /// Counts the restarts of the stream's retrieval, so that leftovers of an earlier one can be recognised.
    std::int32_t generation = 0;

    bool operator==(const SampleHeader&) const = default;
};

} // namespace tervane
