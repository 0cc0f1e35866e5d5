#pragma once

#include "tvcore/media/decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_codec.h"
#include "tvcore/media/ffmpeg/ffmpeg_init.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace tervane {

/// Decodes H.264, MPEG-4 part 2 and Motion JPEG into `Yuv420Planar` frames, each with the header of the sample that
/// began it, even when pictures come out in another order. At the start, and after a reset, a flush or an error, it
/// skips samples up to the next key frame.
class FfmpegVideoDecoderDriver final : public DecoderDriver, private FfmpegInit {
public:
    FfmpegVideoDecoderDriver();

    void setTrackInfo(const TrackInfo& info) override;
    DecodedFrameRef decode(const SampleRef& sample) override;
    DecodedFrameRef flush() override;
    void reset() override;

private:
    struct SampleInfo {
        SampleHeader header;
        std::int64_t stamp = 0;
    };

    ConstBuffer startCode() const;
    void send(const Sample& sample);
    DecodedFrameRef wrap(const AVFrame& picture);
    void forgetSamples();

    FfmpegCodec codec_;
    /// The setup blocks of the latest description, until they have gone out in front of a packet.
    std::vector<std::uint8_t> pendingSetup_;
    /// The latest packets sent, oldest first.
    std::deque<SampleInfo> sampleInfo_;
    std::int64_t nextPts_ = 1;
    bool waitKeyFrame_ = true;
};

} // namespace tervane
