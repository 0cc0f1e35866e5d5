#include "tvcore/core/asio_reactor.h"

#include "tvcore/core/log.h"
#include "tvcore/core/recursive_mutex.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace tervane {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

const Logger logger = getLogger("asioreactor");

constexpr std::chrono::milliseconds kDefaultTickPeriod(20);

// As good as never, and still far from overflowing the clock's nanoseconds.
constexpr Duration kMaxDelay = Duration::days(100 * 365);

constexpr std::size_t kMinSweepSize = 256;

std::chrono::microseconds clampDelay(Duration delay)
{
    return std::chrono::microseconds(std::clamp(delay, Duration(), kMaxDelay).totalMicroseconds());
}

struct Work {
    LivenessGuard guard;
    Reactor::Task task;
};

struct Ticker {
    LivenessGuard guard;
    Delegate<void()> tick;
};

} // namespace

/// Tasks wait in queues of our own, and Asio only gets handlers that own nothing. That is what lets a task be
/// destroyed under the loop's lock, and lets all of them be discarded while the context lives on.
///
/// The queue mutex is taken after the loop's lock, and no task runs or is destroyed under it.
class AsioReactor::Loop {
public:
    asio::io_context& context() { return context_; }
    RecursiveMutex& loopLock() { return loopLock_; }
    bool isStopped() const { return stopped_; }

    void run()
    {
        error_code error;
        while (!stopped_ && !error) {
            try {
                context_.run(error);
            } catch (const std::exception& exception) {
                report(exception);
            }
        }
        if (error)
            throw boost::system::system_error(error);
    }

    // Whether io_context::stop lets queued handlers run differs between the platforms, so the stop waits in line.
    void stop()
    {
        if (!stopRequested_.exchange(true))
            asio::post(context_, [this] { stopNow(); });
    }

    void discardPendingWork()
    {
        const std::lock_guard lock(loopLock_);
        stopNow();
        tickers_.clear();
        // The destructors that this sets off may queue more.
        while (discardQueues()) {
        }
    }

    void post(Work&& work)
    {
        const std::lock_guard lock(queueMutex_);
        enqueue(std::move(work));
    }

    void schedule(Duration delay, Work&& work)
    {
        const std::lock_guard lock(queueMutex_);
        if (scheduled_.size() >= sweepSize_)
            sweepScheduled();
        const auto entry = scheduled_.emplace(Clock::now() + clampDelay(delay), std::move(work));
        if (entry == scheduled_.begin())
            armScheduleTimer();
    }

    void addTicker(Ticker ticker)
    {
        const std::lock_guard lock(loopLock_);
        tickers_.push_back(std::move(ticker));
        if (!tickActive_)
            armTickTimer();
    }

    void setTickPeriod(std::chrono::milliseconds period)
    {
        const std::lock_guard lock(loopLock_);
        tickPeriod_ = period;
    }

    void setExceptionHandler(ExceptionHandler handler)
    {
        const std::lock_guard lock(loopLock_);
        exceptionHandler_.swap(handler);
    }

private:
    void stopNow()
    {
        stopped_ = true;
        context_.stop();
    }

    bool discardQueues()
    {
        decltype(posted_) posted;
        decltype(scheduled_) scheduled;
        const std::lock_guard lock(queueMutex_); // released before the two above are destroyed
        const bool anyPosted = nextPosted_ != posted_.size();
        posted.swap(posted_);
        nextPosted_ = 0;
        scheduled.swap(scheduled_);
        return anyPosted || !scheduled.empty();
    }

    // One handler for each task keeps the tasks in order with the sockets' completions and with the stop.
    void enqueue(Work&& work)
    {
        if (!stopped_)
            asio::post(context_, [this] { runNextPosted(); });
        posted_.push_back(std::move(work));
    }

    Work takeNextPosted()
    {
        const std::lock_guard lock(queueMutex_);
        if (stopped_ || nextPosted_ == posted_.size())
            return {};
        Work work = std::move(posted_[nextPosted_++]);
        // The queue keeps its memory for the next tasks, and drops the entries taken once they are half of it.
        if (2 * nextPosted_ >= posted_.size()) {
            posted_.erase(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(nextPosted_));
            nextPosted_ = 0;
        }
        return work;
    }

    void runNextPosted()
    {
        const std::lock_guard lock(loopLock_);
        const Work work = takeNextPosted();
        if (!work.guard.expired())
            work.task();
    }

    void armScheduleTimer()
    {
        if (stopped_ || scheduled_.empty())
            return;
        scheduleTimer_.expires_at(scheduled_.begin()->first);
        scheduleTimer_.async_wait([this](const error_code& error) {
            if (!error)
                enqueueDueWork();
        });
    }

