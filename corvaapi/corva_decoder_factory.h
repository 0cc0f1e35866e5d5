#pragma once

#include "tvcore/media/decoder.h"

#include <memory>

namespace tervane {

class Executor;
class FreedMemoryReturn;
class Reactor;

namespace corvaapi {

/// Makes the FFmpeg decoders of one context, and owns the threads that they share, one per hardware thread. The threads
/// are joined when the factory and the last of its decoders have gone. What decoders that go leave free in the C
/// library's stores is handed back to the system a moment later.
class CorvaDecoderFactory final : public DecoderFactory {
public:
    explicit CorvaDecoderFactory(std::shared_ptr<Reactor> reactor);

    std::shared_ptr<Decoder> createDecoder(MediaType mediaType, CodecType codec) override;

private:
    // In this order, so that the threads are joined while the event loop that they post to is still there.
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<Executor> executor_;
    const std::shared_ptr<FreedMemoryReturn> freedMemory_;
};

} // namespace corvaapi
} // namespace tervane
