#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/buffers/buffer_vector.h"

#include <cstddef>
#include <string_view>

namespace tervane {

/// Receives the records of `BufferPool::dump`. It is called under the pool's lock and must not use the pool.
class BufferDumpSink {
public:
    virtual ~BufferDumpSink() = default;
    virtual void write(BufferVector<ConstBuffer> buffers) = 0;
};

/// Hands out chains of equal-sized buffers. It grows in blocks of doubling size and never shrinks. Any thread may
/// allocate and release, and chains may outlive the pool: its memory goes with the last of them.
class BufferPool final : public BufferChainAllocator {
public:
    /// A `maxPartitions` of 0 means no limit. Throws `std::invalid_argument`.
    explicit BufferPool(std::size_t partitionSize, std::size_t initialPartitions = 0, std::size_t maxPartitions = 0);
    ~BufferPool() override;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    BufferChain allocate(std::size_t size) override;
    std::size_t partitionSize() const override;

    /// Limits the size that blocks double to, and returns that limit in buffers.
    std::size_t setMaxGrowthBytes(std::size_t bytes);

    std::size_t totalBuffers() const;
    std::size_t buffersInUse() const;

    /// Writes the pool, its blocks and every buffer as big-endian records. The buffers in use are read too, so their
    /// owners must be at rest.
    void dump(BufferDumpSink& sink) const;

private:
    friend void attachCounter(BufferPool& pool, std::string_view path);
    class Storage;

    Storage* const storage_;
};

/// Publishes the number of buffers in use under a "|"-separated path of the performance counter tree.
void attachCounter(BufferPool& pool, std::string_view path);

} // namespace tervane
