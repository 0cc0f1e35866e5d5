#include "tvcore/media/thread_pool_decoder.h"

#include "tvcore/core/executor.h"
#include "tvcore/core/freed_memory.h"
#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/decoder_driver.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("threadpooldec");

constexpr std::size_t kMaxWaitingSamples = 2;

} // namespace

/// The state that a decoder shares with its passes. A pass is one trip to the pool, with at most one decode in it; no
/// more than one is scheduled or running at a time, which is what lets the driver go without a lock.
class ThreadPoolDecoderImpl : public std::enable_shared_from_this<ThreadPoolDecoderImpl> {
public:
    ThreadPoolDecoderImpl(std::shared_ptr<Reactor> reactor, Executor& executor, std::shared_ptr<DecoderDriver> driver)
        : reactor_(std::move(reactor)), timeProvider_(reactor_->timeProvider()), executor_(executor),
          driver_(std::move(driver))
    {}

private:
    friend class ThreadPoolDecoder;

    using Lock = std::unique_lock<std::mutex>;

    struct WorkItem {
        std::shared_ptr<const TrackInfo> trackInfo;
        /// Empty in a pass that drains the codec.
        SampleRef sample;

        Time time() const { return sample ? sample->time : Time(); }
    };

    /// What a pass takes along from under the lock.
    struct Pass {
        WorkItem item;
        bool resetDriver = false;
        bool unblockSender = false;
        std::uint64_t clearCount = 0;
        std::shared_ptr<FrameTransform> transform;
    };

    void processWorkQueue();
    std::optional<Pass> beginPass();
    DecodedFrameRef runDriver(const Pass& pass);
    DecodedFrameRef applyTransform(const Pass& pass, const DecodedFrameRef& frame);
    void endPass(const Pass& pass, DecodedFrameRef frame);
    bool checkStop();
    void schedulePass();
    void notify(void (DecodeHandler::*operation)(), std::optional<std::uint64_t> clearCount = {});

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<TimeProvider> timeProvider_;
    /// Used by the decoder, which owns the pool, and by passes, which the pool waits for. Even a weak pointer could
    /// make a worker the pool's last owner.
    Executor& executor_;
    const std::shared_ptr<DecoderDriver> driver_;

    // Event-loop thread only.
    DecodeHandler* decodeHandler_ = nullptr;
    std::shared_ptr<const TrackInfo> pendingTrackInfo_;

    // Written by passes and read by the owner.
    std::atomic<Duration> lastDecodeTime_{Duration()};
    std::atomic<bool> flushed_{false};

    // Guards the rest, and is never held while the driver or the transform runs.
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<WorkItem> workQueue_;
    DecodedFrameRef currentFrame_;
    std::shared_ptr<FrameTransform> frameTransform_;
    /// A pass is scheduled or running.
    bool busy_ = false;
    /// A sample has been refused at some time.
    bool senderBlocked_ = false;
    bool stopPending_ = false;
    /// There has been a clear since the last sample was taken, so whatever comes out of the driver is stale.
    bool removePending_ = false;
    bool resetPending_ = false;
    bool flushPending_ = false;
    /// Written only by the event loop, which may therefore read it without the mutex.
    std::uint64_t clearCount_ = 0;
};

void ThreadPoolDecoderImpl::processWorkQueue()
{
    const std::optional<Pass> pass = beginPass();
    if (!pass)
        return;
    if (pass->unblockSender) {
        CORVA_LOG(logger, Debug, "%d processWorkQueue: Unblocking sender", this);
        notify(&DecodeHandler::unblockDecode);
    }
    endPass(*pass, runDriver(*pass));
}

std::optional<ThreadPoolDecoderImpl::Pass> ThreadPoolDecoderImpl::beginPass()
{
    const Lock lock(mutex_);
    if (checkStop())
        return std::nullopt;

    if (currentFrame_ || (workQueue_.empty() && !flushPending_)) {
        CORVA_LOG(logger, Debug, "%d processWorkQueue: Nothing to do (%s, %s, %s, %s)", this, workQueue_.empty(),
                  flushPending_, currentFrame_ != nullptr, busy_);
        busy_ = false;
        return std::nullopt;
    }

    Pass pass;
    pass.resetDriver = std::exchange(resetPending_, false);
    pass.clearCount = clearCount_;
    pass.transform = frameTransform_;
    if (!workQueue_.empty()) {
        pass.item = std::move(workQueue_.front());
        workQueue_.pop_front();
        pass.unblockSender = senderBlocked_;
        if (std::exchange(removePending_, false))
            CORVA_LOG(logger, Debug, "%d processWorkQueue: clearing removePending", this);
    }
    return pass;
}

