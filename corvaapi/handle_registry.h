#pragma once

#include "corvaapi/handle_object.h"

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace tervane::corvaapi {

/// Turns the objects of the whole process into handles and back. Any thread.
///
/// Each `Kind` (CorvaContext, or a class derived from HandleObject) has a table and a numbering of its own. A table's
/// mutex is the last lock to be taken but for what `lookupAnd` takes, and no object is destroyed under it.
class HandleRegistry {
public:
    template <typename Kind>
    static CorvaHandle insert(std::type_identity_t<std::shared_ptr<Kind>> object)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        CorvaHandle handle = 0;
        do {
            table.wrapped |= table.last == std::numeric_limits<CorvaHandle>::max();
            handle = ++table.last;
        } while (handle == 0 || !table.objects.try_emplace(handle, object).second);
        if constexpr (std::is_base_of_v<HandleObject, Kind>)
            object->HandleObject::handle_ = handle;
        return handle;
    }

    /// Empty for an unknown handle. The reference may turn out to be the last one, so for an object that belongs to the
    /// event loop, take and drop it under the loop's lock.
    template <typename Kind>
    static std::shared_ptr<Kind> lookup(CorvaHandle handle)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        const auto entry = table.objects.find(handle);
        return entry == table.objects.end() ? nullptr : entry->second;
    }

    /// As `lookup`, and calls `onFound(object)` before the table's lock is let go, so that no erase can come between
    /// the two. `onFound` takes no lock but a short one of the object's own, and takes nothing else under that.
    template <typename Kind, typename OnFound>
    static std::shared_ptr<Kind> lookupAnd(CorvaHandle handle, OnFound onFound)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        const auto entry = table.objects.find(handle);
        if (entry == table.objects.end())
            return nullptr;
        onFound(*entry->second);
        return entry->second;
    }

    /// The context whose lock guards the object, found without taking a reference to the object itself.
    template <typename Kind>
    static std::shared_ptr<CorvaContext> lookupContext(CorvaHandle handle)
    {
        if constexpr (std::is_same_v<Kind, CorvaContext>) {
            return lookup<Kind>(handle);
        } else {
            Table<Kind>& table = tableOf<Kind>();
            const std::lock_guard lock(table.mutex);
            const auto entry = table.objects.find(handle);
            return entry == table.objects.end() ? nullptr : entry->second->context();
        }
    }

    /// Returns the registry's reference; empty for an unknown handle.
    template <typename Kind>
    static std::shared_ptr<Kind> erase(CorvaHandle handle)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        auto node = table.objects.extract(handle);
        return node ? std::move(node.mapped()) : nullptr;
    }

    /// As `erase`, but `lookupRemembered` goes on finding the object for as long as something else keeps it alive. For
    /// an object in which one of the host's threads may be waiting for a call that names its handle.
    template <typename Kind>
    static std::shared_ptr<Kind> eraseAndRemember(CorvaHandle handle)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        const auto entry = table.objects.find(handle);
        if (entry == table.objects.end())
            return nullptr;
        std::erase_if(table.remembered, [](const auto& erased) { return erased.second.expired(); });
        table.remembered[handle] = entry->second;
        return std::move(table.objects.extract(entry).mapped());
    }

    template <typename Kind>
    static std::shared_ptr<Kind> lookupRemembered(CorvaHandle handle)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        const auto entry = table.remembered.find(handle);
        return entry == table.remembered.end() ? nullptr : entry->second.lock();
    }

    template <typename Kind>
    static void eraseAllOf(const CorvaContext& context)
    {
        Table<Kind>& table = tableOf<Kind>();
        decltype(table.objects) erased;
        const std::lock_guard lock(table.mutex); // released before `erased` is destroyed
        for (auto entry = table.objects.begin(); entry != table.objects.end();) {
            const auto current = entry++;
            if (current->second->context().get() == &context)
                erased.insert(table.objects.extract(current));
        }
    }

    /// Whether the handle has ever been given out.
    template <typename Kind>
    static bool wasIssued(CorvaHandle handle)
    {
        Table<Kind>& table = tableOf<Kind>();
        const std::lock_guard lock(table.mutex);
        return handle != 0 && (table.wrapped || handle <= table.last);
    }

private:
    template <typename Kind>
    struct Table {
        std::mutex mutex;
        std::map<CorvaHandle, std::shared_ptr<Kind>> objects;
        std::map<CorvaHandle, std::weak_ptr<Kind>> remembered;
        CorvaHandle last = 0;
        bool wrapped = false;
    };

    // Never destroyed: the end of a forgotten context would join threads, which hangs under the Windows loader lock.
    template <typename Kind>
    static Table<Kind>& tableOf()
    {
        static auto* const table = new Table<Kind>;
        return *table;
    }
};

} // namespace tervane::corvaapi