    void enqueueDueWork()
    {
        const std::lock_guard lock(queueMutex_);
        const auto now = Clock::now();
        while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
            enqueue(std::move(scheduled_.begin()->second));
            scheduled_.erase(scheduled_.begin());
        }
        armScheduleTimer();
    }

    // A time-out of minutes that is restarted for every read leaves a cancelled entry behind each time. They are
    // sent on early, to be skipped and destroyed, whenever the map has doubled.
    void sweepScheduled()
    {
        for (auto entry = scheduled_.begin(); entry != scheduled_.end();) {
            if (entry->second.guard.expired()) {
                enqueue(std::move(entry->second));
                entry = scheduled_.erase(entry);
            } else {
                ++entry;
            }
        }
        sweepSize_ = std::max(kMinSweepSize, 2 * scheduled_.size());
    }

    void armTickTimer()
    {
        if (stopped_ || tickers_.empty())
            return;
        tickTimer_.expires_after(tickPeriod_);
        tickTimer_.async_wait([this](const error_code& error) { onTick(error); });
        tickActive_ = true;
    }

    void onTick(const error_code& error)
    {
        const std::lock_guard lock(loopLock_);
        if (error) {
            CORVA_LOG(logger, Error, "Tick timer has error %s, not resuming", error);
            tickActive_ = false;
            return;
        }
        try {
            callTickers();
        } catch (...) {
            endTick();
            throw;
        }
        endTick();
    }

    void callTickers()
    {
        // A ticker may add another, or end the owner of a later one.
        for (const Ticker& ticker : std::vector(tickers_)) {
            if (stopped_ || ticker.guard.expired())
                continue;
            try {
                ticker.tick();
            } catch (const std::exception& exception) {
                report(exception);
            }
        }
    }

    void endTick()
    {
        std::erase_if(tickers_, [](const Ticker& ticker) { return ticker.guard.expired(); });
        tickActive_ = false;
        armTickTimer();
    }

    void report(const std::exception& exception)
    {
        CORVA_LOG(logger, Error, "Unhandled exception thrown by scheduled task: %s", exception.what());
        const std::lock_guard lock(loopLock_);
        // The handler may replace itself.
        if (const ExceptionHandler handler = exceptionHandler_)
            handler(exception);
    }

    std::atomic<bool> stopRequested_ = false;
    std::atomic<bool> stopped_ = false;

    // Guards the following and the tick timer.
    RecursiveMutex loopLock_;
    std::vector<Ticker> tickers_;
    std::chrono::milliseconds tickPeriod_ = kDefaultTickPeriod;
    bool tickActive_ = false;
    ExceptionHandler exceptionHandler_;

    // Guards the following and the schedule timer.
    std::mutex queueMutex_;
    // Oldest first, from the entry at nextPosted_ on. Those before it were taken and are empty.
    std::vector<Work> posted_;
    std::size_t nextPosted_ = 0;
    std::multimap<Clock::time_point, Work> scheduled_;
    std::size_t sweepSize_ = kMinSweepSize;

    // Last, because the socket handlers that die with the context may still lock and post. It has the default
    // concurrency hint: with a hint of 1, a handler's post can be overtaken by a later one from another thread.
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning_{context_.get_executor()};
    asio::steady_timer scheduleTimer_{context_};
    asio::steady_timer tickTimer_{context_};
};

AsioReactor::AsioReactor() : AsioReactor(std::make_shared<SystemTimeProvider>()) {}

AsioReactor::AsioReactor(std::shared_ptr<TimeProvider> timeProvider)
    : timeProvider_(std::move(timeProvider)), loop_(std::make_unique<Loop>())
{}

AsioReactor::~AsioReactor()
{
    // What the handler and the tasks own may need the context for its own end.
    loop_->setExceptionHandler(nullptr);
    loop_->discardPendingWork();
}

void AsioReactor::run()
{
    loop_->run();
}

void AsioReactor::stop()
{
    loop_->stop();
}

bool AsioReactor::isStopped() const
{
    return loop_->isStopped();
}

void AsioReactor::discardPendingWork()
{
    loop_->discardPendingWork();
}

void AsioReactor::setTickInterval(Duration period)
{
    loop_->setTickPeriod(std::chrono::duration_cast<std::chrono::milliseconds>(clampDelay(period)));
}

asio::io_context& AsioReactor::ioContext()
{
    return loop_->context();
}

void AsioReactor::post(LivenessGuard guard, Task task)
{
    loop_->post({std::move(guard), std::move(task)});
}

void AsioReactor::schedule(LivenessGuard guard, Duration delay, Task task)
{
    loop_->schedule(delay, {std::move(guard), std::move(task)});
}

void AsioReactor::addTicker(LivenessGuard guard, Delegate<void()> ticker)
{
    loop_->addTicker({std::move(guard), ticker});
}

void AsioReactor::setExceptionHandler(ExceptionHandler handler)
{
    loop_->setExceptionHandler(std::move(handler));
}

std::shared_ptr<TimeProvider> AsioReactor::timeProvider() const
{
    return timeProvider_;
}

void AsioReactor::lock()
{
    loop_->loopLock().lock();
}

void AsioReactor::unlock()
{
    loop_->loopLock().unlock();
}

std::shared_ptr<AsioReactor> makeAsioReactor()
{
    return std::make_shared<AsioReactor>();
}

} // namespace tervane
