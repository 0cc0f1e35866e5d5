#pragma once

#include "tvcore/core/data_pipe.h"
#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/sample.h"
#include "tvcore/media/track_info.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace tervane {

/// A sample, the description of its track, or both. The description rides on the first element of a track in every
/// section, and travels alone when a gap has to follow at once.
struct SampleHandle {
    std::shared_ptr<const TrackMetadata> metadata;
    SampleRef sample;
};

/// A stretch without recordings, from the last sample before it to the first one after it.
struct StreamGap {
    Time from;
    Time to;
};

struct StreamEvent {
    enum class Kind : std::int32_t { NewSection = 1, EndOfData = 2, Error = 3 };

    Kind kind = Kind::NewSection;
    /// `NoError` unless the kind is `Error`.
    streamerror::StreamError error = streamerror::StreamError::NoError;
    /// In a section that a reconnect has begun: how far the video had come, unset if no picture had come.
    Time resumesAfter{};
    /// Whether a reconnect has begun the section, rather than a start that was asked for.
    bool resumed = false;
    /// Whether the section is of the live stream, not of the recording.
    bool live = false;
};

/// The recorder's word that the stream has reached the live edge, or has fallen behind it.
struct LiveStatusUpdate {
    bool isLive = false;
    Time liveTime;
};

/// What flows from a retriever to the render controllers. A default-constructed one is the empty element.
using StreamPipelineElement = std::variant<SampleHandle, StreamGap, StreamEvent, LiveStatusUpdate>;

/// True for a `SampleHandle` that holds neither a description nor a sample.
inline bool isEmptyElement(const StreamPipelineElement& element)
{
    const auto* handle = std::get_if<SampleHandle>(&element);
    return handle && !handle->metadata && !handle->sample;
}

template <>
struct PipeElementTraits<StreamPipelineElement> {
    static bool isEmpty(const StreamPipelineElement& element) { return isEmptyElement(element); }
};

using StreamElementSource = DataSourceImpl<StreamPipelineElement>;
using StreamElementSink = DataSinkImpl<StreamPipelineElement>;

/// Puts a copy of the element into the linked sink and runs the sink's data callback. Returns false, and changes
/// nothing, when the sink is occupied, ended or gone.
inline bool offerElementToSink(StreamElementSource& source, const StreamPipelineElement& element)
{
    return source.offer(element);
}

} // namespace tervane
