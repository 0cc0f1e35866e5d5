/*
 * Checks how a pool of worker threads runs posted items, survives their exceptions and shuts down.
 * Items signal through atomics, and the tests wait on those with a time limit, so a fault shows as
 * a failure and not as a hang. Variables that items refer to are declared before a local pool, so
 * they outlive its workers.
 */
#include "tvcore/core/thread_pool_executor.h"

#include "tests/support/log_capture.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tervane {
namespace {

TEST(ThreadPoolExecutorTest, RunsOneItemPerHardwareThreadAtOnce)
{
    // hardware_concurrency may return 0 when the number is unknown, while a pool needs one thread
    // at least.
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<unsigned> running = 0;
    const auto allRunning = [&] { return running == count; };

    ThreadPoolExecutor pool(0);
    EXPECT_EQ(pool.threadCount(), count);
    for (unsigned i = 0; i < count; ++i) {
        pool.post([&] {
            ++running;
            // Each item holds its worker until all are running, so with one worker too few the
            // wait would run out.
            EXPECT_TRUE(test::waitUntil(allRunning));
        });
    }
    EXPECT_TRUE(test::waitUntil(allRunning));
}

TEST(ThreadPoolExecutorTest, WorkerLogsAnExceptionAndGoesOn)
{
    const test::LogCapture capture;
    std::atomic<bool> done = false;
    ThreadPoolExecutor pool(1);
    pool.post([] { throw std::runtime_error("boom"); });
    // Not derived from std::exception, so there is no text to log.
    pool.post([] { throw 42; });
    pool.post([&] { done = true; });

    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(capture.text(), "ERROR [threadpool] Unhandled exception thrown by work item: boom\n"
                              "ERROR [threadpool] Unhandled exception thrown by work item: unknown exception\n");
}

TEST(ThreadPoolExecutorTest, DestructionWaitsForTheRunningItem)
{
    std::atomic<bool> started = false;
    // Needs no atomic: the worker has ended by the time the destructor returns.
    bool finished = false;
    {
        ThreadPoolExecutor pool(1);
        pool.post([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        // Makes sure the item is running, not merely queued, when the pool goes.
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    }
    EXPECT_TRUE(finished);
}

TEST(ThreadPoolExecutorTest, PoolDestroyedByItsOwnWorkerDropsTheQueuedItems)
{
    auto pool = std::make_unique<ThreadPoolExecutor>(1);
    std::atomic<bool> dropped = false;
    // The deleter runs even for a null pointer, once the last copy is gone, and so reports the
    // destruction of the queued item.
    std::shared_ptr<void> captured(nullptr, [&](void*) { dropped = true; });
    std::atomic<bool> queued = false;
    pool->post([&] {
        // Holds the only worker until the second item is in the queue. Otherwise the pool could be
        // gone before that post.
        EXPECT_TRUE(test::waitUntil([&] { return queued.load(); }));
        pool.reset();
    });
    // Moving the pointer leaves no copy in the test, which would keep the deleter from running.
    pool->post([captured = std::move(captured)] { FAIL(); });
    queued = true;

    EXPECT_TRUE(test::waitUntil([&] { return dropped.load(); }));
}

} // namespace
} // namespace tervane
