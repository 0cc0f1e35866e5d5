#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tervane {

/// A lock that its owner may take again. Unlike std::recursive_mutex it ignores an unlock by a thread that does not
/// own it, which the host can cause through the C interface.
class RecursiveMutex {
public:
    void lock()
    {
        if (!isHeldByThisThread()) {
            mutex_.lock();
            owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ++count_;
    }

    void unlock()
    {
        if (!isHeldByThisThread() || --count_ > 0)
            return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

    // Relaxed order is enough: a thread can only ever read its own id here if it stored that id itself.
    bool isHeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_;
    int count_ = 0;
};

} // namespace tervane
