#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/delegate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervane {

/// The one outstanding receive of a layered socket: the caller's buffers, how far they are served, and the result.
struct PendingReceive {
    /// Moves bytes into one buffer, which is never empty. Gives their number, 0 at the end of the stream, or a negative
    /// value after setting either wouldBlock or error.
    using Transfer = Delegate<std::int64_t(void* data, std::size_t size, bool& wouldBlock, int& error)>;

    bool isActive() const { return !buffers.empty(); }

    /// Throws std::logic_error while active and std::invalid_argument for a list without bytes, changing nothing.
    void start(const BufferVector<MutableBuffer>& list, bool readAllBuffers);

    /// Takes all that the transfer function has. True when the receive is finished, and the owner then clears it and
    /// reports the result; false when it must wait.
    bool perform();

    void clear();

    Transfer transfer;
    /// A copy of the caller's list without its empty entries.
    std::vector<MutableBuffer> buffers;
    std::size_t bytesDone = 0;
    bool readAll = false;
    int error = 0;
    bool endOfStream = false;
};

/// The one outstanding send of a layered socket.
struct PendingSend {
    /// As for PendingReceive, but 0 only means that nothing was moved.
    using Transfer = Delegate<std::int64_t(const void* data, std::size_t size, bool& wouldBlock, int& error)>;

    bool isActive() const { return !buffers.empty(); }

    /// Throws std::logic_error while active and std::invalid_argument for a list without bytes, changing nothing.
    void start(const BufferVector<ConstBuffer>& list);

    /// Offers the bytes up to the first short write. True when the send is finished, false when it must wait.
    bool perform();

    void clear();

    Transfer transfer;
    /// A copy of the caller's list without its empty entries.
    std::vector<ConstBuffer> buffers;
    std::size_t bytesDone = 0;
    int error = 0;
};

} // namespace tervane
