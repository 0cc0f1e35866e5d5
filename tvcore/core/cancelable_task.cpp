#include "tvcore/core/cancelable_task.h"

#include <stdexcept>
#include <utility>

namespace tervane {

/// It has its own copy of the cancel function, because that function may destroy the task.
class CancelableTask::CancelableTaskProxy final : public TaskProxy {
public:
    explicit CancelableTaskProxy(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}

    void cancel() override
    {
        if (!withdrawn_ && onCancel_)
            onCancel_();
    }

    /// A client that has locked its handle keeps the proxy alive beyond the task, which must not be reached then.
    void withdraw() { withdrawn_ = true; }

private:
    const std::function<void()> onCancel_;
    bool withdrawn_ = false;
};

CancelableTask::CancelableTask() : onCancel_([this] { reset(); }) {}

CancelableTask::CancelableTask(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}

CancelableTask::~CancelableTask()
{
    reset();
}

TaskHandle CancelableTask::start()
{
    if (proxy_)
        throw std::logic_error("CancelableTask already started");
    proxy_ = std::make_shared<CancelableTaskProxy>(onCancel_);
    return proxy_;
}

void CancelableTask::reset()
{
    if (const auto proxy = std::exchange(proxy_, nullptr))
        proxy->withdraw();
}

// Both functions are done with their argument before they cancel anything, as a cancel function may destroy the
// argument's owner or store a new handle there.

void cancelTaskHandle(TaskHandle& handle)
{
    if (const auto proxy = std::exchange(handle, {}).lock())
        proxy->cancel();
}

void cancelTaskHandles(std::vector<TaskHandle>& handles)
{
    for (TaskHandle& handle : std::exchange(handles, {}))
        cancelTaskHandle(handle);
}

} // namespace tervane
