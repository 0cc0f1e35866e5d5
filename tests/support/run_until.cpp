/*
 * Turns a test's wait for a condition into a bounded loop: one shared helper tests the condition,
 * checks a steady-clock deadline and takes a step, which is a short sleep or one handler of the
 * reactor's loop.
 */
#include "tests/support/run_until.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <mutex>

namespace tervane::test {

namespace {

constexpr std::chrono::milliseconds kPollInterval(2);

bool repeatUntil(const Condition& condition, Duration limit, const std::function<void()>& step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(limit.totalMicroseconds());
    while (!condition()) {
        // The condition comes before the clock, so one that already holds succeeds even with a
        // limit of zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        step();
    }
    return true;
}

} // namespace

bool waitUntil(const Condition& condition, Duration limit)
{
    return repeatUntil(condition, limit, [] { std::this_thread::sleep_for(kPollInterval); });
}

bool runUntil(AsioReactor& reactor, const Condition& condition, Duration limit)
{
    const auto holds = [&] {
        const std::lock_guard lock(reactor);
        return condition();
    };
    return repeatUntil(holds, limit, [&] { reactor.ioContext().run_one_for(kPollInterval); });
}

void runPending(AsioReactor& reactor)
{
    while (reactor.ioContext().poll() > 0) {
    }
}

LoopThread::LoopThread(std::shared_ptr<AsioReactor> reactor)
    : reactor_(std::move(reactor)), thread_([this] { reactor_->run(); })
{}

LoopThread::~LoopThread()
{
    reactor_->stop();
    thread_.join();
    // Only after the join, so that nothing is discarded while the loop still runs.
    reactor_->discardPendingWork();
}

} // namespace tervane::test
