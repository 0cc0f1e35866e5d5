#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane::test {

/// Memory that ends at a page which may not be touched. The sanitizers do not see what FFmpeg's assembly writes.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* end() const { return mapping_ + usable_; }

private:
    /// A multiple of the page size of every platform.
    static constexpr std::size_t kGuardSize = 65536;

    static std::size_t roundUp(std::size_t size) { return (size / kGuardSize + 1) * kGuardSize; }

    std::size_t usable_;
    std::uint8_t* mapping_;
};

} // namespace tervane::test
