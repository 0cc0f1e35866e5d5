#pragma once

#include "tvcore/media/decoder.h"

#include <memory>

namespace tervane {

class DecoderDriver;
class Executor;
class FreedMemoryReturn;
class Reactor;
class ThreadPoolDecoderImpl;

/// Runs a `DecoderDriver` on a pool of threads, one sample at a time. It may be destroyed while a sample is being
/// decoded: that call runs to its end, and its result is dropped. Its going is told to `freedMemory`, if given.
class ThreadPoolDecoder final : public Decoder {
public:
    ThreadPoolDecoder(std::shared_ptr<Reactor> reactor, std::shared_ptr<Executor> executor,
                      std::shared_ptr<DecoderDriver> driver, MediaType mediaType, CodecType codec,
                      std::shared_ptr<FreedMemoryReturn> freedMemory = nullptr);
    ~ThreadPoolDecoder() override;
    ThreadPoolDecoder(const ThreadPoolDecoder&) = delete;
    ThreadPoolDecoder& operator=(const ThreadPoolDecoder&) = delete;

    void setDecodeHandler(DecodeHandler* handler) override;
    void clearDecodeHandler() override;
    CodecType getCodec() const override { return codec_; }
    void setTrackInfo(const TrackInfo& info) override;
    bool queueSample(const SampleRef& sample) override;
    void flush() override;
    DecodedFrameRef peekFrame() const override;
    void popFrame() override;
    Duration getLastDecodeTime() const override;
    void clear() override;
    bool isFlushed() const override;
    void setFrameTransform(std::shared_ptr<FrameTransform> transform) override;
    void stop(bool wait) override;

    MediaType getMediaType() const { return mediaType_; }

private:
    // A running pass keeps the shared state alive, so whatever must not end on a worker is owned here: the pool would
    // join itself. Members go in reverse order, so a pool that ends here is joined before the event loop is let go.
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<Executor> executor_;
    const std::shared_ptr<ThreadPoolDecoderImpl> impl_;
    const MediaType mediaType_;
    const CodecType codec_;
    const std::shared_ptr<FreedMemoryReturn> freedMemory_;
};

} // namespace tervane
