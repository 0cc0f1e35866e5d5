/*
 * Runs one FFmpeg decoder: opens its context, feeds it packets and takes frames out. A context
 * must be open before data is sent or a drain begins, and output is received after either.
 * Received data lands in a single spare frame, which is reused until it is handed over to a
 * `DecodedFrame`; from then on the deleter frees it. The packet is shared by all sends, and codec
 * failures surface as `DecodeError`.
 */
#include "tvcore/media/ffmpeg/ffmpeg_codec.h"

#include "tvcore/media/decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_formats.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tervane {

namespace {

/// FFmpeg's bit readers run past the end of their input, and expect zeros there.
constexpr std::size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;
// FFmpeg stores sizes as `int`, so a payload and its padding must fit into one together.
constexpr std::size_t kMaxPacketSize = std::numeric_limits<int>::max() - kPadding;

constexpr int kG711SampleRate = 8000;

class Deleter final : public FrameDeleter {
public:
    void deleteFrame(DecodedFrame* frame) override
    {
        // The codec frame holds the references to the plane memory. Its pointer must be read
        // before the `delete` below destroys the frame that stores it.
        FfmpegRelease()(frame->codecFrame());
        delete frame;
    }
};

void configure(AVCodecContext& context, CodecType codec, ConstBuffer extradata)
{
    // G.711 does not describe itself, and recorders send it in no other form.
    if (codec == CodecType::G711) {
        av_channel_layout_default(&context.ch_layout, 1);
        context.sample_rate = kG711SampleRate;
    }

    if (extradata.size != 0) {
        // The context frees it.
        context.extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size + kPadding));
        if (!context.extradata)
            throw std::bad_alloc();
        // Only the setup bytes are copied and counted; the padding behind them is already zero
        // from `av_mallocz`.
        std::ranges::copy(extradata, context.extradata);
        context.extradata_size = static_cast<int>(extradata.size);
    }
}

} // namespace

FrameDeleter& FfmpegCodec::frameDeleter()
{
    // Never destroyed: a context that the host has left open drops its frames while the static objects go away.
    static auto* const deleter = new Deleter;
    return *deleter;
}

FfmpegCodec::FfmpegCodec(Logger logger, MediaType mediaType)
    : logger_(logger), mediaType_(mediaType), packet_(ownOrThrow(av_packet_alloc()))
{}

void FfmpegCodec::open(CodecType codec, ConstBuffer extradata)
{
    // The old decoder is dropped before the new one is tried, so a failed open leaves no context
    // and the codec `None`, not the previous decoder.
    reset();
    context_.reset();
    codec_ = CodecType::None;

    CORVA_LOG(logger_, Debug, "Initializing decoder of type %s", codec);
    const AVCodec* decoder = avcodec_find_decoder(toCodecId(mediaType_, codec));
    if (!decoder) {
        CORVA_LOG(logger_, Warning, "Decoder not found for type %s", codec);
        throw DecodeError("No decoder found");
    }

    auto context = ownOrThrow(avcodec_alloc_context3(decoder));
    configure(*context, codec, extradata);
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        CORVA_LOG(logger_, Warning, "Failed to open decoder of type %s", codec);
        throw DecodeError("Failed to open decoder");
    }
    // Stored only once fully opened, so `requireOpen` cannot let a half-made context through.
    context_ = std::move(context);
    codec_ = codec;
}

