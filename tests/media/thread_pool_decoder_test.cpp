/*
 * Checks ThreadPoolDecoder from both sides: a scripted driver logs what the decoder asks of it,
 * and the test fixture, as the handler, logs what the decoder reports. Most tests run the decoding
 * on a manual reactor, so nothing happens until run() and the order is exact. Two tests use real
 * threads instead, to hold a worker inside the driver while the decoder is stopped or destroyed.
 * The last one measures the memory of the process after many decoders have gone.
 */
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/frames.h"
#include "tests/support/media/loop_decoder_factory.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/core/freed_memory.h"
#include "tvcore/core/thread_pool_executor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace tervane::test {
namespace {

/// Does with a sample what its payload says: "show", "hold" (until a flush) or "fail".
class ScriptedDriver final : public DecoderDriver {
public:
    void setTrackInfo(const TrackInfo& info) override
    {
        record("info" + std::to_string(info.value1));
        // A mark of 0 plays a description that the codec rejects. The call is recorded first, so
        // the failed attempt still shows in `calls`.
        if (info.value1 == 0)
            throw DecodeError("cannot open");
    }

    DecodedFrameRef decode(const SampleRef& sample) override
    {
        record(std::to_string(sample->time.count()));
        // Runs once, after the call is recorded and before its result is known, so a test can act
        // on the decoder in the middle of a decode.
        if (duringDecode)
            std::exchange(duringDecode, nullptr)();

        const std::string script = sample->payload().toString();
        if (script == "fail")
            throw DecodeError("bad sample");
        if (script == "show")
            return makePicture(sample->time);
        held_.push_back(sample->time);
        return nullptr;
    }

    // Gives back one held picture per call, oldest first, and null once none is left. After
    // holding 1 and 2, the first two calls return them and the third returns null.
    DecodedFrameRef flush() override
    {
        record("flush");
        if (held_.empty())
            return nullptr;
        const DecodedFrameRef frame = makePicture(held_.front());
        held_.pop_front();
        return frame;
    }

    void reset() override
    {
        record("reset");
        held_.clear();
    }

    // Calls in order, separated by spaces, such as "1 reset info2 3". It has no lock, so with real
    // threads read it only once the worker is done.
    std::string calls;
    std::function<void()> duringDecode;

private:
    void record(const std::string& call) { calls += (calls.empty() ? "" : " ") + call; }

    std::deque<Time> held_;
};

class ThreadPoolDecoderTest : public testing::Test, private DecodeHandler {
protected:
    ThreadPoolDecoderTest() { createDecoder(std::make_shared<LoopExecutor>(reactor_)); }

    // A test may call this again to change the executor. The driver is shared with the decoder it
    // replaces, so `calls` carries on, but the handler has to be set anew on each decoder.
    void createDecoder(std::shared_ptr<Executor> executor)
    {
        decoder_ = std::make_unique<ThreadPoolDecoder>(reactor_, std::move(executor), driver_, MediaType::Video,
                                                       CodecType::H264);
        decoder_->setDecodeHandler(this);
    }

    // Passes on whether the decoder had room for the sample.
    bool queue(std::uint64_t time, std::string_view script = "show")
    {
        return decoder_->queueSample(maker_->make(1, Time(time), script));
    }

    void describe(std::uint32_t mark) { decoder_->setTrackInfo({.value1 = mark, .setupBlocks = {}}); }

    /// What the handler has heard since the last call.
    std::string run()
    {
        reactor_->runPending();
        return std::exchange(heard_, {});
    }

    /// Returns with a worker of a real pool inside the driver, where it stays until `finishDecode_` is set.
    void blockWorkerInDriver()
    {
        createDecoder(std::make_shared<ThreadPoolExecutor>(2));
        // Set before anything is queued, because a worker may start as soon as the first sample
        // arrives. `inDriver_` falls back to false only as the decode ends, so finding it false
        // after a stop proves that the stop waited.
        driver_->duringDecode = [this] {
            inDriver_ = true;
            EXPECT_TRUE(waitUntil([&] { return finishDecode_.load(); }));
            inDriver_ = false;
        };
        queue(1);
        // Waits behind the blocked sample, so that a decode started too late would show up as "2"
        // in the driver's calls.
        queue(2);
        ASSERT_TRUE(waitUntil([&] { return inDriver_.load(); }));
    }

