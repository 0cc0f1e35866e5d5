/*
 * Checks that a handle cancels just the start it came from, and that cancelling stays sound when
 * the task or the list of handles goes away before or during the call.
 */
#include "tvcore/core/cancelable_task.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

TEST(CancelableTaskTest, CancellingResetsAPlainTaskWhichCanThenStartAgain)
{
    CancelableTask task;
    TaskHandle handle = task.start();
    TaskHandle copy = handle;
    EXPECT_THROW(task.start(), std::logic_error);

    cancelTaskHandle(handle);
    EXPECT_FALSE(task.isStarted());

    task.start();
    // This copy belongs to the first start, which is over, so the second one goes on.
    cancelTaskHandle(copy);
    EXPECT_TRUE(task.isStarted());
}

TEST(CancelableTaskTest, LockedHandleDoesNotReachATaskThatHasEnded)
{
    auto task = std::make_unique<CancelableTask>([] { FAIL(); });
    // Locking keeps the proxy alive after the task has gone, but cancelling it must not call the
    // function.
    const auto proxy = task->start().lock();
    task.reset();
    proxy->cancel();
}

TEST(CancelableTaskTest, CancelFunctionMayDestroyItsTaskAndTheListOfHandles)
{
    std::string cancelled;
    auto handles = std::make_unique<std::vector<TaskHandle>>();
    std::unique_ptr<CancelableTask> first = std::make_unique<CancelableTask>([&] {
        // The function uses its captures after destroying its own task and the list being walked,
        // so neither may be needed for the rest of the call. The empty handle is passed over.
        first.reset();
        handles.reset();
        cancelled += '1';
    });
    CancelableTask second([&] { cancelled += '2'; });
    *handles = {first->start(), TaskHandle(), second.start()};

    cancelTaskHandles(*handles);
    EXPECT_EQ(cancelled, "12");
}

} // namespace
} // namespace tervane
