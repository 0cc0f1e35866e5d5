#pragma once

#include <cstdint>
#include <iosfwd>

namespace tervane {

// The numbers of these enumerations travel on the wire, so a value may be one that has no name here. Such a value
// prints as its number.

enum class MediaType : std::int32_t { None = 0, Video = 1, Audio = 2, Application = 3 };

enum class CodecType : std::int32_t {
    None = 0,
    Mjpeg = 1,
    Mpeg4 = 2,
    H264 = 3,
    G711 = 101,
    G726 = 102,
    Aac = 103,
    OnvifMeta = 200,
};

std::ostream& operator<<(std::ostream& out, MediaType type);
std::ostream& operator<<(std::ostream& out, CodecType codec);

namespace streamerror {

enum class StreamError : std::int32_t {
    NoError = 0,
    UnknownError = 1,
    ConnectFailed = 2,
    ConnectionLost = 3,
    SenderError = 4,
    DecodeError = 5,
    NotAuthorized = 6,
    StreamLimitReached = 7,
};

std::ostream& operator<<(std::ostream& out, StreamError error);

} // namespace streamerror

namespace mediastat {

enum class MediaStatus : std::int32_t { Idle = 0, Starting = 1, MediaPresent = 2, NoMediaPresent = 3, Error = 4 };

std::ostream& operator<<(std::ostream& out, MediaStatus status);

} // namespace mediastat

namespace dir {

enum class Direction : std::int32_t { Forwards = 0, Backwards = 1 };

std::ostream& operator<<(std::ostream& out, Direction direction);

} // namespace dir

/// The size of a picture in pixels. Prints as "1920x1080".
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const FrameSize&) const = default;
};

std::ostream& operator<<(std::ostream& out, FrameSize size);

} // namespace tervane
