/*
 * Gathers the pieces that arrive in a sink into one body, up to a limit. After an overflow both
 * collectors go on taking pieces and drop them, so the sink is still emptied. overflowed_ stays
 * set, because the emptied body would otherwise pass the size test again.
 */
#include "tvcore/core/body_collector.h"

#include <utility>

namespace tervane {

namespace {

using BodySink = DataSinkImpl<BufferChainPtr>;

} // namespace

BodyCollector::BodyCollector()
{
    reset();
}

void BodyCollector::reset()
{
    sink_ = std::make_shared<BodySink>(makeDelegate<&BodyCollector::onData>(this));
    onComplete_ = {};
    onOverflow_ = {};
    body_.clear();
    done_ = false;
    overflowed_ = false;
}

void BodyCollector::onData()
{
    if (done_)
        return;
    if (sink_->hasElement())
        append(*sink_->take());
    // The end of a body is told by a call of its own, so it is not missed here.
    if (overflowed_ && onOverflow_)
        return std::exchange(onOverflow_, {})();
    if (sink_->hasEnded()) {
        // Set before the handler runs, as that may reset the collector for a new body.
        done_ = true;
        if (onComplete_)
            onComplete_();
    }
}

void BodyCollector::append(const BufferChain& chain)
{
    // A body of exactly 1,048,576 bytes still fits; one byte more overflows it.
    overflowed_ = overflowed_ || body_.size() + chain.size() > kMaxCollectedBodySize;
    // The swap gives the memory back, which clear() need not do.
    if (overflowed_)
        std::string().swap(body_);
    else
        appendBufferChain(chain, body_);
}

ChainBodyCollector::ChainBodyCollector()
    : sink_(std::make_shared<BodySink>(makeDelegate<&ChainBodyCollector::onData>(this)))
{}

void ChainBodyCollector::onData()
{
    if (!sink_->hasElement())
        return;

    BufferChainPtr piece = sink_->take();
    if (overflowed_)
        return;

    segments_ += piece->segmentCount();
    // With one segment each, the 65,537th piece overflows, however small the body is.
    overflowed_ = (body_ ? body_->size() : 0) + piece->size() > kMaxCollectedBodySize || segments_ > kMaxSegments;
    if (overflowed_) {
        body_.reset();
        if (onOverflow_)
            onOverflow_();
    } else if (body_) {
        body_->append(piece.release());
    } else {
        body_ = std::move(piece);
    }
}

} // namespace tervane