void FfmpegCodec::send(std::initializer_list<ConstBuffer> prefixes, const Sample& sample, std::int64_t stamp)
{
    const BufferChain& payload = sample.payload();
    std::size_t size = payload.size();
    for (const ConstBuffer& prefix : prefixes)
        size += prefix.size;
    CORVA_LOG(logger_, Debug, "Decoding sample at %s, data size = %u, buffer size = %u", sample.time, size, size + 32);

    requireOpen();
    // A drained decoder takes no new packets until its buffers are flushed. The exchange makes
    // that happen once, on the first send after a drain.
    if (std::exchange(draining_, false))
        avcodec_flush_buffers(context_.get());

    // Prefixes and payload form one contiguous packet: prefixes of 4 and 30 bytes before a payload
    // of 1000 give a size of 1034, which leaves out the padding.
    std::uint8_t* end = reservePacket(size);
    for (const ConstBuffer& prefix : prefixes)
        end = std::ranges::copy(prefix, end).out;
    end += payload.copyTo({end, payload.size()});
    // Needed for every packet, because a reused buffer may still hold bytes of a longer one here.
    std::fill_n(end, kPadding, 0);

    packet_->pts = stamp;
    if (const int result = avcodec_send_packet(context_.get(), packet_.get()); result < 0 && result != AVERROR_EOF)
        failDecode(result);
}

/// The buffer is reference-counted, or FFmpeg would copy the packet once more. Its data pointer is never null, which
/// with an empty payload would start a drain.
std::uint8_t* FfmpegCodec::reservePacket(std::size_t size)
{
    if (size > kMaxPacketSize)
        failDecode(AVERROR(EINVAL));

    AVBufferRef*& buffer = packet_->buf;
    // FFmpeg may keep a reference to an earlier packet's buffer. Writing into it then would change
    // data still to be decoded, so a shared buffer is replaced just like one that is too small.
    if (!buffer || buffer->size < size + kPadding || !av_buffer_is_writable(buffer)) {
        av_buffer_unref(&buffer);
        buffer = ownOrThrow(av_buffer_alloc(size + kPadding)).release();
    }
    packet_->data = buffer->data;
    packet_->size = static_cast<int>(size);
    return packet_->data;
}

void FfmpegCodec::drain()
{
    requireOpen();
    // Set before the call, so that the next send flushes the decoder even if this drain fails.
    draining_ = true;
    // End of file means that a drain is already under way, so this can be called again for each
    // remaining frame.
    if (const int result = avcodec_send_packet(context_.get(), nullptr); result < 0 && result != AVERROR_EOF)
        failDecode(result);
}

const AVFrame* FfmpegCodec::receive()
{
    const int result = avcodec_receive_frame(context_.get(), &spareFrame());
    // The decoder wants more input or is fully drained; neither is a failure.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        CORVA_LOG(logger_, Debug, "no frame, returning empty MediaFramePtr");
        return nullptr;
    }
    if (result < 0)
        failDecode(result);
    // Still owned here: the next receive, discard or reset invalidates the contents unless
    // `handOver` comes first.
    return codecFrame_.get();
}

DecodedFrameRef FfmpegCodec::handOver(const DecodedFrameBuilder& builder, const SampleHeader& header)
{
    // Built before the codec frame is released, so if this throws, the codec frame still has an
    // owner. The builder must describe the frame received last, since its planes point into it.
    DecodedFrameRef frame = builder.build();
    frame->header() = header;
    frame->setCodecFrame(codecFrame_.release());
    CORVA_LOG(logger_, Debug, "end decode, returning media frame");
    return frame;
}

void FfmpegCodec::discardOutput()
{
    // Needs an open context. Any negative result ends the loop, errors included, and is not
    // reported.
    while (avcodec_receive_frame(context_.get(), &spareFrame()) >= 0) {
    }
}

void FfmpegCodec::reset()
{
    CORVA_LOG(logger_, Debug, "Flushing decoder buffers");
    codecFrame_.reset();
    // `open` also comes through here when there is no context yet. An existing one stays open and
    // can take new packets.
    if (context_)
        avcodec_flush_buffers(context_.get());
    draining_ = false;
}

AVFrame& FfmpegCodec::spareFrame()
{
    if (!codecFrame_)
        codecFrame_ = ownOrThrow(av_frame_alloc());
    return *codecFrame_;
}

void FfmpegCodec::requireOpen() const
{
    if (!context_)
        throw DecodeError("Decoder not initialized");
}

void FfmpegCodec::failDecode(int result) const
{
    CORVA_LOG(logger_, Info, "decode, Failed to decode sample: %d", result);
    throw DecodeError("Failed to decode sample");
}

} // namespace tervane
