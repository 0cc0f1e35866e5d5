/*
 * Cuts, joins and copies byte chains by changing segment links, offsets and lengths; bytes are
 * copied just where a caller wants them in other memory or a split falls inside a segment. Cuts
 * walk from the head, and both front cuts end in `cutFront`. Each operation must leave `head_`,
 * `tail_` and `size_` in agreement, since `append` relies on the tail and the cursors on the size.
 * Segments that are cut off travel in a returned chain, whose destruction hands them to their
 * deleters.
 */
#include "tvcore/core/buffers/buffer_chain.h"

#include "tvcore/core/buffers/buffer_chain_reader.h"

#include <new>
#include <stdexcept>

namespace tervane {
namespace {

constexpr const char* kTrimTooBig = "Trim count too big";

} // namespace

std::size_t BufferChain::segmentCount() const
{
    std::size_t count = 0;
    for (const BufferSegment* segment = head_; segment; segment = segment->next_)
        ++count;
    return count;
}

BufferChain BufferChain::truncate(std::size_t n)
{
    if (n > size_)
        throw std::invalid_argument("Can't increase BufferChain size");
    if (n == size_)
        return {};

    // `n` is below the size, so a segment exists and the walk ends before the links run out. With
    // segments of 10, 10 and 10 bytes and `n` = 14, it stops at the second, with 20 bytes counted.
    BufferSegment* last = head_;
    std::size_t bytesThroughLast = last->length_;
    while (bytesThroughLast < n) {
        last = last->next_;
        bytesThroughLast += last->length_;
    }

    // Built before `last->next_` and `tail_` are overwritten. In the example it gets the third
    // segment and 30 - 20 = 10 bytes, and the second segment shrinks by 6 to 4.
    BufferChain rest(last->next_, last->next_ ? tail_ : nullptr, size_ - bytesThroughLast);
    last->length_ -= static_cast<std::uint32_t>(bytesThroughLast - n);
    last->next_ = nullptr;
    tail_ = last;
    size_ = n;
    return rest;
}

BufferChain BufferChain::trimFront(std::size_t n)
{
    if (n > size_)
        throw std::invalid_argument(kTrimTooBig);

    BufferSegment* last = nullptr;
    std::size_t wholeBytes = 0;
    // A segment that is used up exactly goes as a whole. With two segments of 10 bytes, `n` = 14
    // removes the first and leaves 4 extra bytes to skip.
    for (BufferSegment* segment = head_; segment && wholeBytes + segment->length_ <= n; segment = segment->next_) {
        wholeBytes += segment->length_;
        last = segment;
    }
    return cutFront(last, wholeBytes, n - wholeBytes);
}

BufferChain BufferChain::trimTo(Position position)
{
    // A null segment is a cursor's end position, so everything is cut off.
    if (!position.segment)
        return cutFront(tail_, size_, 0);

    BufferSegment* last = nullptr;
    std::size_t wholeBytes = 0;
    for (BufferSegment& segment : *this) {
        if (&segment == position.segment) {
            const auto extraBytes = static_cast<std::size_t>(position.pointer - segment.data());
            if (extraBytes > segment.length_)
                break;
            return cutFront(last, wholeBytes, extraBytes);
        }
        wholeBytes += segment.length_;
        last = &segment;
    }
    throw std::invalid_argument(kTrimTooBig);
}

/// Unlinks the segments up to `last` (none when it is null), which hold `wholeBytes`, and skips `extraBytes` of the
/// segment that then comes first.
BufferChain BufferChain::cutFront(BufferSegment* last, std::size_t wholeBytes, std::size_t extraBytes)
{
    BufferChain front(last ? head_ : nullptr, last, wholeBytes);
    if (last)
        head_ = std::exchange(last->next_, nullptr);
    if (head_) {
        head_->offset_ += static_cast<std::uint32_t>(extraBytes);
        head_->length_ -= static_cast<std::uint32_t>(extraBytes);
    } else {
        tail_ = nullptr;
    }
    size_ -= wholeBytes + extraBytes;
    return front;
}

void BufferChain::append(BufferChain& other) noexcept
{
    // Joining a chain to itself would link its tail back to its head.
    if (other.empty() || &other == this)
        return;
    (tail_ ? tail_->next_ : head_) = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    size_ += std::exchange(other.size_, 0);
}

void BufferChain::markHeld() noexcept
{
    if (head_)
        head_->held_ = 1;
}

void BufferChain::clearHeld() noexcept
{
    if (head_)
        head_->held_ = 0;
}

void BufferChain::release() noexcept
{
    BufferSegment* segment = std::exchange(head_, nullptr);
    tail_ = nullptr;
    size_ = 0;
    while (segment) {
        // Read first, because the deleter may relink or free the segment.
        BufferSegment* next = segment->next_;
        segment->deleter_->release(segment);
        segment = next;
    }
}

void BufferChain::describe(std::vector<ConstBuffer>& buffers) const
{
    buffers.clear();
    for (const BufferSegment& segment : *this)
        buffers.push_back(segment.buffer());
}

void BufferChain::describe(std::vector<MutableBuffer>& buffers)
{
    buffers.clear();
    for (BufferSegment& segment : *this)
        buffers.push_back(segment.buffer());
}

std::size_t BufferChain::copyTo(MutableBuffer destination, std::size_t offset) const
{
    BufferChainReader reader(*this);
    reader.advance(offset);
    return reader.read(destination);
}

std::string BufferChain::toString() const
{
    std::string text(size_, '\0');
    copyTo(text);
    return text;
}

BufferChain makeBufferChain(ConstBuffer bytes, BufferChainAllocator& allocator)
{
    BufferChain chain = allocator.allocate(bytes.size);
    // Zero bytes pass, as the empty chain has size 0 too.
    if (chain.size() != bytes.size)
        throw std::bad_alloc();
    BufferChainReader(chain).write(bytes);
    return chain;
}

BufferChain splitBufferChain(BufferChain& chain, std::size_t n, BufferChainAllocator& allocator)
{
    if (n >= chain.size())
        return {};
    if (n == 0)
        return std::move(chain);

    BufferChainReader cursor(chain);
    cursor.advance(n);
    // At the end of a segment the cursor has already moved to the start of the next, so such a cut
    // copies nothing. With two segments of 10 bytes, `n` = 10 only relinks and `n` = 14 copies 6
    // bytes.
    const BufferChain::Position cut = cursor.position();
    BufferChain tail =
        cut.pointer == cut.segment->data() ? BufferChain() : makeBufferChain(cursor.current(), allocator);
    // Comes after the copy, because `truncate` drops the copied bytes and the copy may throw.
    tail.append(chain.truncate(n));
    return tail;
}

void resizeBufferChain(BufferChain& chain, std::size_t n, BufferChainAllocator& allocator)
{
    // `truncate(0)` would keep a segment.
    if (n == 0)
        chain.release();
    else if (n <= chain.size())
        chain.truncate(n);
    else
        chain.append(allocator.allocate(n - chain.size()));
}

void trimBufferChain(BufferChain& chain, std::size_t n)
{
    chain.trimFront(n);
}

void BufferChainPtr::reset(BufferChain&& chain)
{
    holder_ = std::make_shared<BufferChain>(std::move(chain));
    holder_->markHeld();
}

BufferChain BufferChainPtr::release() noexcept
{
    if (!holder_)
        return {};
    // The move empties the shared chain that other copies still point to.
    BufferChain chain = std::move(*holder_);
    holder_.reset();
    chain.clearHeld();
    return chain;
}

void appendBufferChain(const BufferChain& chain, std::string& text)
{
    for (const BufferSegment& segment : chain)
        text.append(reinterpret_cast<const char*>(segment.data()), segment.length());
}

void appendBufferChain(const BufferChainPtr& chain, std::string& text)
{
    if (chain)
        appendBufferChain(*chain, text);
}

} // namespace tervane
