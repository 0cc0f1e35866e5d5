#pragma once

#include <cstddef>

namespace tervane {

/// Hands out zero-filled memory that is freed all at once. Its state is exactly four words, so that it can be built in
/// place in front of the records that it serves. One thread at a time.
class BlockArena {
public:
    /// A block size of 0 means 4096.
    explicit BlockArena(std::size_t blockSize = 0);
    ~BlockArena() { releaseAll(); }
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    /// The result lies on an 8-byte boundary and is never null, not even for 0 bytes. Throws `std::bad_alloc`.
    void* allocate(std::size_t size);

    /// Frees everything; the arena can be used again.
    void releaseAll() noexcept;

private:
    struct Block;

    std::size_t blockSize_;
    Block* first_ = nullptr;
    Block* current_ = nullptr;
    std::size_t used_ = 0;
};

static_assert(sizeof(BlockArena) == 32);

} // namespace tervane
