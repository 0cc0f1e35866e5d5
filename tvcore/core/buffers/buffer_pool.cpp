/*
 * Serves chains of fixed-size buffers from one free list, which grows by blocks of many buffers
 * taken from the system. `allocate` grows the list if needed and unlinks a run from its front; a
 * released chain sends each segment back through its deleter, which is the storage itself. One
 * mutex guards the lists, counts, growth settings and counter, while the reference count is
 * atomic, so that the last reference can delete the storage without holding the lock. Blocks go
 * back to the system only when the storage is destroyed.
 */
#include "tvcore/core/buffers/buffer_pool.h"

#include "tvcore/core/buffers/bounded_writer.h"
#include "tvcore/core/log.h"
#include "tvcore/core/perf_counters.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tervane {
namespace {

const Logger logger = getLogger("bufferpool");

constexpr std::size_t kFirstGrowthStep = 32;
constexpr std::size_t kMaxGrowthBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// Bytes of type, length and fields together: 4 + 4 + 4 * 4 + 8 = 32, 4 + 4 + 8 + 4 = 20, and 4 + 4
// + 4 + 8 + 4 * 2 + 8 = 36. They must match the fields that `dump` and `dumpSegment` add.
constexpr std::size_t kPoolRecordSize = 32;
constexpr std::size_t kBlockRecordSize = 20;
constexpr std::size_t kBufferRecordHeadSize = 36;

std::uintptr_t addressOf(const BufferSegment* segment)
{
    return reinterpret_cast<std::uintptr_t>(segment);
}

/// The fixed part of one record of a dump. Fields keep the low bits of their values.
class DumpRecord {
public:
    // `totalLength` counts the type and the length field too, and for a buffer also the contents
    // written after the record.
    DumpRecord(std::string_view type, std::size_t totalLength)
    {
        writer_.write(type);
        add<std::uint32_t>(totalLength);
    }

    template <typename Field>
    DumpRecord& add(std::uint64_t value)
    {
        writer_.writeBigEndian<Field>(static_cast<Field>(value));
        return *this;
    }

    void writeTo(BufferDumpSink& sink) const { sink.write(ConstBuffer(writer_.written())); }

private:
    // Large enough for the longest record; the writer would drop a field beyond that without
    // notice.
    std::uint8_t bytes_[kBufferRecordHeadSize] = {};
    BoundedWriter writer_{bytes_};
};

} // namespace

