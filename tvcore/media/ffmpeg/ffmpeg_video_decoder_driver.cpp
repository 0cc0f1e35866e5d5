#include "tvcore/media/ffmpeg/ffmpeg_video_decoder_driver.h"

#include "tvcore/core/buffers/hex_dump.h"
#include "tvcore/media/ffmpeg/ffmpeg_api.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("ffmpegdec");

constexpr std::array<std::uint8_t, 4> kH264StartCode{0, 0, 0, 1};

/// Well above the 16 pictures that H.264 can hold back, even at one sample for each field.
constexpr std::size_t kMaxSampleInfo = 64;

/// Recorders send the units that hold no picture as samples of their own, which FFmpeg would take for errors.
bool isH264SideData(const BufferChain& payload)
{
    enum NalType { Unspecified = 0, Sei = 6, Delimiter = 9, EndOfSequence = 10, EndOfStream = 11, Filler = 12 };
    constexpr std::uint8_t kNalTypeMask = 0x1f;

    std::uint8_t nalHeader = 0;
    if (payload.copyTo({&nalHeader, 1}) == 0)
        return true;

    switch (nalHeader & kNalTypeMask) {
    case Unspecified:
    case Sei:
    case Delimiter:
    case EndOfSequence:
    case EndOfStream:
    case Filler: return true;
    default: return false;
    }
}

DecodedFrameBuilder describePicture(const AVFrame& picture)
{
    DecodedFrameBuilder builder(FfmpegCodec::frameDeleter(), MediaType::Video, FrameFormat::Yuv420Planar);
    for (std::size_t i = 0; i < FrameContent::kMaxPlanes && picture.data[i]; ++i) {
        const std::int64_t stride = picture.linesize[i];
        const auto size = static_cast<std::uint64_t>(stride * picture.height / (i == 0 ? 1 : 2));
        builder.addPlane(
            {.base = picture.data[i], .capacity = size, .stride = stride, .size = size, .data = picture.data[i]});
    }
    return builder.setWidth(picture.width).setHeight(picture.height);
}

} // namespace

FfmpegVideoDecoderDriver::FfmpegVideoDecoderDriver() : codec_(logger, MediaType::Video) {}

void FfmpegVideoDecoderDriver::setTrackInfo(const TrackInfo& info)
{
    CORVA_LOG(logger, Debug, "Setting track info: %s/%s/%d", info.mediaType, info.codec, info.value1);
    if (!codec_.isOpen() || codec_.codec() != info.codec) {
        forgetSamples();
        codec_.open(info.codec);
    }

    // In band, so that new parameter sets take effect without reopening the decoder and losing its pictures.
    pendingSetup_.clear();
    const ConstBuffer prefix = startCode();
    for (const SetupBlock& block : info.setupBlocks) {
        CORVA_LOG(logger, Debug, "Adding setup block: %s", HexDump(block));
        pendingSetup_.insert(pendingSetup_.end(), prefix.begin(), prefix.end());
        pendingSetup_.insert(pendingSetup_.end(), block.begin(), block.end());
    }
}

DecodedFrameRef FfmpegVideoDecoderDriver::decode(const SampleRef& sample)
{
    // FFmpeg refuses an empty packet. With nothing in it, the sample may as well not have come: it does not end the
    // wait for a key frame, and the setup data waits for the next one.
    if (sample->payload().size() == 0)
        return nullptr;
    if (waitKeyFrame_ && !sample->keyFrame)
        return nullptr;
    waitKeyFrame_ = false;
    if (codec_.codec() == CodecType::H264 && isH264SideData(sample->payload()))
        return nullptr;

    try {
        send(*sample);
        const AVFrame* picture = codec_.receive();
        return picture ? wrap(*picture) : nullptr;
    } catch (...) {
        // The samples that follow build on the picture that was lost. With no decoder open, each reports that.
        waitKeyFrame_ = codec_.isOpen();
        throw;
    }
}

DecodedFrameRef FfmpegVideoDecoderDriver::flush()
{
    CORVA_LOG(logger, Debug, "Flushing decoder");
    // A track that ends before its first sample has not failed.
    if (!codec_.isOpen())
        return nullptr;

    // A drained decoder has to forget its reference pictures before it can go on.
    waitKeyFrame_ = true;
    codec_.drain();

    // An empty answer ends the flush, so a picture that cannot be delivered must not give one.
    while (const AVFrame* picture = codec_.receive()) {
        if (DecodedFrameRef frame = wrap(*picture))
            return frame;
    }
    return nullptr;
}

void FfmpegVideoDecoderDriver::reset()
{
    forgetSamples();
    codec_.reset();
}

/// H.264 samples and setup blocks begin with a bare NAL unit.
ConstBuffer FfmpegVideoDecoderDriver::startCode() const
{
    return codec_.codec() == CodecType::H264 ? ConstBuffer(kH264StartCode) : ConstBuffer();
}

void FfmpegVideoDecoderDriver::send(const Sample& sample)
{
    const auto setup = std::exchange(pendingSetup_, {});
    const std::int64_t stamp = nextPts_++;
    codec_.send({setup, startCode()}, sample, stamp);

    if (sampleInfo_.size() == kMaxSampleInfo)
        sampleInfo_.pop_front();
    sampleInfo_.push_back({sample.header(), stamp});
}

DecodedFrameRef FfmpegVideoDecoderDriver::wrap(const AVFrame& picture)
{
    // Full-range pictures pass as they are: a frame has no field for the range.
    if (picture.format != AV_PIX_FMT_YUV420P && picture.format != AV_PIX_FMT_YUVJ420P) {
        CORVA_LOG(logger, Notice, "Unexpected pixel format %d", picture.format);
        return nullptr;
    }

    const auto info = std::ranges::find(sampleInfo_, picture.pts, &SampleInfo::stamp);
    if (info == sampleInfo_.end()) {
        CORVA_LOG(logger, Notice, "Can't find sample info for pts %u", picture.pts);
        return nullptr;
    }
    return codec_.handOver(describePicture(picture), info->header);
}

void FfmpegVideoDecoderDriver::forgetSamples()
{
    sampleInfo_.clear();
    waitKeyFrame_ = true;
}

} // namespace tervane
