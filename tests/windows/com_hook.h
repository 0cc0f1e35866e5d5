#pragma once

#include <windows.h>

#include <array>
#include <bit>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace tervane::test {

/// Replaces one entry in the function table of a real COM object, and so for every object of its class, while it
/// exists. One hook for each method at a time.
template <auto Method>
class ComHook;

template <typename Interface, typename... Arguments, HRESULT (Interface::*Method)(Arguments...)>
class ComHook<Method> {
public:
    using Handler = std::function<HRESULT(Interface*, Arguments...)>;

    ComHook(Interface& object, Handler handler)
    {
        // With GCC, a pointer to a virtual function starts with its offset in the table, plus one.
        const std::size_t offset = std::bit_cast<std::array<std::size_t, 2>>(Method)[0] - 1;
        entry_ = *reinterpret_cast<Function**>(&object) + offset / sizeof(Function);
        handler_ = std::move(handler);
        original = *entry_;
        write([](Interface* self, Arguments... arguments) { return handler_(self, arguments...); });
    }
    ComHook(const ComHook&) = delete;
    ComHook& operator=(const ComHook&) = delete;
    ~ComHook() { write(original); }

    using Function = HRESULT (*)(Interface*, Arguments...);
    static inline Function original = nullptr;

private:
    void write(Function function)
    {
        DWORD protection = 0;
        VirtualProtect(entry_, sizeof function, PAGE_READWRITE, &protection);
        *entry_ = function;
        VirtualProtect(entry_, sizeof function, protection, &protection);
    }

    static inline Handler handler_;
    Function* entry_;
};

/// While the result is held, one call of the method returns `result` and does nothing; the first `spared` are let by.
template <auto Method>
[[nodiscard]] std::shared_ptr<void> failOnce(auto& object, HRESULT result = E_FAIL, int spared = 0)
{
    return std::make_shared<ComHook<Method>>(object, [=](auto... arguments) mutable {
        return spared-- == 0 ? result : ComHook<Method>::original(arguments...);
    });
}

/// Adds the method's calls to `count` while the result is held.
template <auto Method>
[[nodiscard]] std::shared_ptr<void> countCalls(auto& object, int& count)
{
    return std::make_shared<ComHook<Method>>(object, [&count](auto... arguments) {
        ++count;
        return ComHook<Method>::original(arguments...);
    });
}

} // namespace tervane::test
