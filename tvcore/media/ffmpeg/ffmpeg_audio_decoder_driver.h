#pragma once

#include "tvcore/media/decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_codec.h"
#include "tvcore/media/ffmpeg/ffmpeg_init.h"

namespace tervane {

/// Decodes G.711 (8000 Hz mono mu-law) and AAC, one block for each sample. G.726 is looked up but never opens, because
/// the track description does not tell its bits per sample.
class FfmpegAudioDecoderDriver final : public DecoderDriver, private FfmpegInit {
public:
    FfmpegAudioDecoderDriver();

    void setTrackInfo(const TrackInfo& info) override;
    DecodedFrameRef decode(const SampleRef& sample) override;
    DecodedFrameRef flush() override;
    void reset() override;

private:
    bool hasSameSetup(const TrackInfo& info) const;
    DecodedFrameRef receive(const SampleHeader& header);

    FfmpegCodec codec_;
    /// The setup block of the last open that had one.
    SetupBlock extradata_;
};

} // namespace tervane
