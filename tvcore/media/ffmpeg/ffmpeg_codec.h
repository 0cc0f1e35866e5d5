#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/log.h"
#include "tvcore/media/decoded_frame.h"
#include "tvcore/media/ffmpeg/ffmpeg_handles.h"
#include "tvcore/media/sample.h"

#include <cstdint>
#include <initializer_list>

namespace tervane {

/// An FFmpeg decoder as the video and the audio driver both use it: packets in, frames out. Failures are logged under
/// the driver's tag and thrown as `DecodeError`. One thread at a time.
class FfmpegCodec {
public:
    /// For the frames that `handOver` fills.
    static FrameDeleter& frameDeleter();

    FfmpegCodec(Logger logger, MediaType mediaType);

    /// `None` while no decoder is open.
    CodecType codec() const { return codec_; }
    bool isOpen() const { return context_ != nullptr; }

    /// Closes the open decoder, if any, and opens another. After a failure none is open.
    void open(CodecType codec, ConstBuffer extradata = {});

    /// Sends the prefixes and the sample's payload as one packet. The stamp comes back as the `pts` of its frame.
    void send(std::initializer_list<ConstBuffer> prefixes, const Sample& sample, std::int64_t stamp);

    /// Makes `receive` give up the frames that the decoder holds back. The next `send` starts afresh.
    void drain();

    /// The next frame, or null when none is ready. It is valid until the next call.
    const AVFrame* receive();

    /// Builds the frame, makes it the owner of what `receive` has just returned, and gives it the header.
    DecodedFrameRef handOver(const DecodedFrameBuilder& builder, const SampleHeader& header);

    /// Throws away the frames that are ready, and ignores any error among them.
    void discardOutput();

    /// Drops everything that the decoder holds.
    void reset();

private:
    std::uint8_t* reservePacket(std::size_t size);
    AVFrame& spareFrame();
    void requireOpen() const;
    [[noreturn]] void failDecode(int result) const;

    const Logger logger_;
    const MediaType mediaType_;
    CodecType codec_ = CodecType::None;
    FfmpegPtr<AVCodecContext> context_;
    FfmpegPtr<AVFrame> codecFrame_;
    /// Holds the packet buffer from one sample to the next.
    FfmpegPtr<AVPacket> packet_;
    bool draining_ = false;
};

} // namespace tervane
