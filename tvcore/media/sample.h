#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/delegate.h"
#include "tvcore/media/sample_header.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <utility>

namespace tervane {

/// One coded picture or block of audio. Samples come from a `SamplePool` and are held through `SampleRef`; the last
/// holder, which is often a decoding thread, hands the sample back through the release delegate.
class Sample : public SampleHeader {
public:
    using ReleaseDelegate = Delegate<void(Sample*)>;

    Sample(ReleaseDelegate release, std::int32_t trackNumber, BufferChain chain);
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    SampleHeader& header() { return *this; }
    const SampleHeader& header() const { return *this; }

    /// The coded bytes.
    const BufferChain& payload() const { return payload_; }
    BufferChain& payload() { return payload_; }

    /// Hands the payload to the caller and leaves the sample without one. The header stays.
    BufferChain takeBufferChain() { return std::move(payload_); }
    void setBufferChain(BufferChain chain) { payload_ = std::move(chain); }

    void addRef() noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }

    /// Drops one reference and returns how many are left. At 0 the release delegate has run and the sample must not be
    /// touched again; an empty delegate makes it throw `BadCallError`.
    std::int32_t releaseRef();

private:
    friend void intrusive_ptr_add_ref(Sample* sample) noexcept { sample->addRef(); }
    friend void intrusive_ptr_release(Sample* sample) noexcept;

    std::int32_t dropRef() noexcept { return refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    ReleaseDelegate release_;
    BufferChain payload_;
    // Not first, where it would lie in the header's trailing padding, which a copy of the header reads too.
    std::atomic<std::int32_t> refCount_{0};
};

void intrusive_ptr_release(Sample* sample) noexcept;

using SampleRef = boost::intrusive_ptr<Sample>;

} // namespace tervane