DecodedFrameRef ThreadPoolDecoderImpl::runDriver(const Pass& pass)
{
    const WorkItem& item = pass.item;
    try {
        if (pass.resetDriver) {
            CORVA_LOG(logger, Debug, "processWorkQueue: clearing decoder frames");
            driver_->reset();
        }
        if (item.trackInfo) {
            CORVA_LOG(logger, Debug, "%d processWorkQueue: Setting track info", this);
            driver_->setTrackInfo(*item.trackInfo);
        }

        const std::int64_t start = timeProvider_->monotonic();
        if (item.sample)
            CORVA_LOG(logger, Debug, "%d processWorkQueue: Decoding sample %s", this, item.time());
        DecodedFrameRef frame = item.sample ? driver_->decode(item.sample) : driver_->flush();
        if (frame && pass.transform)
            frame = applyTransform(pass, frame);
        lastDecodeTime_ = Duration::microseconds(timeProvider_->monotonic() - start);
        return frame;
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Warning, "%d processWorkQueue: Decode/transform failed for sample %s: %s", this, item.time(),
                  error.what());
        // After a clear the error is as stale as a frame would be, and would fail the seek that has begun since.
        notify(&DecodeHandler::onDecodeError, pass.clearCount);
        return nullptr;
    }
}

DecodedFrameRef ThreadPoolDecoderImpl::applyTransform(const Pass& pass, const DecodedFrameRef& frame)
{
    try {
        return pass.transform->transform(frame);
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Warning, "%d processWorkQueue: Transform failed for sample %s: %s", this, pass.item.time(),
                  error.what());
        return frame;
    }
}

void ThreadPoolDecoderImpl::endPass(const Pass& pass, DecodedFrameRef frame)
{
    Lock lock(mutex_);
    if (checkStop())
        return;

    bool hasNews = false;
    if (frame && removePending_) {
        CORVA_LOG(logger, Debug, "%d processWorkQueue: Decode in progress after clear, discarding frame %s", this,
                  frame->time);
    } else if (frame) {
        CORVA_LOG(logger, Debug, "%d processWorkQueue: Got frame %s", this, frame->time);
        currentFrame_ = std::move(frame);
        hasNews = true;
    } else if (flushPending_ && !pass.item.sample && workQueue_.empty()) {
        // Only a drain that comes up empty ends a flush. A sample without a frame says nothing about what the codec
        // still holds.
        CORVA_LOG(logger, Debug, "processWorkQueue: finished flushing");
        flushPending_ = false;
        flushed_ = true;
        hasNews = true;
    }

    const bool hasMoreWork = !workQueue_.empty() || flushPending_;
    busy_ = hasMoreWork;
    lock.unlock();

    if (hasMoreWork) {
        CORVA_LOG(logger, Debug, "%d processWorkQueue: Scheduling queue processing", this);
        schedulePass();
    }
    if (hasNews)
        notify(&DecodeHandler::onFrameDecoded);
}

/// Called with the mutex held.
bool ThreadPoolDecoderImpl::checkStop()
{
    if (!stopPending_)
        return false;
    CORVA_LOG(logger, Debug, "%d checkStop: Stopping decoder", this);
    busy_ = false;
    idle_.notify_all();
    return true;
}

void ThreadPoolDecoderImpl::schedulePass()
{
    executor_.post([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->processWorkQueue();
    });
}

/// With a `clearCount`, the notification is dropped when there has been another clear by the time it is due.
void ThreadPoolDecoderImpl::notify(void (DecodeHandler::*operation)(), std::optional<std::uint64_t> clearCount)
{
    // The guard alone is not enough: a pass can drop the last reference between the loop's test and the task.
    const auto weakSelf = weak_from_this();
    reactor_->post(weakSelf, [weakSelf, operation, clearCount] {
        const auto self = weakSelf.lock();
        if (self && self->decodeHandler_ && (!clearCount || clearCount == self->clearCount_))
            (self->decodeHandler_->*operation)();
    });
}

