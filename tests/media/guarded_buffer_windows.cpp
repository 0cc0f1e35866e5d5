/*
 * Reserves one block without access and commits all but its last kGuardSize bytes, so touching
 * end() faults.
 */
#include "tests/media/guarded_buffer.h"

#include <windows.h>

#include <new>

namespace tervane::test {

GuardedBuffer::GuardedBuffer(std::size_t size) : usable_(roundUp(size))
{
    void* mapping = VirtualAlloc(nullptr, usable_ + kGuardSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!mapping || !VirtualAlloc(mapping, usable_, MEM_COMMIT, PAGE_READWRITE))
        throw std::bad_alloc();
    mapping_ = static_cast<std::uint8_t*>(mapping);
}

GuardedBuffer::~GuardedBuffer()
{
    // MEM_RELEASE requires size 0 and frees the whole reservation.
    VirtualFree(mapping_, 0, MEM_RELEASE);
}

} // namespace tervane::test
