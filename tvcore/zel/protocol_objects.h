#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/track_info.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

// The recorder's streaming protocol is a sequence of typed binary objects. Those of namespace zel belong to the
// session, those of namespace pim describe media. ByteReader and ByteWriter hold their layouts.

namespace tervane::zel {

/// Four ASCII letters. A peer may send any other value.
enum class ObjectType : std::uint32_t {
    ControlMessage = 0x6374726C,  // "ctrl"
    SectionHeader = 0x73736563,   // "ssec"
    SampleAck = 0x7361636B,       // "sack"
    TrackHeader = 0x7472616B,     // "trak"
    VideoInfoHeader = 0x76696E66, // "vinf"
    AudioInfoHeader = 0x61696E66, // "ainf"
    Sample = 0x736D706C,          // "smpl"
    Noop = 0x6E6F6F70,            // "noop"
};

inline constexpr std::size_t kObjectHeaderSize = 8;
/// The shortest head of a sample object, counted from the object's first byte.
inline constexpr std::size_t kSampleHeaderSize = 36;
/// The wire allows 4 GiB, but the buffer pool never gives memory back, so larger objects end the connection.
inline constexpr std::size_t kMaxObjectSize = 32 * 1024 * 1024;
/// A queue that the peer can make grow is given up, together with the connection, beyond this many entries.
inline constexpr std::size_t kMaxQueueLength = 65'536;

/// What every object begins with.
struct ObjectHeader {
    ObjectType type{};
    /// Of the whole object, this head included.
    std::uint64_t size = 0;
};

enum class ControlCode : std::uint32_t {
    StartStream = 1,
    SwitchStream = 4,
    KeepAlive = 5,
    LiveStatus = 100,
    NoMoreData = 101,
};

enum class ResultCode : std::uint32_t {
    Ok = 0,
    UnknownError = 1,
    UnknownCommand = 2,
    NotFound = 3,
    BadRequest = 4,
    NotAuthorized = 5,
    InvalidState = 6,
    MaxStreams = 7,
};

std::ostream& operator<<(std::ostream& out, ResultCode code);

/// A command, its answer, or an event. Each of the four numbers has 16 bits on the wire.
struct ControlMessage {
    enum class Type : std::uint32_t { Request = 0, Response = 1, Notification = 2 };
    using Params = std::map<std::string, std::string, std::less<>>;

    ControlCode code{};
    Type type = Type::Request;
    /// A response repeats the id of its request.
    std::uint32_t requestId = 0;
    ResultCode status = ResultCode::Ok;
    Params params{};

    bool operator==(const ControlMessage&) const = default;
};

/// Opens the samples that answer one start command, whose cookie it repeats.
struct SectionHeader {
    bool flag0 = false;
    bool flag1 = false;
    bool live = false;
    std::uint32_t cookie = 0;
    std::string text{};

    bool operator==(const SectionHeader&) const = default;
};

struct SampleAck {
    /// How many samples of the current stream have been taken so far.
    std::uint32_t value = 0;

    bool operator==(const SampleAck&) const = default;
};

/// The head of a sample object, which the payload follows.
struct SampleHeader {
    std::uint32_t track = 0;
    Time time{};
    std::uint64_t value1 = 0;
    /// The timestamp, in the ticks of the track.
    std::uint32_t value2 = 0;
    /// Key frame.
    bool flag0 = false;
    bool flag1 = false;
    /// Catch-up: decoded, but not shown.
    bool flag2 = false;
    std::uint32_t value3 = 0;
    /// Where the payload starts, counted from the object's first byte. The writer ignores it.
    std::uint32_t headerLength = kSampleHeaderSize;

    bool operator==(const SampleHeader&) const = default;
};

// The bits of a section's and of a sample's flags.
inline constexpr std::uint8_t kFlag0 = 1;
inline constexpr std::uint8_t kFlag1 = 2;
inline constexpr std::uint8_t kFlag2 = 4;

} // namespace tervane::zel

namespace tervane::pim {

inline constexpr std::size_t kMaxSetupBlocks = 16;
inline constexpr std::size_t kMaxSetupBlockSize = 512;

struct TrackHeader : TrackInfo {
    TrackHeader() { value1 = 1; }

    std::uint32_t track = 0;

    bool operator==(const TrackHeader&) const = default;
};

struct VideoInfoHeader {
    std::uint32_t track = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const VideoInfoHeader&) const = default;
};

/// On the wire `value2` and `value3` have 8 bits each and come before `value1`.
struct AudioInfoHeader {
    std::uint32_t track = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;

    bool operator==(const AudioInfoHeader&) const = default;
};

} // namespace tervane::pim
