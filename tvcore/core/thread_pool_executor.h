#pragma once

#include "tvcore/core/executor.h"

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tervane {

/// A fixed set of worker threads on one queue. An exception that escapes a work item is logged, and the worker
/// goes on.
class ThreadPoolExecutor final : public Executor {
public:
    /// A count of 0 means one worker per hardware thread.
    explicit ThreadPoolExecutor(unsigned threadCount);

    /// Waits for the items that are running and drops those that are queued.
    ~ThreadPoolExecutor() override;

    void post(std::function<void()> work) override;

    std::size_t threadCount() const { return workers_.size(); }

private:
    class Queue;

    static void workerLoop(const std::shared_ptr<Queue>& queue);
    void stopWorkers();

    const std::shared_ptr<Queue> queue_;
    std::vector<std::thread> workers_;
};

} // namespace tervane
