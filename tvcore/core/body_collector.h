#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/data_pipe.h"
#include "tvcore/core/delegate.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tervane {

/// Collected bodies are small replies, so a peer that sends more than this is not worth the memory.
inline constexpr std::size_t kMaxCollectedBodySize = 1'048'576;

/// Gathers a whole body from a pipe into one string. Event-loop thread only.
class BodyCollector {
public:
    BodyCollector();
    BodyCollector(const BodyCollector&) = delete;
    BodyCollector& operator=(const BodyCollector&) = delete;

    /// Starts over with a new sink, an empty body and no handlers.
    void reset();

    /// The handler is called once, at the end of the body. It may reset or destroy the collector.
    void setCompletionHandler(Delegate<void()> onComplete) { onComplete_ = onComplete; }

    const std::shared_ptr<DataSinkImpl<BufferChainPtr>>& sink() const { return sink_; }

    const std::string& body() const { return body_; }
    void clearBody() { body_.clear(); }

    /// True when the body grew past kMaxCollectedBodySize. It is then empty, and the rest is read and dropped.
    bool overflowed() const { return overflowed_; }
    /// The handler is called once, at the moment of the overflow. It may reset or destroy the collector.
    void setOverflowHandler(Delegate<void()> onOverflow) { onOverflow_ = onOverflow; }

private:
    void onData();
    void append(const BufferChain& chain);

    std::shared_ptr<DataSinkImpl<BufferChainPtr>> sink_;
    Delegate<void()> onComplete_;
    Delegate<void()> onOverflow_;
    std::string body_;
    bool done_ = false;
    bool overflowed_ = false;
};

/// Gathers a whole body from a pipe into one buffer chain, without copying. The owner learns of the body's end
/// elsewhere. Event-loop thread only.
class ChainBodyCollector {
public:
    /// Each piece keeps whole pool buffers, so a body that comes a byte at a time would take a thousand times its size.
    static constexpr std::size_t kMaxSegments = 65536;

    ChainBodyCollector();
    ChainBodyCollector(const ChainBodyCollector&) = delete;
    ChainBodyCollector& operator=(const ChainBodyCollector&) = delete;

    const std::shared_ptr<DataSinkImpl<BufferChainPtr>>& sink() const { return sink_; }

    /// Null until the first piece has arrived.
    const BufferChainPtr& body() const { return body_; }

    /// True when the body grew past kMaxCollectedBodySize or kMaxSegments. It is then null, and the rest is read and
    /// dropped.
    bool overflowed() const { return overflowed_; }
    /// The handler is called once, at the moment of the overflow. It may destroy the collector.
    void setOverflowHandler(Delegate<void()> onOverflow) { onOverflow_ = onOverflow; }

private:
    void onData();

    std::shared_ptr<DataSinkImpl<BufferChainPtr>> sink_;
    Delegate<void()> onOverflow_;
    BufferChainPtr body_;
    std::size_t segments_ = 0;
    bool overflowed_ = false;
};

} // namespace tervane
