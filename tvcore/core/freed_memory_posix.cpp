#include "tvcore/core/freed_memory.h"

#include <malloc.h>

namespace tervane {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    // Also the free pages amid the blocks in use, which the C library otherwise keeps until they reach the top.
    malloc_trim(0);
#endif
}

} // namespace tervane
