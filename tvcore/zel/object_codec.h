#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/zel/byte_reader.h"
#include "tvcore/zel/byte_writer.h"
#include "tvcore/zel/zel_handler.h"

#include <stdexcept>

// What the two kinds of connection share in turning bytes into handler calls and back.

namespace tervane::zel {

/// One of the six kinds of object that are read whole from a small buffer, which is all but the sample.
struct ObjectKind {
    ObjectType type;
    const char* className;
    const char* description;
    /// Reads the body and calls the handler's operation for it. False, without that call, for a malformed body.
    bool (*deserializeObject)(ByteReader& reader, ZelHandler& handler);
};

/// Null for any other type.
const ObjectKind* findObjectKind(ObjectType type);

/// Writes an object (the arguments of `ByteWriter::write`) into a chain of one pool buffer and cuts that to size.
/// Throws `std::runtime_error` when the chain is empty or the object does not fit.
template <typename... Object>
BufferChain serializeObject(BufferChain buffer, const Object&... object)
{
    if (buffer.empty())
        throw std::runtime_error("Failed to allocate buffers for outgoing message");
    const std::size_t size = ByteWriter(buffer.head()->buffer()).write(object...);
    if (size == 0)
        throw std::runtime_error("Failed to serialize message");
    buffer.truncate(size);
    return buffer;
}

/// The head that announces this sample, without its payload.
BufferChain serializeSampleHeader(BufferChain buffer, const Sample& sample);

void copySampleHeader(const SampleHeader& header, Sample& sample);

} // namespace tervane::zel
