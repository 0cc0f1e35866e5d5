/*
 * Builds samples in place in chunks of one locked pool. Each sample carries a delegate to the
 * storage, which destroys the sample and takes back its chunk when the last reference goes. The
 * storage deletes itself once the pool has abandoned it and no chunk is outstanding, whichever
 * comes last.
 */
#include "tvcore/media/sample_pool.h"

#include <boost/pool/pool.hpp>

#include <mutex>
#include <new>

namespace tervane {

class SamplePool::Storage {
public:
    void* allocateChunk()
    {
        const std::lock_guard lock(mutex_);
        void* chunk = chunks_.malloc();
        if (!chunk)
            throw std::bad_alloc();
        ++outstanding_;
        return chunk;
    }

    void release(Sample* sample)
    {
        // Outside the lock, since this returns the payload to a pool with a lock of its own.
        sample->~Sample();

        std::unique_lock lock(mutex_);
        chunks_.free(sample);
        --outstanding_;
        deleteIfUnused(lock);
    }

    void abandon()
    {
        std::unique_lock lock(mutex_);
        abandoned_ = true;
        deleteIfUnused(lock);
    }

    std::uint64_t outstanding() const
    {
        const std::lock_guard lock(mutex_);
        return outstanding_;
    }

private:
    static constexpr std::size_t kFirstBlockChunks = 32;

    // Needs the lock held. With two samples out when the pool goes, the first release leaves 1 and
    // returns, and the second reaches 0 and deletes.
    void deleteIfUnused(std::unique_lock<std::mutex>& lock)
    {
        if (!abandoned_ || outstanding_ != 0)
            return;
        // The mutex is a member, so it must be unlocked before it is destroyed, and the caller's
        // lock must not unlock it afterwards.
        lock.unlock();
        delete this;
    }

    mutable std::mutex mutex_;
    boost::pool<> chunks_{sizeof(Sample), kFirstBlockChunks};
    std::uint64_t outstanding_ = 0;
    bool abandoned_ = false;
};

SamplePool::SamplePool(std::shared_ptr<BufferChainAllocator> chainAllocator)
    : chainAllocator_(std::move(chainAllocator)), storage_(new Storage)
{}

SamplePool::~SamplePool()
{
    storage_->abandon();
}

SampleRef SamplePool::allocate(std::int32_t track, std::uint64_t size)
{
    BufferChain chain = chainAllocator_->allocate(size);
    if (!chain && size != 0)
        throw std::bad_alloc();
    return wrap(track, std::move(chain));
}

SampleRef SamplePool::wrap(std::int32_t track, BufferChain chain)
{
    void* chunk = storage_->allocateChunk();
    // The sample starts with 0 references; the returned `SampleRef` makes it 1.
    return new (chunk) Sample(makeDelegate<&Storage::release>(storage_), track, std::move(chain));
}

std::uint64_t SamplePool::outstanding() const
{
    return storage_->outstanding();
}

} // namespace tervane
