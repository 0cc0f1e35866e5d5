#pragma once

#include <cstdint>

namespace tervane {

/// An exponential average in which each new value counts for one part in `weight`. The caller keeps the values small
/// enough for `weight` times any of them to fit.
struct RunningAverage {
    explicit RunningAverage(std::int64_t parts) : weight(parts) {}

    void add(std::int64_t x)
    {
        value = valid ? (x + (weight - 1) * value) / weight : x;
        valid = true;
    }

    std::int64_t value = 0;
    std::int64_t weight;
    /// False until a value has been added.
    bool valid = false;
};

} // namespace tervane