/// The pool's memory and free list. Queued work and running decoders can hold chains beyond the pool's end, so the
/// pool and every segment that is out each count as a reference to it.
///
/// Nothing is logged under the lock, because the host's log callback may call back into the library.
class BufferPool::Storage final : public BufferDeleter {
public:
    // The stride rounds the partition size up so that the next header is aligned: with an
    // alignment of 8, 1500 becomes 1504. The growth step starts at 32 buffers, or at the initial
    // number if that is greater.
    Storage(std::size_t partitionSize, std::size_t initialPartitions, std::size_t maxPartitions)
        : partitionSize_(partitionSize),
          stride_(sizeof(BufferSegment) + (partitionSize + kAlignment - 1) / kAlignment * kAlignment),
          maxPartitions_(maxPartitions), growthStep_(std::max(initialPartitions, kFirstGrowthStep))
    {
        if (partitionSize == 0)
            throw std::invalid_argument("Partition size cannot be zero");
        if (partitionSize > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("Partition size too big");
        if (maxPartitions != 0 && initialPartitions > maxPartitions)
            throw std::invalid_argument("initialPartitions > maxPartitions");
        growthCap_ = kMaxGrowthBytes / partitionSize;
        // Needs no lock, as no other thread knows the storage yet. An initial number of 5 asks for
        // 32 buffers if the maximum allows it, and 0 takes no memory until the first allocation.
        logGrowth(grow(initialPartitions));
    }

    ~Storage() override
    {
        while (blocks_)
            std::free(std::exchange(blocks_, blocks_->older));
    }

    void dropReference() noexcept
    {
        // A previous value of 1 marks the last reference. The acquire-release order makes what
        // other threads did before dropping theirs visible to the deletion.
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    BufferChain allocate(std::size_t size)
    {
        CORVA_LOG(logger, Debug, "allocate(%u)", size);
        if (size == 0)
            return {};
        // Rounds up without an addition that could overflow: with partitions of 1500, 3000 bytes
        // take 2 buffers and 3001 take 3.
        const std::size_t count = (size - 1) / partitionSize_ + 1;

        std::unique_lock lock(mutex_);
        const std::size_t growth = count > freeCount_ ? grow(count - freeCount_) : 0;
        // All or nothing: if the list is still too short after growing, it stays as it is and the
        // caller gets the empty chain.
        BufferChain chain = count <= freeCount_ ? takeChain(count, size) : BufferChain();
        const std::size_t nowInUse = total_ - freeCount_;
        lock.unlock();

        logGrowth(growth);
        if (chain) {
            if (logger.isEnabled(log::Level::Spam)) {
                for (const BufferSegment& segment : chain)
                    CORVA_LOG(logger, Spam, "  Allocating block 0x%x", addressOf(&segment));
            }
            CORVA_LOG(logger, Debug, "allocate: New chain starts at 0x%x, count %u, total %u", addressOf(chain.head()),
                      count, nowInUse);
        }
        return chain;
    }

    void release(BufferSegment* segment) noexcept override
    {
        if (!segment)
            return;
        CORVA_LOG(logger, Spam, "  Releasing block 0x%x", addressOf(segment));
        {
            const std::lock_guard lock(mutex_);
            // A null deleter marks the buffer as free in a dump.
            segment->deleter_ = nullptr;
            segment->held_ = 0;
            segment->next_ = std::exchange(freeList_, segment);
            ++freeCount_;
            publishLevel();
        }
        // Stands outside the lock's scope, since it may delete the storage and the mutex with it.
        dropReference();
    }

    std::size_t partitionSize() const { return partitionSize_; }

    std::size_t setMaxGrowthBytes(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        // Counted in buffers: 1 MiB with partitions of 1500 gives 699. It acts from the next
        // doubling on and does not lower the present step.
        return growthCap_ = bytes / partitionSize_;
    }

    std::size_t totalBuffers() const
    {
        const std::lock_guard lock(mutex_);
        return total_;
    }

    std::size_t buffersInUse() const
    {
        const std::lock_guard lock(mutex_);
        return total_ - freeCount_;
    }

    void attachCounter(std::shared_ptr<perf::LevelCounterWithStats> counter)
    {
        const std::lock_guard lock(mutex_);
        counter_.attach(std::move(counter));
    }

    void dump(BufferDumpSink& sink) const
    {
        // The sink runs under this lock, so it must not allocate from this pool or release its
        // chains: one thread can't lock the mutex twice.
        const std::lock_guard lock(mutex_);
        DumpRecord("bdmp", kPoolRecordSize)
            .add<std::uint32_t>(sizeof(BufferSegment))
            .add<std::uint32_t>(partitionSize_)
            .add<std::uint32_t>(total_)
            .add<std::uint32_t>(freeCount_)
            .add<std::uint64_t>(addressOf(freeList_))
            .writeTo(sink);
        for (Block* block = blocks_; block; block = block->older) {
            DumpRecord("bblk", kBlockRecordSize)
                .add<std::uint64_t>(addressOf(segmentAt(block, 0)))
                .add<std::uint32_t>(block->count)
                .writeTo(sink);
            for (std::size_t i = 0; i < block->count; ++i)
                dumpSegment(*segmentAt(block, i), sink);
        }
    }

private:
    static constexpr std::size_t kAlignment = alignof(BufferSegment);

    /// The header of one allocation; its buffers follow.
    struct Block {
        Block* older;
        std::size_t count;
    };

    BufferSegment* segmentAt(Block* block, std::size_t index) const
    {
        return reinterpret_cast<BufferSegment*>(reinterpret_cast<std::uint8_t*>(block + 1) + index * stride_);
    }

    /// Tries to add at least `wanted` free buffers, and returns how many it asked the system for.
    std::size_t grow(std::size_t wanted)
    {
        // A maximum of 0 means no limit. A wish beyond the room gets nothing, since a part would
        // not serve the request.
        const std::size_t room = (maxPartitions_ != 0 ? maxPartitions_ : kMaxSize) - total_;
        if (wanted == 0 || wanted > room)
            return 0;
        // With a step of 32, wanting 3 adds 32 and wanting 50 adds 50; with room for just 20,
        // wanting 3 adds 20. The cap limits the step but not `wanted`.
        const std::size_t count = std::min(room, std::max(growthStep_, wanted));
        if (addBlock(count))
            growthStep_ = std::min(growthCap_, growthStep_ * 2);
        return count;
    }

    bool addBlock(std::size_t count)
    {
        if (count > (kMaxSize - sizeof(Block)) / stride_)
            return false;
        void* memory = std::calloc(1, sizeof(Block) + count * stride_);
        if (!memory)
            return false;

        blocks_ = new (memory) Block{blocks_, count};
        // Runs backwards, so that the free list hands out a new block's buffers in rising address
        // order.
        for (std::size_t i = count; i-- > 0;) {
            auto* segment = new (segmentAt(blocks_, i)) BufferSegment;
            segment->length_ = static_cast<std::uint32_t>(partitionSize_);
            segment->next_ = std::exchange(freeList_, segment);
        }
        total_ += count;
        freeCount_ += count;
        return true;
    }

    // The caller holds the lock and has checked that `size` is not 0 and that `count` buffers are
    // free. They are already linked in the free list, so only the last link is cut. With
    // partitions of 1500, 3001 bytes give lengths of 1500, 1500 and 1.
    BufferChain takeChain(std::size_t count, std::size_t size)
    {
        BufferSegment* head = freeList_;
        BufferSegment* tail = nullptr;
        for (std::size_t left = size; left > 0; left -= tail->length_) {
            tail = std::exchange(freeList_, freeList_->next_);
            tail->deleter_ = this;
            tail->offset_ = 0;
            tail->length_ = static_cast<std::uint32_t>(std::min(left, partitionSize_));
        }
        tail->next_ = nullptr;
        freeCount_ -= count;
        // One reference per segment, dropped in `release`. Relaxed order is enough, because the
        // pool's own reference keeps the storage alive meanwhile.
        references_.fetch_add(count, std::memory_order_relaxed);
        publishLevel();
        return BufferChain(head, tail, size);
    }

    // Called under the lock, so levels are published in the order in which they arise.
    void publishLevel() { counter_.set(static_cast<std::int32_t>(total_ - freeCount_)); }

    static void logGrowth(std::size_t count)
    {
        if (count > 0)
            CORVA_LOG(logger, Info, "Allocating %u more buffers", count);
    }

    static void dumpSegment(const BufferSegment& segment, BufferDumpSink& sink)
    {
        // A free buffer still has the length of its last use, or the full partition size if it was
        // never handed out.
        DumpRecord("bprt", kBufferRecordHeadSize + segment.length_)
            .add<std::uint32_t>(kBufferRecordHeadSize)
            .add<std::uint64_t>(addressOf(segment.next_))
            .add<std::uint16_t>(segment.held_)
            .add<std::uint16_t>(segment.deleter_ != nullptr)
            .add<std::uint16_t>(segment.offset_)
            .add<std::uint16_t>(segment.length_)
            .add<std::uint64_t>(0)
            .writeTo(sink);
        sink.write(segment.buffer());
    }

    const std::size_t partitionSize_;
    const std::size_t stride_;
    const std::size_t maxPartitions_;
    std::atomic<std::size_t> references_{1};

    mutable std::mutex mutex_;
    std::size_t growthStep_;
    std::size_t growthCap_ = 0;
    Block* blocks_ = nullptr;
    BufferSegment* freeList_ = nullptr;
    std::size_t total_ = 0;
    std::size_t freeCount_ = 0;
    perf::CounterHandle<perf::LevelCounterWithStats> counter_;
};

BufferPool::BufferPool(std::size_t partitionSize, std::size_t initialPartitions, std::size_t maxPartitions)
    : storage_(new Storage(partitionSize, initialPartitions, maxPartitions))
{}

BufferPool::~BufferPool()
{
    storage_->dropReference();
}

BufferChain BufferPool::allocate(std::size_t size)
{
    return storage_->allocate(size);
}

std::size_t BufferPool::partitionSize() const
{
    return storage_->partitionSize();
}

std::size_t BufferPool::setMaxGrowthBytes(std::size_t bytes)
{
    return storage_->setMaxGrowthBytes(bytes);
}

std::size_t BufferPool::totalBuffers() const
{
    return storage_->totalBuffers();
}

std::size_t BufferPool::buffersInUse() const
{
    return storage_->buffersInUse();
}

void BufferPool::dump(BufferDumpSink& sink) const
{
    storage_->dump(sink);
}

void attachCounter(BufferPool& pool, std::string_view path)
{
    pool.storage_->attachCounter(perf::getLevelCounter(perf::rootCounterNode(), path));
}

} // namespace tervane
