#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tervane {

class BufferSegment;

/// Takes segments back, on any thread.
class BufferDeleter {
public:
    virtual ~BufferDeleter() = default;
    virtual void release(BufferSegment* segment) noexcept = 0;
};

/// The header of one pool buffer. The data area follows it in memory; the used bytes are a range within that.
class BufferSegment {
public:
    BufferSegment(const BufferSegment&) = delete;
    BufferSegment& operator=(const BufferSegment&) = delete;

    /// Null at the end of the chain.
    BufferSegment* next() { return next_; }
    const BufferSegment* next() const { return next_; }

    /// The first used byte.
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1) + offset_; }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1) + offset_; }
    std::size_t length() const { return length_; }
    std::size_t offset() const { return offset_; }

    MutableBuffer buffer() { return {data(), length_}; }
    ConstBuffer buffer() const { return {data(), length_}; }

private:
    friend class BufferChain;
    friend class BufferPool;

    BufferSegment() = default;

    BufferSegment* next_ = nullptr;
    BufferDeleter* deleter_ = nullptr;
    std::uint32_t held_ = 0;
    std::uint32_t offset_ = 0;
    std::uint32_t length_ = 0;
};

/// A run of bytes in linked pool buffers, which is cut and joined by relinking instead of copying. It owns its
/// segments: it can only be moved, and gives them back when it is destroyed. One thread at a time.
///
/// `size` and `append` take constant time. `for (const BufferSegment& segment : chain)` walks the segments.
class BufferChain {
public:
    template <typename Segment>
    struct Iterator {
        Segment& operator*() const { return *segment; }
        Segment* operator->() const { return segment; }
        Iterator& operator++()
        {
            segment = segment->next();
            return *this;
        }
        bool operator==(const Iterator&) const = default;

        Segment* segment = nullptr;
    };

    /// A byte within a chain, as a `BufferChainReader` reports it. Both pointers are null at the end.
    struct Position {
        const BufferSegment* segment = nullptr;
        const std::uint8_t* pointer = nullptr;
    };

    BufferChain() = default;
    BufferChain(BufferChain&& other) noexcept { swap(other); }
    BufferChain& operator=(BufferChain&& other) noexcept
    {
        BufferChain(std::move(other)).swap(*this);
        return *this;
    }
    ~BufferChain() { release(); }

    std::size_t size() const { return size_; }
    /// Whether there is no segment. This is how an allocator reports failure.
    bool empty() const { return head_ == nullptr; }
    explicit operator bool() const { return !empty(); }
    std::size_t segmentCount() const;

    BufferSegment* head() { return head_; }
    const BufferSegment* head() const { return head_; }
    Iterator<BufferSegment> begin() { return {head_}; }
    Iterator<BufferSegment> end() { return {}; }
    Iterator<const BufferSegment> begin() const { return {head_}; }
    Iterator<const BufferSegment> end() const { return {}; }

    /// Keeps the first `n` bytes and returns the whole segments behind the cut; the rest of a segment that is cut is
    /// lost. A cut at 0 keeps one segment of length 0. Throws `std::invalid_argument` when `n` exceeds the size.
    BufferChain truncate(std::size_t n);
    /// Removes the first `n` bytes and returns the whole segments that fell out. Throws `std::invalid_argument` when
    /// `n` exceeds the size.
    BufferChain trimFront(std::size_t n);
    /// The same for everything before a position.
    BufferChain trimTo(Position position);

    /// Moves the other chain's segments to the end of this one.
    void append(BufferChain& other) noexcept;
    void append(BufferChain&& other) noexcept { append(other); }

    /// The mark shows in a pool dump which chains a `BufferChainPtr` holds.
    void markHeld() noexcept;
    void clearHeld() noexcept;

    /// Gives every segment back now and leaves the chain empty.
    void release() noexcept;

    /// Replaces the contents of `buffers` with one descriptor per segment, for a socket's send or receive.
    void describe(std::vector<ConstBuffer>& buffers) const;
    void describe(std::vector<MutableBuffer>& buffers);

    /// Copies the bytes from `offset` on, as many as there are and fit, and returns their number.
    std::size_t copyTo(MutableBuffer destination, std::size_t offset = 0) const;
    std::string toString() const;

    void swap(BufferChain& other) noexcept
    {
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
        std::swap(size_, other.size_);
    }

private:
    friend class BufferPool;

    BufferChain(BufferSegment* head, BufferSegment* tail, std::size_t size) : head_(head), tail_(tail), size_(size) {}
    BufferChain cutFront(BufferSegment* last, std::size_t wholeBytes, std::size_t extraBytes);

    BufferSegment* head_ = nullptr;
    BufferSegment* tail_ = nullptr;
    std::size_t size_ = 0;
};

/// Where chains come from. Callable from any thread.
class BufferChainAllocator {
public:
    virtual ~BufferChainAllocator() = default;

    /// A chain of `size` bytes that are not cleared; the empty chain when memory is short or `size` is 0.
    virtual BufferChain allocate(std::size_t size) = 0;
    /// The capacity of one segment.
    virtual std::size_t partitionSize() const = 0;
};

/// A chain with a copy of the bytes. Throws `std::bad_alloc`.
BufferChain makeBufferChain(ConstBuffer bytes, BufferChainAllocator& allocator);

/// Keeps the first `n` bytes and returns the rest. Only a cut inside a segment allocates and copies; when that fails
/// it throws `std::bad_alloc` and the chain is unchanged.
BufferChain splitBufferChain(BufferChain& chain, std::size_t n, BufferChainAllocator& allocator);

/// Shrinks or grows the chain to `n` bytes. When memory is short the chain stays as it was, so check its size.
void resizeBufferChain(BufferChain& chain, std::size_t n, BufferChainAllocator& allocator);

/// Drops the first `n` bytes.
void trimBufferChain(BufferChain& chain, std::size_t n);

/// A copyable handle to one chain, which is released with the last copy. Copies may live on different threads.
class BufferChainPtr {
public:
    BufferChainPtr() = default;
    explicit BufferChainPtr(BufferChain&& chain) { reset(std::move(chain)); }

    void reset() noexcept { holder_.reset(); }
    void reset(BufferChain&& chain);
    /// Takes the chain out. This handle becomes null and the other copies see an empty chain.
    BufferChain release() noexcept;

    /// Whether the handle has a chain, be it an empty one.
    explicit operator bool() const { return holder_ != nullptr; }
    BufferChain* get() const { return holder_.get(); }
    BufferChain& operator*() const { return *holder_; }
    BufferChain* operator->() const { return holder_.get(); }

private:
    std::shared_ptr<BufferChain> holder_;
};

/// Appends the bytes of the chain to `text`.
void appendBufferChain(const BufferChain& chain, std::string& text);
void appendBufferChain(const BufferChainPtr& chain, std::string& text);

} // namespace tervane
