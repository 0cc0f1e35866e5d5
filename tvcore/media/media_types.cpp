#include "tvcore/media/media_types.h"

#include "tvcore/core/enum_names.h"

namespace tervane {

std::ostream& operator<<(std::ostream& out, MediaType type)
{
    using enum MediaType;
    return printEnum(out, type, {{Video, "video"}, {Audio, "audio"}, {Application, "application"}});
}

std::ostream& operator<<(std::ostream& out, CodecType codec)
{
    using enum CodecType;
    return printEnum(out, codec,
                     {{Mjpeg, "mjpeg"},
                      {Mpeg4, "mpeg4"},
                      {H264, "h264"},
                      {G711, "g711"},
                      {G726, "g726"},
                      {Aac, "aac"},
                      {OnvifMeta, "onvifmeta"}});
}

std::ostream& streamerror::operator<<(std::ostream& out, StreamError error)
{
    using enum StreamError;
    return printEnum(out, error,
                     {{NoError, "NoError"},
                      {UnknownError, "UnknownError"},
                      {ConnectFailed, "ConnectFailed"},
                      {ConnectionLost, "ConnectionLost"},
                      {SenderError, "SenderError"},
                      {DecodeError, "DecodeError"},
                      {NotAuthorized, "NotAuthorized"},
                      {StreamLimitReached, "StreamLimitReached"}});
}

std::ostream& mediastat::operator<<(std::ostream& out, MediaStatus status)
{
    using enum MediaStatus;
    return printEnum(out, status,
                     {{Idle, "Idle"},
                      {Starting, "Starting"},
                      {MediaPresent, "MediaPresent"},
                      {NoMediaPresent, "NoMediaPresent"},
                      {Error, "Error"}});
}

std::ostream& dir::operator<<(std::ostream& out, Direction direction)
{
    return printEnum(out, direction, {{Direction::Forwards, "forwards"}, {Direction::Backwards, "backwards"}});
}

std::ostream& operator<<(std::ostream& out, FrameSize size)
{
    return out << size.width << 'x' << size.height;
}

} // namespace tervane
