#pragma once

#include "tvcore/core/asio_reactor.h"
#include "tvcore/core/time.h"

#include <functional>
#include <memory>
#include <thread>

namespace tervane::test {

using Condition = std::function<bool()>;

/// Only a failing test waits this long, so it can be generous enough for a loaded machine.
inline constexpr Duration kWaitLimit = Duration::seconds(60);

/// Polls a condition that another thread makes true. False when the limit passes first.
[[nodiscard]] bool waitUntil(const Condition& condition, Duration limit = kWaitLimit);

/// Turns a real loop on the calling thread until the condition holds, and may be called again and again. False when
/// the limit passes first. The condition is tested under the loop's lock after every handler, and an exception that
/// escapes a task reaches the test.
[[nodiscard]] bool runUntil(AsioReactor& reactor, const Condition& condition, Duration limit = kWaitLimit);

/// Runs the handlers that are ready, and those that they make ready, without waiting.
void runPending(AsioReactor& reactor);

/// Runs a real loop on a thread of its own, as a host does. Its end stops the loop and discards what is left.
class LoopThread {
public:
    explicit LoopThread(std::shared_ptr<AsioReactor> reactor);
    ~LoopThread();

    std::thread::id id() const { return thread_.get_id(); }

private:
    const std::shared_ptr<AsioReactor> reactor_;
    std::thread thread_;
};

} // namespace tervane::test
