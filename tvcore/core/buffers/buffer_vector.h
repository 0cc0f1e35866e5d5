#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <type_traits>

namespace tervane {

/// A string, vector, array or span of one-byte elements. Arrays of `char` are left out, because a string literal
/// would bring its terminator along: wrap those in a `std::string_view`.
template <typename T>
concept ByteRange = sizeof(*std::data(std::declval<T&>())) == 1 &&
                    !std::is_same_v<std::remove_cv_t<std::remove_extent_t<std::remove_reference_t<T>>>, char>;

/// Writable memory that someone else owns.
struct MutableBuffer {
    constexpr MutableBuffer() = default;
    MutableBuffer(void* start, std::size_t length) : data(static_cast<std::uint8_t*>(start)), size(length) {}
    template <ByteRange Range>
    requires std::convertible_to<decltype(std::data(std::declval<Range&>())), void*> MutableBuffer(Range&& range)
        : MutableBuffer(std::data(range), std::size(range))
    {}

    std::uint8_t* begin() const { return data; }
    std::uint8_t* end() const { return data + size; }

    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// Readable memory that someone else owns.
struct ConstBuffer {
    constexpr ConstBuffer() = default;
    ConstBuffer(const void* start, std::size_t length) : data(static_cast<const std::uint8_t*>(start)), size(length) {}
    constexpr ConstBuffer(MutableBuffer buffer) : data(buffer.data), size(buffer.size) {}
    template <ByteRange Range>
    ConstBuffer(const Range& range) : ConstBuffer(std::data(range), std::size(range))
    {}

    const std::uint8_t* begin() const { return data; }
    const std::uint8_t* end() const { return data + size; }

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// A view of a list of `ConstBuffer` or `MutableBuffer`, made from one buffer, an array, a vector, or a pointer and a
/// count. It is meant for parameters: it owns neither the list nor the bytes, so whoever keeps the list copies it.
template <typename Buffer>
class BufferVector : public std::span<const Buffer> {
public:
    using std::span<const Buffer>::span;

    constexpr BufferVector() = default;
    constexpr BufferVector(std::span<const Buffer> buffers) : std::span<const Buffer>(buffers) {}
    constexpr BufferVector(const Buffer& buffer) : std::span<const Buffer>(&buffer, 1) {}

    /// The bytes in all buffers together; `size()` counts the buffers.
    std::size_t totalBytes() const
    {
        std::size_t total = 0;
        for (const Buffer& buffer : *this)
            total += buffer.size;
        return total;
    }
};

/// Prints "[(0xaddress, size), ...]".
std::ostream& operator<<(std::ostream& out, const BufferVector<ConstBuffer>& buffers);
std::ostream& operator<<(std::ostream& out, const BufferVector<MutableBuffer>& buffers);

} // namespace tervane
