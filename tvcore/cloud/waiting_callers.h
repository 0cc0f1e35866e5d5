#pragma once

#include "tvcore/core/liveness_token.h"

#include <exception>
#include <utility>
#include <vector>

namespace tervane {

/// The callers that wait for one login or connect, in the order in which they asked.
template <typename Callback>
class WaitingCallers {
public:
    void add(LivenessGuard guard, Callback callback) { callers_.push_back({std::move(guard), std::move(callback)}); }

    /// Answers and forgets those that are still there. A callback may ask again or destroy this list. One that throws
    /// does not leave the others waiting: the first exception is passed on at the end.
    template <typename... Result>
    void complete(Result... result)
    {
        std::exception_ptr failure;
        for (const Caller& caller : std::exchange(callers_, {})) {
            try {
                if (!caller.guard.expired())
                    caller.callback(result...);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    struct Caller {
        LivenessGuard guard;
        Callback callback;
    };

    std::vector<Caller> callers_;
};

} // namespace tervane
