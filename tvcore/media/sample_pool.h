#pragma once

#include "tvcore/media/sample.h"

#include <cstdint>
#include <memory>

namespace tervane {

/// Allocates the samples of all connections of one context. Any thread may take or return a sample, and samples may
/// outlive the pool: its memory stays until the last of them is back.
class SamplePool {
public:
    explicit SamplePool(std::shared_ptr<BufferChainAllocator> chainAllocator);
    ~SamplePool();
    SamplePool(const SamplePool&) = delete;
    SamplePool& operator=(const SamplePool&) = delete;

    /// A sample with room for `size` bytes of payload. Throws `std::bad_alloc` when there is no memory for it.
    SampleRef allocate(std::int32_t track, std::uint64_t size);

    /// A sample around bytes that have been received already.
    SampleRef wrap(std::int32_t track, BufferChain chain);

    /// How many samples have been handed out and not returned.
    std::uint64_t outstanding() const;

    /// Where the payloads come from.
    const std::shared_ptr<BufferChainAllocator>& chainAllocator() const { return chainAllocator_; }

private:
    class Storage;

    std::shared_ptr<BufferChainAllocator> chainAllocator_;
    /// Owned together with the outstanding samples; it frees itself.
    Storage* storage_;
};

} // namespace tervane
