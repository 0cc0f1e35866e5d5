/*
 * Carves aligned pieces from a list of zeroed blocks by advancing one offset in the newest block,
 * and frees the whole list at once.
 */
#include "tvcore/core/buffers/block_arena.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace tervane {
namespace {

constexpr std::size_t kDefaultBlockSize = 4096;
constexpr std::size_t kAlignment = 8;

} // namespace

/// The header of one allocation; the memory that is handed out follows it.
struct BlockArena::Block {
    static Block* make(std::size_t capacity)
    {
        const bool fits = capacity <= std::numeric_limits<std::size_t>::max() - sizeof(Block);
        void* memory = fits ? std::calloc(1, sizeof(Block) + capacity) : nullptr;
        if (!memory)
            throw std::bad_alloc();
        return new (memory) Block;
    }

    std::byte* data() { return reinterpret_cast<std::byte*>(this + 1); }

    Block* next = nullptr;
};

BlockArena::BlockArena(std::size_t blockSize) : blockSize_(blockSize != 0 ? blockSize : kDefaultBlockSize) {}

void* BlockArena::allocate(std::size_t size)
{
    // Rounds up to a multiple of 8: after 13 used bytes, (13 + 7) / 8 * 8 gives 16.
    std::size_t start = (used_ + kAlignment - 1) / kAlignment * kAlignment;
    // An oversized request leaves `used_` above `blockSize_`, so `start` is compared first;
    // otherwise the subtraction would wrap around.
    if (!current_ || start > blockSize_ || size > blockSize_ - start) {
        // May throw, so it runs before a member changes.
        Block* block = Block::make(std::max(blockSize_, size));
        (current_ ? current_->next : first_) = block;
        current_ = block;
        start = 0;
    }
    used_ = start + size;
    return current_->data() + start;
}

void BlockArena::releaseAll() noexcept
{
    while (first_)
        std::free(std::exchange(first_, first_->next));
    current_ = nullptr;
    used_ = 0;
}

} // namespace tervane
