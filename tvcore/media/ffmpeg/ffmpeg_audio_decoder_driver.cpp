#include "tvcore/media/ffmpeg/ffmpeg_audio_decoder_driver.h"

#include "tvcore/media/ffmpeg/ffmpeg_formats.h"

#include <array>

namespace tervane {

namespace {

const Logger logger = getLogger("ffmpegadec");

DecodedFrameBuilder describeBlock(const AVFrame& block)
{
    const auto format = static_cast<AVSampleFormat>(block.format);
    std::array<std::uint64_t, AV_NUM_DATA_POINTERS> planeSizes;
    planeSizes.fill(static_cast<std::uint64_t>(av_get_bytes_per_sample(format)) * block.nb_samples);

    return DecodedFrameBuilder(FfmpegCodec::frameDeleter(), MediaType::Audio, toFrameFormat(format))
        .addPlanes(block.data, planeSizes)
        .setSampleRate(block.sample_rate)
        .setChannels(block.ch_layout.nb_channels);
}

} // namespace

FfmpegAudioDecoderDriver::FfmpegAudioDecoderDriver() : codec_(logger, MediaType::Audio) {}

void FfmpegAudioDecoderDriver::setTrackInfo(const TrackInfo& info)
{
    CORVA_LOG(logger, Debug, "Setting track info: %s/%s/%d", info.mediaType, info.codec, info.value1);
    if (codec_.isOpen() && codec_.codec() == info.codec && hasSameSetup(info))
        return;

    if (info.setupBlocks.empty()) {
        // Forgotten, or the same configuration coming back would count as the one that is open.
        extradata_.clear();
        codec_.open(info.codec);
    } else {
        extradata_ = info.setupBlocks.front();
        codec_.open(info.codec, extradata_);
    }
}

DecodedFrameRef FfmpegAudioDecoderDriver::decode(const SampleRef& sample)
{
    // FFmpeg refuses an empty packet, and there is nothing in it to decode.
    if (sample->payload().size() == 0)
        return nullptr;
    codec_.send({}, *sample, AV_NOPTS_VALUE);

    // A sample has one time, so only its first block is used. Any others would clog the decoder and pass for blocks of
    // the next sample.
    try {
        DecodedFrameRef frame = receive(sample->header());
        codec_.discardOutput();
        return frame;
    } catch (...) {
        codec_.discardOutput();
        throw;
    }
}

DecodedFrameRef FfmpegAudioDecoderDriver::flush()
{
    CORVA_LOG(logger, Debug, "Flushing decoder");
    // A track that ends before its first sample has not failed.
    if (!codec_.isOpen())
        return nullptr;
    codec_.drain();
    return receive({});
}

void FfmpegAudioDecoderDriver::reset()
{
    codec_.reset();
}

bool FfmpegAudioDecoderDriver::hasSameSetup(const TrackInfo& info) const
{
    return info.setupBlocks.empty() ? extradata_.empty() : info.setupBlocks.front() == extradata_;
}

DecodedFrameRef FfmpegAudioDecoderDriver::receive(const SampleHeader& header)
{
    const AVFrame* block = codec_.receive();
    return block ? codec_.handOver(describeBlock(*block), header) : nullptr;
}

} // namespace tervane
