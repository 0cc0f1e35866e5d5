#pragma once

#include "tvcore/core/time.h"

#include <cstdint>
#include <optional>

namespace tervane {

/// How long this many sample frames play, truncated toward zero.
Duration samplesToDuration(std::int64_t samples, std::int32_t sampleRate);

/// The sample frames that play in this time, truncated toward zero. Anything beyond an hour counts as an hour.
std::int64_t durationToSamples(Duration duration, std::int32_t sampleRate);

/// Collects how far blocks of sound are from their due times, and decides when that calls for a correction. Every
/// correction can be heard, so there is at most one a second, and only for an offset that has lasted.
///
/// Offsets are in sample frames; a positive one means that the block would play too early.
class AudioOffsetStatistics {
public:
    struct Evaluation {
        std::int64_t average = 0;
        std::int64_t max = 0;
        std::int64_t min = 0;

        /// Whether the offsets all lie on one side of zero, and on average far enough from it.
        bool needsCorrection(std::int32_t sampleRate) const;
    };

    void add(std::int64_t offset);

    /// Sums up the offsets added so far, of which there must be one, and forgets them. Gives nothing when the previous
    /// evaluation is too recent, unless `force` is set.
    std::optional<Evaluation> evaluate(Time now, bool force);

private:
    std::int64_t count_ = 0;
    std::int64_t sum_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    Time lastEvaluation_;
};

} // namespace tervane
