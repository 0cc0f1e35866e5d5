/*
 * Measures the calling process on Windows by filtering a system-wide thread snapshot, probing
 * handle values and walking the C runtime's heap.
 */
#include "tests/system/resources.h"

#include <windows.h>

#include <malloc.h>
#include <tlhelp32.h>

namespace tervane::test {
namespace {

int countThreads()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    // The snapshot holds the threads of every process, so each is matched by its owner.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Wine's GetProcessHandleCount always says 0. Handles are small multiples of four, and freed ones are used again.
int countHandles()
{
    int count = 0;
    // Probes 4 to 4092; a handle above that is not counted.
    for (std::uintptr_t value = 4; value < 4096; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    }
    return count;
}

std::int64_t heapBytes()
{
    const auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    std::int64_t bytes = 0;
    // Keeps other threads from changing the heap during the walk.
    HeapLock(heap);
    for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heap, &entry);) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            bytes += entry.cbData;
    }
    HeapUnlock(heap);
    return bytes;
}

} // namespace

Resources measureResources()
{
    // heapUncertainty keeps its default of 0.
    return {countThreads(), countHandles(), heapBytes()};
}

} // namespace tervane::test