ThreadPoolDecoder::ThreadPoolDecoder(std::shared_ptr<Reactor> reactor, std::shared_ptr<Executor> executor,
                                     std::shared_ptr<DecoderDriver> driver, MediaType mediaType, CodecType codec,
                                     std::shared_ptr<FreedMemoryReturn> freedMemory)
    : reactor_(std::move(reactor)), executor_(std::move(executor)),
      impl_(std::make_shared<ThreadPoolDecoderImpl>(reactor_, *executor_, std::move(driver))), mediaType_(mediaType),
      codec_(codec), freedMemory_(std::move(freedMemory))
{}

ThreadPoolDecoder::~ThreadPoolDecoder()
{
    impl_->decodeHandler_ = nullptr;
    {
        // A pass that is running must not schedule another one on a pool that may be shutting down.
        const std::lock_guard lock(impl_->mutex_);
        impl_->stopPending_ = true;
    }
    // The codec and its pictures go with the last pass, which the return waits for.
    if (freedMemory_)
        freedMemory_->noteFreed();
}

void ThreadPoolDecoder::setDecodeHandler(DecodeHandler* handler)
{
    impl_->decodeHandler_ = handler;
}

void ThreadPoolDecoder::clearDecodeHandler()
{
    impl_->decodeHandler_ = nullptr;
}

void ThreadPoolDecoder::setTrackInfo(const TrackInfo& info)
{
    impl_->pendingTrackInfo_ = std::make_shared<const TrackInfo>(info);
}

bool ThreadPoolDecoder::queueSample(const SampleRef& sample)
{
    std::unique_lock lock(impl_->mutex_);
    impl_->flushPending_ = false;
    impl_->flushed_ = false;

    if (impl_->workQueue_.size() >= kMaxWaitingSamples) {
        CORVA_LOG(logger, Debug, "%d Queue full, rejecting sample %s", impl_.get(), sample->time);
        impl_->senderBlocked_ = true;
        return false;
    }

    CORVA_LOG(logger, Debug, "%d Queueing sample %s", impl_.get(), sample->time);
    impl_->workQueue_.push_back({std::move(impl_->pendingTrackInfo_), sample});
    const bool wasBusy = std::exchange(impl_->busy_, true);
    lock.unlock();

    if (!wasBusy) {
        CORVA_LOG(logger, Debug, "%d Scheduling queue processing", impl_.get());
        impl_->schedulePass();
    }
    return true;
}

void ThreadPoolDecoder::flush()
{
    std::unique_lock lock(impl_->mutex_);
    CORVA_LOG(logger, Debug, "%d Flushing", impl_.get());
    impl_->flushPending_ = true;
    const bool wasBusy = std::exchange(impl_->busy_, true);
    lock.unlock();

    if (!wasBusy)
        impl_->schedulePass();
}

DecodedFrameRef ThreadPoolDecoder::peekFrame() const
{
    const std::lock_guard lock(impl_->mutex_);
    return impl_->currentFrame_;
}

void ThreadPoolDecoder::popFrame()
{
    std::unique_lock lock(impl_->mutex_);
    impl_->currentFrame_.reset();
    const bool wasBusy = std::exchange(impl_->busy_, true);
    lock.unlock();

    if (!wasBusy) {
        CORVA_LOG(logger, Debug, "%d Frame read, scheduling queue processing", impl_.get());
        impl_->schedulePass();
    }
}

Duration ThreadPoolDecoder::getLastDecodeTime() const
{
    return impl_->lastDecodeTime_;
}

void ThreadPoolDecoder::clear()
{
    const std::lock_guard lock(impl_->mutex_);
    impl_->currentFrame_.reset();
    impl_->workQueue_.clear();
    CORVA_LOG(logger, Debug, "%d clear: Setting removePending", impl_.get());
    impl_->removePending_ = true;
    impl_->resetPending_ = true;
    ++impl_->clearCount_;
    impl_->notify(&DecodeHandler::unblockDecode);
}

bool ThreadPoolDecoder::isFlushed() const
{
    return impl_->flushed_;
}

void ThreadPoolDecoder::setFrameTransform(std::shared_ptr<FrameTransform> transform)
{
    const std::lock_guard lock(impl_->mutex_);
    impl_->frameTransform_ = std::move(transform);
}

void ThreadPoolDecoder::stop(bool wait)
{
    std::unique_lock lock(impl_->mutex_);
    impl_->stopPending_ = true;
    while (wait && impl_->busy_) {
        CORVA_LOG(logger, Debug, "stop: Waiting until decoder is idle...");
        impl_->idle_.wait(lock);
    }
    CORVA_LOG(logger, Debug, "stop: Decoder is idle, returning");
}

} // namespace tervane
