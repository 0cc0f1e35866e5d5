#pragma once

#include "tvcore/media/media_types.h"

#include <cstdint>
#include <vector>

namespace tervane {

/// One piece of codec setup data, such as an H.264 parameter set or the configuration of an AAC track.
using SetupBlock = std::vector<std::uint8_t>;

/// How the media of a track is coded, as the recorder's track header tells it.
struct TrackInfo {
    MediaType mediaType = MediaType::None;
    CodecType codec = CodecType::None;
    /// Ticks per second of the timestamps in `SampleHeader::value32`.
    std::uint32_t value1 = 0;
    // Sent by the recorder and carried along; nothing in the library interprets them.
    std::uint64_t value2 = 0;
    std::uint32_t value3 = 0;
    std::uint32_t value4 = 0;
    std::uint32_t value5 = 0;
    std::vector<SetupBlock> setupBlocks;

    bool operator==(const TrackInfo&) const = default;
};

/// Everything known about a track. The retriever collects it; once in the pipeline it is shared and never changed.
struct TrackMetadata {
    std::int32_t trackId = 0;
    TrackInfo info;

    bool hasVideoInfo = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool hasAudioInfo = false;
    std::uint32_t audioValue1 = 0;
    std::uint32_t audioValue2 = 0;
    std::uint32_t audioValue3 = 0;
};

} // namespace tervane
