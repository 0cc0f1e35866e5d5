#include "corvaapi/corva_decoder_factory.h"

#include "tvcore/core/freed_memory.h"
#include "tvcore/core/thread_pool_executor.h"
#include "tvcore/media/ffmpeg/ffmpeg_audio_decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_video_decoder_driver.h"
#include "tvcore/media/thread_pool_decoder.h"

#include <stdexcept>

namespace tervane::corvaapi {

namespace {

constexpr unsigned kOneWorkerPerHardwareThread = 0;

std::shared_ptr<DecoderDriver> createDriver(MediaType mediaType)
{
    switch (mediaType) {
    case MediaType::Video: return std::make_shared<FfmpegVideoDecoderDriver>();
    case MediaType::Audio: return std::make_shared<FfmpegAudioDecoderDriver>();
    default: throw std::logic_error("No decoder support for media type");
    }
}

} // namespace

CorvaDecoderFactory::CorvaDecoderFactory(std::shared_ptr<Reactor> reactor)
    : reactor_(std::move(reactor)), executor_(std::make_shared<ThreadPoolExecutor>(kOneWorkerPerHardwareThread)),
      freedMemory_(std::make_shared<FreedMemoryReturn>(reactor_, executor_))
{}

std::shared_ptr<Decoder> CorvaDecoderFactory::createDecoder(MediaType mediaType, CodecType codec)
{
    return std::make_shared<ThreadPoolDecoder>(reactor_, executor_, createDriver(mediaType), mediaType, codec,
                                               freedMemory_);
}

} // namespace tervane::corvaapi
