#pragma once

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_registry.h"
#include "corvaapi/result.h"
#include "tvcore/core/reactor.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>

// The frame of every function of the C interface. `name` is the function's __func__, and `work` returns a CorvaResult,
// or nothing for CORVA_OK.

namespace tervane::corvaapi {

/// Runs the work and turns whatever it throws into a result.
template <typename Work>
CorvaResult guarded(const char* name, Work work) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            work();
            return CORVA_OK;
        } else {
            return work();
        }
    } catch (const std::exception& exception) {
        return mapExceptionToResult(exception, name);
    } catch (...) {
        return mapExceptionToResult(std::exception(), name);
    }
}

/// Passes on what the registry has found, or throws CORVA_ERR_INVALID_HANDLE.
template <typename Object>
std::shared_ptr<Object> requireFound(std::shared_ptr<Object> object)
{
    if (!object)
        throw CorvaException(CORVA_ERR_INVALID_HANDLE);
    return object;
}

/// Calls `work(object)` without the context's lock.
template <typename Kind, typename Work>
CorvaResult withUnlocked(const char* name, CorvaHandle handle, Work work) noexcept
{
    return guarded(name, [&] { return work(*requireFound(HandleRegistry::lookup<Kind>(handle))); });
}

/// Calls `work(object)` under the lock of the object's context.
///
/// The object is held only while the lock is, so its destructor never races with the event loop. The context is held
/// for longer, so the lock is never destroyed while it is taken.
template <typename Kind, typename Work>
CorvaResult withLocked(const char* name, CorvaHandle handle, Work work) noexcept
{
    return guarded(name, [&] {
        const auto context = requireFound(HandleRegistry::lookupContext<Kind>(handle));
        const std::lock_guard lock(*context->reactor());
        return work(*requireFound(HandleRegistry::lookup<Kind>(handle)));
    });
}

/// Gives up a handle under the lock of the object's context.
template <typename Kind>
CorvaResult destroyLocked(const char* name, CorvaHandle handle) noexcept
{
    return withLocked<Kind>(name, handle, [&](Kind&) { HandleRegistry::erase<Kind>(handle); });
}

/// The object behind a function's second handle, for use under the lock that `first` is held under. Throws for an
/// unknown handle. An object of another context must not be touched under this lock, and gives an empty pointer.
template <typename Kind>
std::shared_ptr<Kind> lookupBeside(const HandleObject& first, CorvaHandle handle)
{
    if (requireFound(HandleRegistry::lookupContext<Kind>(handle)) != first.context())
        return nullptr;
    return requireFound(HandleRegistry::lookup<Kind>(handle));
}

} // namespace tervane::corvaapi
