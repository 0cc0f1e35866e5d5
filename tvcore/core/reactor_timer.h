#pragma once

#include "tvcore/core/reactor.h"

#include <functional>
#include <memory>

namespace tervane {

/// A one-shot or repeating timer that is stopped by its destruction. Event-loop thread only.
///
/// The callback may start, stop or destroy the timer. A callback that throws leaves the timer stopped.
class ReactorTimer {
public:
    explicit ReactorTimer(std::shared_ptr<Reactor> reactor);
    ReactorTimer(const ReactorTimer&) = delete;
    ReactorTimer& operator=(const ReactorTimer&) = delete;

    /// Replaces any pending firing. A repeating timer counts each interval from the end of the previous callback,
    /// and fires only once if the interval is zero.
    void start(Duration interval, std::function<void()> callback, bool repeat = false);

    void stop();

    /// False while the callback runs, for a repeating timer too.
    bool isPending() const { return static_cast<bool>(callback_); }

private:
    void scheduleFiring();
    void fire();

    std::shared_ptr<Reactor> reactor_;
    Duration interval_;
    bool repeat_ = false;
    std::function<void()> callback_;
    LivenessToken token_;
};

} // namespace tervane
