#pragma once

#include "tvcore/core/reactor.h"

#include <memory>

namespace boost::asio {
class io_context;
}

namespace tervane {

/// The real event loop. It runs on whichever thread calls run(), and stopping it is final.
class AsioReactor final : public Reactor {
public:
    /// Uses the system's clocks.
    AsioReactor();
    explicit AsioReactor(std::shared_ptr<TimeProvider> timeProvider);
    ~AsioReactor() override;

    /// Runs the loop until it is stopped; the caller keeps the reactor alive meanwhile. A std::exception that escapes
    /// a handler is logged and reported, and the loop goes on. Any other exception leaves this call.
    void run();

    /// Ends run() after the work that is already queued. Any thread; returns at once.
    void stop();

    /// True once the loop has reached its stop. No handler may call into the library from then on.
    bool isStopped() const;

    /// Stops the loop at once and destroys all posted and scheduled work without running it.
    ///
    /// Queued tasks often own objects that own the reactor, and a stopped loop would never break that cycle, so the
    /// reactor's owner calls this when it lets go. Work that is queued later needs another call.
    void discardPendingWork();

    /// Sets the tick period, in whole milliseconds, from the next tick on.
    void setTickInterval(Duration period);

    /// For the socket layer. Its completion handlers take the loop's lock themselves, and must not own the reactor.
    boost::asio::io_context& ioContext();

    void post(LivenessGuard guard, Task task) override;
    void schedule(LivenessGuard guard, Duration delay, Task task) override;
    void addTicker(LivenessGuard guard, Delegate<void()> ticker) override;
    void setExceptionHandler(ExceptionHandler handler) override;
    std::shared_ptr<TimeProvider> timeProvider() const override;
    void lock() override;
    void unlock() override;

private:
    class Loop;

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::unique_ptr<Loop> loop_;
};

std::shared_ptr<AsioReactor> makeAsioReactor();

} // namespace tervane
