#include "tvcore/core/buffers/hex_dump.h"

#include <algorithm>
#include <ostream>
#include <string_view>

namespace tervane {
namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kMaxLines = 3;

void printLines(std::ostream& out, const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::string_view kDigits = "0123456789abcdef";
    constexpr std::size_t kTextColumn = 3 * kBytesPerLine + 1;

    for (std::size_t start = 0; start < size; start += kBytesPerLine) {
        const std::size_t count = std::min(kBytesPerLine, size - start);
        char line[kTextColumn + kBytesPerLine];
        std::ranges::fill(line, ' ');
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes[start + i];
            line[3 * i] = kDigits[byte >> 4];
            line[3 * i + 1] = kDigits[byte & 0xf];
            line[kTextColumn + i] = byte >= ' ' && byte <= '~' ? static_cast<char>(byte) : '.';
        }
        out << std::string_view(line, kTextColumn + count) << std::endl;
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, const HexDump& dump)
{
    out << std::endl;
    if (dump.bytes.size <= kMaxLines * kBytesPerLine) {
        printLines(out, dump.bytes.data, dump.bytes.size);
    } else {
        printLines(out, dump.bytes.data, (kMaxLines - 1) * kBytesPerLine);
        out << "...\n";
        printLines(out, dump.bytes.end() - kBytesPerLine, kBytesPerLine);
    }
    return out;
}

} // namespace tervane
