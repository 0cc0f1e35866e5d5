#include "tvcore/core/buffers/buffer_vector.h"

#include <ostream>

namespace tervane {
namespace {

template <typename Buffer>
std::ostream& printBufferSequence(std::ostream& out, const BufferVector<Buffer>& buffers)
{
    const std::ios::fmtflags callersFlags = out.flags({});
    const char* separator = "";
    out << '[';
    for (const Buffer& buffer : buffers) {
        out << separator << "(0x" << std::hex << reinterpret_cast<std::uintptr_t>(buffer.data) << ", " << std::dec
            << buffer.size << ')';
        separator = ", ";
    }
    out.flags(callersFlags);
    return out << ']';
}

} // namespace

std::ostream& operator<<(std::ostream& out, const BufferVector<ConstBuffer>& buffers)
{
    return printBufferSequence(out, buffers);
}

std::ostream& operator<<(std::ostream& out, const BufferVector<MutableBuffer>& buffers)
{
    return printBufferSequence(out, buffers);
}

} // namespace tervane
