/*
 * Maps one block without access and opens all but its last kGuardSize bytes, so touching end()
 * faults.
 */
#include "tests/media/guarded_buffer.h"

#include <sys/mman.h>

#include <new>

namespace tervane::test {

GuardedBuffer::GuardedBuffer(std::size_t size) : usable_(roundUp(size))
{
    void* mapping = mmap(nullptr, usable_ + kGuardSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED || mprotect(mapping, usable_, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
    mapping_ = static_cast<std::uint8_t*>(mapping);
}

GuardedBuffer::~GuardedBuffer()
{
    // The length must match the mapping, guard included.
    munmap(mapping_, usable_ + kGuardSize);
}

} // namespace tervane::test
