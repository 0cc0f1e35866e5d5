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

std::size_t heapBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const auto heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

} // namespace

Resources measureResources()
{
    return {countEntries("/proc/self/task"), countEntries("/proc/self/fd"), static_cast<std::int64_t>(heapBytes())};
}

} // namespace tervane::test