    const std::shared_ptr<ManualReactor> reactor_ = std::make_shared<ManualReactor>();
    const std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<SampleMaker> maker_ = std::make_unique<SampleMaker>();
    std::atomic<bool> inDriver_ = false;
    std::atomic<bool> finishDecode_ = false;
    // Declared after the sample maker and the two flags, so it is destroyed before them; a decode
    // may still use them until then.
    std::unique_ptr<Decoder> decoder_;
    // When false, a reported frame stays in the decoder, as with a renderer that has no use for it
    // yet.
    bool popFrames_ = true;

private:
    // Also called without a frame when a flush has drained, which is why the empty case asks
    // isFlushed().
    void onFrameDecoded() override
    {
        if (const DecodedFrameRef frame = decoder_->peekFrame()) {
            heard_ += "frame" + std::to_string(frame->time.count()) + ";";
            if (popFrames_)
                decoder_->popFrame();
        } else if (decoder_->isFlushed()) {
            heard_ += "flushed;";
        }
    }
    void unblockDecode() override { heard_ += "unblock;"; }
    void onDecodeError() override { heard_ += "error;"; }

    std::string heard_;
};

TEST_F(ThreadPoolDecoderTest, HoldsOneFrameAndTwoSamplesAndUnblocksWhenThereIsRoom)
{
    popFrames_ = false;
    queue(1);
    EXPECT_EQ(run(), "frame1;");
    EXPECT_TRUE(queue(2));
    EXPECT_TRUE(queue(3));
    // Accepted although both sample places are taken. It belongs to the next sample accepted, so
    // the driver sees "info7" after 3 and just before 4, even though 4 is refused at first.
    describe(7);
    EXPECT_FALSE(queue(4));
    EXPECT_EQ(run(), "");

    // Frees the place of frame 1, so sample 2 can be decoded. That leaves room in the queue, hence
    // the "unblock" and the success of queue(4) on the second try.
    decoder_->popFrame();
    EXPECT_EQ(run(), "unblock;frame2;");
    EXPECT_TRUE(queue(4));
    popFrames_ = true;
    decoder_->popFrame();
    run();
    EXPECT_EQ(driver_->calls, "1 2 3 info7 4");
}

TEST_F(ThreadPoolDecoderTest, ClearDuringADecodeDiscardsItsFrameAndResetsTheDriver)
{
    queue(1);
    describe(1);
    queue(2);
    describe(2);
    // The clear comes while sample 1 is in the driver: its frame and the waiting sample 2 are
    // dropped. The latest description outlives them and is given to the driver after the reset,
    // ahead of 3, while mark 1 is never applied.
    driver_->duringDecode = [&] {
        decoder_->clear();
        queue(3);
    };
    EXPECT_EQ(run(), "unblock;frame3;");
    EXPECT_EQ(driver_->calls, "1 reset info2 3");
}

TEST_F(ThreadPoolDecoderTest, ErrorFromBeforeAClearIsNotReported)
{
    queue(1, "fail");
    // Runs just the failing decode and leaves its error notification pending, so that the clear
    // comes between the two.
    reactor_->runOne();
    decoder_->clear();
    queue(2);
    EXPECT_EQ(run(), "unblock;frame2;");
}

// Held samples yield no frame of their own, so the decoder must go on to the flush without one. In
// the second half, the failure of 4 is reported but does not cost the held picture 3.
TEST_F(ThreadPoolDecoderTest, FlushBehindSamplesWithoutAFrameStillDrains)
{
    queue(1, "hold");
    queue(2, "hold");
    decoder_->flush();
    EXPECT_EQ(run(), "frame1;frame2;flushed;");

    queue(3, "hold");
    // Queuing a sample ends the flushed state at once, before the reactor has run.
    EXPECT_FALSE(decoder_->isFlushed());
    queue(4, "fail");
    decoder_->flush();
    EXPECT_EQ(run(), "error;frame3;flushed;");
}

TEST_F(ThreadPoolDecoderTest, NewSampleCancelsAFlush)
{
    queue(1, "hold");
    decoder_->flush();
    // Arrives before the flush is carried out, so the driver never gets a "flush" call and picture
    // 1 stays held.
    queue(2);
    EXPECT_EQ(run(), "frame2;");
    EXPECT_EQ(driver_->calls, "1 2");
}

TEST_F(ThreadPoolDecoderTest, FailedDescriptionCostsOnlyItsOwnSample)
{
    // Mark 0 makes setTrackInfo() throw, so sample 1 never reaches decode(). The description is
    // not tried again for sample 2, hence "info0 2".
    describe(0);
    queue(1);
    queue(2);
    // Sample 1 is dropped before decode(), so this hook first runs for sample 2. Moving the manual
    // clock by 7 ms there makes the measured decode time exactly 7 ms.
    driver_->duringDecode = [&] { reactor_->clock().advance(Duration::milliseconds(7)); };
    EXPECT_EQ(run(), "error;frame2;");
    EXPECT_EQ(driver_->calls, "info0 2");
    EXPECT_EQ(decoder_->getLastDecodeTime(), Duration::milliseconds(7));
}

// Time 1 comes out as 101. The transform throws for time 2, and the untransformed frame is
// delivered instead, without an error.
TEST_F(ThreadPoolDecoderTest, TransformReplacesFramesUnlessItFails)
{
    struct Delay final : FrameTransform {
        DecodedFrameRef transform(const DecodedFrameRef& frame) override
        {
            if (frame->time == Time(2))
                throw std::runtime_error("no");
            return makePicture(Time(frame->time.count() + 100));
        }
    };
    decoder_->setFrameTransform(std::make_shared<Delay>());
    queue(1);
    queue(2);
    EXPECT_EQ(run(), "frame101;frame2;");
}

TEST_F(ThreadPoolDecoderTest, NotificationsAlreadyPostedDoNotReachAClearedHandler)
{
    decoder_->clear();
    // Elsewhere in these tests a clear leads to an "unblock". Here the handler is removed before
    // the reactor runs, so nothing may reach it.
    decoder_->clearDecodeHandler();
    EXPECT_EQ(run(), "");
}

TEST_F(ThreadPoolDecoderTest, StopWaitsForTheRunningDecodeAndStartsNoOther)
{
    // Declared before the thread that reads it, so that the thread is joined before the capture
    // goes.
    const LogCapture log;
    blockWorkerInDriver();
    const std::jthread release([&] {
        // The log line shows that stop() has begun to wait, and only then is the worker let go.
        // This depends on the exact wording of the message. A failed wait is not fatal here, so
        // the worker is released in any case and the test cannot hang on it.
        EXPECT_TRUE(waitUntil([&] { return log.contains("stop: Waiting until decoder is idle..."); }));
        finishDecode_ = true;
    });
    decoder_->stop(true);
    EXPECT_FALSE(inDriver_);

    // After a stop, a new sample must not start a decode, so the driver's calls remain "1".
    queue(3);
    decoder_->stop(true);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(driver_->calls, "1");
}

TEST_F(ThreadPoolDecoderTest, DecoderAndPoolsMayBeDroppedDuringADecode)
{
    blockWorkerInDriver();
    decoder_->clear();
    // The worker still has sample 1 in its hands, so the sample has to cope with its maker going
    // first.
    maker_.reset();

    // The decoder is the last owner of the threads. It has to wait for the worker, not leave it to end its own pool.
    std::atomic<bool> dropping = false;
    const std::jthread release([&] {
        EXPECT_TRUE(waitUntil([&] { return dropping.load(); }));
        finishDecode_ = true;
    });
    dropping = true;
    decoder_.reset();

    EXPECT_FALSE(inDriver_);
    // Only the fixture's own reference is left, so neither the decoder nor a leftover task still
    // holds the driver.
    EXPECT_EQ(driver_.use_count(), 1);
    EXPECT_EQ(run(), "");
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Where the C library is glibc's; the sanitizers bring allocators of their own.

std::int64_t residentBytes()
{
    // The second field of statm is the resident size in pages, hence the page size as factor. If
    // the file can't be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

/// Keeps its pictures' memory until it goes, as a codec's picture pool does, with a block in between that outlives it.
class PoolDriver final : public DecoderDriver {
public:
    // Below glibc's default threshold for mapping a block on its own, so the blocks come from the
    // heap and freeing one does not by itself return it to the system. With 128 blocks, a driver
    // takes 4 MiB.
    static constexpr std::size_t kBlock = 32 * 1024;
    static constexpr int kBlocks = 128;

    explicit PoolDriver(std::vector<std::unique_ptr<char[]>>& survivors, std::mutex& mutex)
        : survivors_(survivors), mutex_(mutex)
    {}

    void setTrackInfo(const TrackInfo&) override {}
    DecodedFrameRef decode(const SampleRef& sample) override
    {
        for (int i = 0; i < kBlocks; ++i) {
            auto block = std::make_unique<char[]>(kBlock);
            // Writing to the block makes its pages resident; untouched memory would not count in
            // the measurement.
            std::fill_n(block.get(), kBlock, 'x');
            // Keeps every eighth block beyond the driver's life: 16 of 128 survive, spread between
            // the 112 that go with the pool. The survivors stop the heap from simply shrinking
            // from its end.
            if (i % 8 == 7) {
                // Drivers on several workers append to the same list, while `pool_` belongs to one
                // driver.
                const std::lock_guard lock(mutex_);
                survivors_.push_back(std::move(block));
            } else {
                pool_.push_back(std::move(block));
            }
        }
        return makePicture(sample->time);
    }
    DecodedFrameRef flush() override { return nullptr; }
    void reset() override {}

private:
    // Both are only referred to, so the list and the mutex must outlive the driver. The test
    // declares them before its decoders for that reason.
    std::vector<std::unique_ptr<char[]>>& survivors_;
    std::mutex& mutex_;
    std::vector<std::unique_ptr<char[]>> pool_;
};

TEST(ThreadPoolDecoderMemory, WhatDecodersThatWentFreedGoesBackToTheSystemAMomentLater)
{
    constexpr int kDecoders = 24;
    const auto reactor = std::make_shared<ManualReactor>();
    const auto executor = std::make_shared<ThreadPoolExecutor>(8);
    const auto freedMemory = std::make_shared<FreedMemoryReturn>(reactor, executor);
    std::vector<std::unique_ptr<char[]>> survivors;
    std::mutex mutex;
    SampleMaker maker;
    std::vector<std::unique_ptr<ThreadPoolDecoder>> decoders;
    for (int i = 0; i < kDecoders; ++i) {
        decoders.push_back(std::make_unique<ThreadPoolDecoder>(reactor, executor,
                                                               std::make_shared<PoolDriver>(survivors, mutex),
                                                               MediaType::Video, CodecType::H264, freedMemory));
        ASSERT_TRUE(decoders.back()->queueSample(maker.make(1, Time(1), "show")));
    }
    // Each driver has made its blocks once its frame is there, so the measurement below includes
    // all of them.
    ASSERT_TRUE(reactor->runUntil([&] {
        return std::ranges::all_of(decoders, [](const auto& decoder) { return decoder->peekFrame() != nullptr; });
    }));

    const std::int64_t held = residentBytes();
    // 24 decoders of 4 MiB each make 96 MiB, of which seven eighths, 84 MiB, are freed. The test
    // asks for more than half of that, 42 MiB, which leaves room for other changes in the process.
    const std::int64_t freed = std::int64_t{kDecoders} * PoolDriver::kBlocks * 7 / 8 * PoolDriver::kBlock;
    decoders.clear();
    // Moves the manual clock past the delay instead of sleeping. The check after it polls in real
    // time, as the memory need not be back when advance() returns.
    reactor->advance(FreedMemoryReturn::kDelay);
    EXPECT_TRUE(waitUntil([&] { return residentBytes() < held - freed / 2; }))
        << (held - residentBytes()) / 1000 << " kB of " << freed / 1000 << " kB given back";
}

#endif

} // namespace
} // namespace tervane::test
