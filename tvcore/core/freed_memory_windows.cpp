#include "tvcore/core/freed_memory.h"

#include <malloc.h>

namespace tervane {

void returnFreedMemory()
{
    _heapmin();
}

} // namespace tervane
