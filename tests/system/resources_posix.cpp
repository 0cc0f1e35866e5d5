#include "tests/system/resources.h"

#include <malloc.h>

#include <filesystem>
#include <iterator>

// The sanitizers replace malloc, and count for themselves.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace tervane::test {
namespace {

int countEntries(const char* folder)
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

/// The C library counts its arenas' headers and the freed blocks in its per-thread caches as used.
constexpr std::int64_t kMallocOverhead = 512 * 1024;

} // namespace

Resources measureResources()
{
    Resources used{countEntries("/proc/self/task"), countEntries("/proc/self/fd")};
    if (__sanitizer_get_current_allocated_bytes) {
        used.heapBytes = __sanitizer_get_current_allocated_bytes();
    } else {
        const auto heap = mallinfo2();
        used.heapBytes = heap.uordblks + heap.hblkhd;
        used.heapUncertainty = kMallocOverhead;
    }
    return used;
}

} // namespace tervane::test
