#include "corvaapi/dvr/async_operation.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_registry.h"
#include "tvcore/core/reactor.h"

namespace tervane::corvaapi {

void AsyncOperation::unfile()
{
    if (const auto self = HandleRegistry::erase<AsyncOperation>(handle()))
        delayRelease(*context()->reactor(), self);
}

} // namespace tervane::corvaapi
