#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/sample.h"
#include "tvcore/media/track_info.h"

#include <memory>

namespace tervane {

/// How a decoder reports to its owner. Every call is posted to the event loop.
class DecodeHandler {
public:
    virtual ~DecodeHandler() = default;

    /// A frame can be peeked, or a flush has finished.
    virtual void onFrameDecoded() = 0;

    /// There may be room again for a sample that was refused.
    virtual void unblockDecode() = 0;

    /// A sample gave no frame because the codec failed.
    virtual void onDecodeError() = 0;
};

/// Replaces every decoded frame before the decoder's owner sees it. Runs on a decoding thread.
class FrameTransform {
public:
    virtual ~FrameTransform() = default;
    virtual DecodedFrameRef transform(const DecodedFrameRef& frame) = 0;
};

/// Turns the samples of one track into frames without blocking its caller. It holds at most two waiting samples and one
/// frame, and decodes nothing while that frame has not been popped. Event-loop thread only.
class Decoder {
public:
    virtual ~Decoder() = default;

    /// The handler is not owned; clear it before it goes away.
    virtual void setDecodeHandler(DecodeHandler* handler) = 0;
    virtual void clearDecodeHandler() = 0;

    virtual CodecType getCodec() const = 0;

    /// The description takes effect with the next sample that is queued.
    virtual void setTrackInfo(const TrackInfo& info) = 0;

    /// Returns false when there is no room; `DecodeHandler::unblockDecode` tells when to try again. Cancels a flush.
    virtual bool queueSample(const SampleRef& sample) = 0;

    /// Asks for the frames that the codec still holds once the queued samples are done. They come one by one as usual,
    /// followed by one more `DecodeHandler::onFrameDecoded` without a frame.
    virtual void flush() = 0;

    /// The frame that waits for the owner, or an empty reference.
    virtual DecodedFrameRef peekFrame() const = 0;
    virtual void popFrame() = 0;

    /// How long the codec took over its latest successful call.
    virtual Duration getLastDecodeTime() const = 0;

    /// Drops the waiting samples, the waiting frame and everything inside the codec.
    virtual void clear() = 0;

    /// Whether a flush has finished and no sample has been queued since.
    virtual bool isFlushed() const = 0;

    /// An empty pointer removes the transform.
    virtual void setFrameTransform(std::shared_ptr<FrameTransform> transform) = 0;

    /// Ends decoding for good. With `wait`, returns only when the codec is no longer running.
    virtual void stop(bool wait) = 0;
};

/// Event-loop thread only.
class DecoderFactory {
public:
    virtual ~DecoderFactory() = default;

    /// Throws `std::logic_error` for media that is neither video nor audio. An unknown codec shows only later, as a
    /// decode error.
    virtual std::shared_ptr<Decoder> createDecoder(MediaType mediaType, CodecType codec) = 0;
};

} // namespace tervane
