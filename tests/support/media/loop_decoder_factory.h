#pragma once

#include "tvcore/core/executor.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/decoder.h"
#include "tvcore/media/ffmpeg/ffmpeg_audio_decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_video_decoder_driver.h"
#include "tvcore/media/thread_pool_decoder.h"

namespace tervane::test {

/// Runs its work as tasks of an event loop instead of on threads.
class LoopExecutor final : public Executor {
public:
    explicit LoopExecutor(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

    void post(std::function<void()> work) override { reactor_->post(token_, std::move(work)); }

private:
    const std::shared_ptr<Reactor> reactor_;
    LivenessToken token_;
};

/// Makes the real decoders, but lets them decode on the event loop. With a ManualReactor, decoding then takes no time
/// and everything that can be decoded has been when `runPending` returns.
class LoopDecoderFactory final : public DecoderFactory {
public:
    explicit LoopDecoderFactory(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

    std::shared_ptr<Decoder> createDecoder(MediaType mediaType, CodecType codec) override
    {
        std::shared_ptr<DecoderDriver> driver;
        if (mediaType == MediaType::Video)
            driver = std::make_shared<FfmpegVideoDecoderDriver>();
        else
            driver = std::make_shared<FfmpegAudioDecoderDriver>();
        return std::make_shared<ThreadPoolDecoder>(reactor_, std::make_shared<LoopExecutor>(reactor_), driver,
                                                   mediaType, codec);
    }

private:
    const std::shared_ptr<Reactor> reactor_;
};

} // namespace tervane::test
