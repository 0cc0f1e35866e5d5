#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/track_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane::test {

struct CodedSample {
    std::string bytes;
    /// When it is presented, counted from the start of the clip.
    Duration offset;
    bool keyFrame = false;
};

/// A clip that the ffmpeg program has made, cut up the way a recorder sends it, with what that program decodes from it.
struct Footage {
    TrackInfo info;
    /// In decoding order.
    std::vector<CodedSample> samples;

    // Video: the pictures in the order shown, each as `pictureBytes` gives it. No two are alike.
    FrameSize size;
    std::vector<std::string> pictures;

    // Audio: the whole clip in two forms, with the channels interleaved.
    std::vector<std::int16_t> pcm;
    std::vector<float> floatPcm;

    std::shared_ptr<const TrackMetadata> describe(std::int32_t trackId) const;
};

struct VideoOptions {
    CodecType codec = CodecType::H264;
    FrameSize size = {160, 120};
    int frameCount = 50;
    int framesPerSecond = 25;
    /// Motion JPEG has nothing but key frames.
    int keyFrameInterval = 10;
    int bFrames = 0;
    /// By ffmpeg's name; 4:2:0 when empty.
    std::string pixelFormat = {};
};

struct AudioOptions {
    /// G.711 comes in samples of 40 ms and needs the default rate and channels; AAC comes in blocks of 1024.
    CodecType codec = CodecType::G711;
    int sampleRate = 8000;
    int channels = 1;
    int seconds = 2;
    /// The signal as ffmpeg's aevalsrc takes it; "a|b" gives two channels different ones.
    std::string signal = "0.5*sin(440*2*PI*t)";
};

Footage makeVideoFootage(const VideoOptions& options = {});
Footage makeAudioFootage(const AudioOptions& options = {});

} // namespace tervane::test
