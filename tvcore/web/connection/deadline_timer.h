#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/reactor_timer.h"

#include <cstdint>
#include <memory>

namespace tervane {

/// A timeout that is started and stopped far more often than it expires, such as one per read.
///
/// Each restart of a plain timer allocates, and later costs a turn of the loop to clear the cancelled firing away,
/// which is too much for every read of a large body. This one only notes the time, and lets its single pending firing
/// find out whether the limit has really passed. Event-loop thread only.
class DeadlineTimer {
public:
    /// The callback may destroy the timer.
    DeadlineTimer(const std::shared_ptr<Reactor>& reactor, Delegate<void()> onExpiry);

    /// Replaces any earlier start. A limit of zero means none.
    void start(Duration limit);
    void stop() { deadline_ = {}; }

private:
    struct Period {
        bool isSet() const { return length > Duration(); }
        Duration remainingAt(std::int64_t now) const { return length - Duration::microseconds(now - start); }

        std::int64_t start = 0;
        Duration length;
    };

    void scheduleCheck(Period period);
    void check();

    std::shared_ptr<TimeProvider> clock_;
    Delegate<void()> onExpiry_;
    Period deadline_;
    Period nextCheck_;
    ReactorTimer timer_;
};

} // namespace tervane
