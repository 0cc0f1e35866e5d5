#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tervane {

/// Thrown by a call of an empty Delegate.
class BadCallError : public std::logic_error {
public:
    BadCallError() : std::logic_error("Bad functor call") {}
};

/// What makeDelegate returns. It converts to any Delegate or std::function whose arguments the method accepts.
template <auto Method, typename Class>
struct BoundMethod {
    Class* object;

    template <typename... Args>
    auto operator()(Args&&... args) const -> std::invoke_result_t<decltype(Method), Class*, Args...>
    {
        return (object->*Method)(std::forward<Args>(args)...);
    }
};

/// Binds a member function to its object: `socket->receive(buffers, makeDelegate<&Connection::onReceive>(this))`.
template <auto Method, typename Class>
BoundMethod<Method, Class> makeDelegate(Class* object)
{
    return {object};
}

template <typename Signature>
class Delegate;

/// A callback of two words that never allocates and owns nothing. Whoever hands one out makes sure that it is not
/// called after its object is gone, by cancelling the operation or with a LivenessToken.
///
/// A delegate may be reassigned or destroyed while it is being called.
template <typename Result, typename... Args>
class Delegate<Result(Args...)> {
public:
    Delegate() = default;
    Delegate(std::nullptr_t) {}

    template <auto Method, typename Class>
    requires std::is_invocable_r_v<Result, decltype(Method), Class*, Args...> Delegate(BoundMethod<Method, Class> bound)
        : stub_(&callMethod<Method, Class>), object_(erase(bound.object))
    {}

    /// Refers to a lambda or other function object without copying it, so the object must outlive every call.
    template <typename Callable>
    static Delegate referTo(Callable& callable)
    {
        Delegate delegate;
        delegate.stub_ = &callObject<Callable>;
        delegate.object_ = erase(&callable);
        return delegate;
    }
    template <typename Callable>
    static Delegate referTo(const Callable&&) = delete;

    /// Throws BadCallError when empty.
    Result operator()(Args... args) const
    {
        if (!stub_)
            throw BadCallError();
        return stub_(object_, std::forward<Args>(args)...);
    }

    explicit operator bool() const { return stub_ != nullptr; }
    bool operator==(const Delegate&) const = default;

private:
    static void* erase(const void* object) { return const_cast<void*>(object); }

    template <auto Method, typename Class>
    static Result callMethod(void* object, Args... args)
    {
        return static_cast<Result>((static_cast<Class*>(object)->*Method)(std::forward<Args>(args)...));
    }

    template <typename Callable>
    static Result callObject(void* object, Args... args)
    {
        return static_cast<Result>((*static_cast<Callable*>(object))(std::forward<Args>(args)...));
    }

    Result (*stub_)(void*, Args...) = nullptr;
    void* object_ = nullptr;
};

} // namespace tervane
