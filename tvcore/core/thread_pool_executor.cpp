#include "tvcore/core/thread_pool_executor.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tervane {

namespace {

const Logger logger = getLogger("threadpool");

using WorkItem = std::function<void()>;

} // namespace

/// Shared with the workers, so that one of them can outlive the pool.
class ThreadPoolExecutor::Queue {
public:
    void push(WorkItem&& work)
    {
        const std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
        changed_.notify_one();
    }

    /// Waits for an item. Gives none once the queue is closed, even if some are left.
    std::optional<WorkItem> pop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (closed_)
            return std::nullopt;
        WorkItem work = std::move(items_.front());
        items_.pop_front();
        return work;
    }

    void close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WorkItem> items_;
    bool closed_ = false;
};

ThreadPoolExecutor::ThreadPoolExecutor(unsigned threadCount) : queue_(std::make_shared<Queue>())
{
    if (threadCount == 0)
        threadCount = std::max(1u, std::thread::hardware_concurrency());
    try {
        while (workers_.size() < threadCount)
            workers_.emplace_back(&ThreadPoolExecutor::workerLoop, queue_);
    } catch (...) {
        stopWorkers();
        throw;
    }
}

ThreadPoolExecutor::~ThreadPoolExecutor()
{
    stopWorkers();
}

void ThreadPoolExecutor::post(std::function<void()> work)
{
    queue_->push(std::move(work));
}

void ThreadPoolExecutor::workerLoop(const std::shared_ptr<Queue>& queue)
{
    while (const auto work = queue->pop()) {
        try {
            (*work)();
        } catch (...) {
            CORVA_LOG(logger, Error, "Unhandled exception thrown by work item: %s", currentExceptionText());
        }
    }
}

void ThreadPoolExecutor::stopWorkers()
{
    queue_->close();
    for (std::thread& worker : workers_) {
        // A work item may have held the last reference to the pool, and a thread cannot wait for itself.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

} // namespace tervane
