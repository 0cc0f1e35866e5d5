#include "tvcore/net/pending_call.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tervane {

namespace {

/// Empty buffers are left out, because moving 0 bytes would look like the end of the stream or like a failure.
template <typename Buffer>
void copyNonEmpty(const BufferVector<Buffer>& list, std::vector<Buffer>& copy)
{
    copy.reserve(list.size());
    std::copy_if(list.begin(), list.end(), std::back_inserter(copy),
                 [](const Buffer& buffer) { return buffer.size != 0; });
}

} // namespace

void PendingReceive::start(const BufferVector<MutableBuffer>& list, bool readAllBuffers)
{
    if (isActive())
        throw std::logic_error("Unexpected recv call");
    if (list.totalBytes() == 0)
        throw std::invalid_argument("Empty recv call");

    clear();
    copyNonEmpty(list, buffers);
    readAll = readAllBuffers;
}

bool PendingReceive::perform()
{
    std::size_t bufferEnd = 0;
    for (const MutableBuffer& buffer : buffers) {
        bufferEnd += buffer.size;
        while (bytesDone < bufferEnd) {
            const std::size_t rest = bufferEnd - bytesDone;
            bool wouldBlock = false;
            int transferError = 0;
            const std::int64_t result = transfer(buffer.end() - rest, rest, wouldBlock, transferError);
            if (result == 0) {
                endOfStream = true;
                return true;
            }
            if (result < 0) {
                if (wouldBlock)
                    return !readAll && bytesDone != 0;
                error = transferError;
                return true;
            }
            bytesDone += static_cast<std::size_t>(result);
        }
    }
    return true;
}

void PendingReceive::clear()
{
    buffers.clear();
    bytesDone = 0;
    readAll = false;
    error = 0;
    endOfStream = false;
}

void PendingSend::start(const BufferVector<ConstBuffer>& list)
{
    if (isActive())
        throw std::logic_error("Unexpected send call");
    if (list.totalBytes() == 0)
        throw std::invalid_argument("Empty send call");

    clear();
    copyNonEmpty(list, buffers);
}

bool PendingSend::perform()
{
    std::size_t bufferEnd = 0;
    for (const ConstBuffer& buffer : buffers) {
        bufferEnd += buffer.size;
        if (bytesDone >= bufferEnd)
            continue;

        const std::size_t rest = bufferEnd - bytesDone;
        bool wouldBlock = false;
        int transferError = 0;
        const std::int64_t result = transfer(buffer.end() - rest, rest, wouldBlock, transferError);
        if (result < 0) {
            if (!wouldBlock)
                error = transferError;
            return !wouldBlock;
        }
        bytesDone += static_cast<std::size_t>(result);
        if (bytesDone < bufferEnd)
            return false;
    }
    return true;
}

void PendingSend::clear()
{
    buffers.clear();
    bytesDone = 0;
    error = 0;
}

} // namespace tervane
