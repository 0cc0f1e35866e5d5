#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tervane {

/// Runs blocking work on a thread of its own, one item after another, and reports each back on the event loop.
///
/// Items are destroyed under the loop's lock, never on the worker, because they may own objects of the loop.
template <class Item>
class WorkRunner {
public:
    using Work = std::function<void(Item& item)>;
    /// ok is false if the work threw.
    using Completion = std::function<void(const Item& item, bool ok)>;

    WorkRunner(std::shared_ptr<Reactor> reactor, Work work) : reactor_(std::move(reactor)), work_(std::move(work)) {}
    ~WorkRunner() { stop(); }

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }

    /// Any thread. Neither the work nor the completion runs once the owner's guard has expired.
    void post(LivenessGuard owner, Item item, Completion completion)
    {
        {
            const std::lock_guard lock(mutex_);
            if (spare_.empty())
                spare_.emplace_back();
            spare_.front() = {std::move(item), std::move(completion), std::move(owner)};
            pending_.splice(pending_.end(), spare_, spare_.begin());
        }
        wake_.notify_one();
    }

    /// Waits for the item that is running and drops all others without calling anything.
    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();

        const std::lock_guard loopLock(*reactor_);
        const LivenessToken ended = std::move(token_);
        pending_.clear();
        taken_.clear();
    }

private:
    struct WorkNode {
        Item item;
        Completion completion;
        LivenessGuard owner;
        bool failed = false;
    };
    using Nodes = std::list<WorkNode>;

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            const auto node = pending_.begin();
            taken_.splice(taken_.end(), pending_, node);

            lock.unlock();
            if (!node->owner.expired())
                node->failed = !attempt("Work item threw exception: %s", [&] { work_(node->item); });
            attempt("Failed to post work result: %s",
                    [&] { reactor_->post(token_, [this, node] { complete(node); }); });
            lock.lock();
        }
    }

    void complete(typename Nodes::iterator position)
    {
        // The node is given back first, because the completion may destroy the runner.
        const WorkNode node = std::exchange(*position, {});
        {
            const std::lock_guard lock(mutex_);
            spare_.splice(spare_.begin(), taken_, position);
        }
        if (!node.owner.expired())
            attempt("Work callback threw exception: %s", [&] { node.completion(node.item, !node.failed); });
    }

    template <typename Action>
    static bool attempt(const char* failureFormat, Action action)
    {
        static const Logger logger = getLogger("workrunner");
        try {
            action();
            return true;
        } catch (const std::exception& exception) {
            CORVA_LOG(logger, Warning, failureFormat, exception.what());
            return false;
        }
    }

    const std::shared_ptr<Reactor> reactor_;
    const Work work_;
    LivenessToken token_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    Nodes pending_;
    /// Running, or waiting for the loop to complete them.
    Nodes taken_;
    Nodes spare_;
    bool stopping_ = false;
};

} // namespace tervane
