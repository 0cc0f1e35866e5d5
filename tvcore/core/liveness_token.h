#pragma once

#include <memory>

namespace tervane {

/// Tells whether the receiver of a callback is still there. A default-made guard has expired.
///
/// It is a weak reference that cannot be made strong, because a strong reference held during a call would hide
/// the owner's end from every other guard.
class LivenessGuard {
public:
    LivenessGuard() = default;

    /// Watches a shared object in place of a token.
    template <typename T>
    LivenessGuard(const std::weak_ptr<T>& object) : watched_(object)
    {}

    bool expired() const noexcept { return watched_.expired(); }

private:
    std::weak_ptr<const void> watched_;
};

/// A member of every object that receives asynchronous callbacks. Its guards expire when it is destroyed or
/// renewed, which must happen on the event-loop thread or under the loop's lock.
///
/// Work that is posted under the token is skipped once the owner is gone:
///
///     reactor_->post(token_, [this] { ... });
///
/// It is also the way to survive a callback that destroys or resets its caller:
///
///     const auto guard = token_.guard();
///     onData_();
///     if (guard.expired())
///         return; // `this` may be gone
class LivenessToken {
public:
    LivenessToken() = default;
    LivenessToken(LivenessToken&&) = default;
    LivenessToken& operator=(LivenessToken&&) = default;

    LivenessGuard guard() const { return std::weak_ptr<int>(alive_); }
    operator LivenessGuard() const { return guard(); }

    /// Cancels everything that is pending under this token. Guards taken afterwards are live.
    void renew() { alive_ = std::make_shared<int>(); }

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

} // namespace tervane
