#include "tvcore/core/reactor_timer.h"

#include <utility>

namespace tervane {

ReactorTimer::ReactorTimer(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

void ReactorTimer::start(Duration interval, std::function<void()> callback, bool repeat)
{
    token_.renew();
    interval_ = interval;
    repeat_ = repeat;
    scheduleFiring();
    // The old callback goes last, with the parameter: it may hold the last reference to this timer's owner.
    callback_.swap(callback);
}

void ReactorTimer::stop()
{
    token_.renew();
    const auto dropped = std::exchange(callback_, nullptr);
}

void ReactorTimer::scheduleFiring()
{
    reactor_->schedule(token_, interval_, makeDelegate<&ReactorTimer::fire>(this));
}

void ReactorTimer::fire()
{
    auto callback = std::exchange(callback_, nullptr);
    if (!callback)
        return;

    // Starting, stopping and destroying the timer all end this guard.
    const auto guard = token_.guard();
    callback();
    if (guard.expired() || !repeat_ || interval_ == Duration())
        return;

    scheduleFiring();
    callback_ = std::move(callback);
}

} // namespace tervane
