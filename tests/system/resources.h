#pragma once

#include <cstdint>

namespace tervane::test {

/// What this process is using now.
struct Resources {
    int threads = 0;
    /// File descriptors, or kernel handles on Windows.
    int descriptors = 0;
    /// Allocated and not freed.
    std::int64_t heapBytes = 0;
    /// How much of that may be the allocator's own.
    std::int64_t heapUncertainty = 0;
};

Resources measureResources();

} // namespace tervane::test
