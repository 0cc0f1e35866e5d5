#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <iosfwd>

namespace tervane {

/// A log argument that prints bytes in hexadecimal and as text, 16 to a line, starting on a new line. Of more than 48
/// bytes only the first 32 and the last 16 are shown.
struct HexDump {
    explicit HexDump(ConstBuffer range) : bytes(range) {}
    HexDump(const void* data, std::size_t size) : bytes(data, size) {}

    ConstBuffer bytes;
};

std::ostream& operator<<(std::ostream& out, const HexDump& dump);

} // namespace tervane
