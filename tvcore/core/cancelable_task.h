#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tervane {

/// The side of an asynchronous operation through which its client cancels it.
class TaskProxy {
public:
    virtual ~TaskProxy() = default;

    virtual void cancel() = 0;
};

/// What a client keeps of an operation. It expires when the operation ends.
using TaskHandle = std::weak_ptr<TaskProxy>;

/// A member of an asynchronous operation that gives it a handle to hand out. Event-loop thread only.
class CancelableTask {
public:
    /// Cancelling only resets the task, which the operation sees through isStarted().
    CancelableTask();

    /// The function may reset or destroy the task.
    explicit CancelableTask(std::function<void()> onCancel);

    CancelableTask(const CancelableTask&) = delete;
    CancelableTask& operator=(const CancelableTask&) = delete;
    ~CancelableTask();

    /// Throws std::logic_error when the task is already started.
    TaskHandle start();

    bool isStarted() const { return proxy_ != nullptr; }

    /// Ends the task: the handles given out no longer cancel anything.
    void reset();

private:
    class CancelableTaskProxy;

    std::function<void()> onCancel_;
    std::shared_ptr<CancelableTaskProxy> proxy_;
};

/// Clears the handle and cancels its operation, if that is still pending.
void cancelTaskHandle(TaskHandle& handle);

/// Empties the list, frees its storage and cancels the operations in order.
void cancelTaskHandles(std::vector<TaskHandle>& handles);

} // namespace tervane
