#pragma once

#include "tvcore/media/media_types.h"
#include "tvcore/media/sample_header.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

struct AVFrame;

namespace tervane {

/// The layout of a picture or of a block of audio. The host names the converter's output formats by these numbers, and
/// they print as numbers.
enum class FrameFormat : std::int32_t {
    /// Audio in a sample format that has no code here.
    None = 0,
    /// Three planes Y, U and V, with chroma at half the width and half the height.
    Yuv420Planar = 1,
    Rgb24 = 2,
    /// Packed 4:2:2 in the order Y0 U Y1 V.
    Yuyv422 = 3,
    /// The planes of `Yuv420Planar` one after the other in a single buffer, without padding.
    Yuv420Contiguous = 4,
    /// A Direct3D 9 surface of a hardware decoder, held in the fourth data pointer of the codec frame.
    D3d9Surface = 5,
    /// Signed 16-bit samples, with the channels interleaved in one plane.
    PcmS16 = 100,
    /// 32-bit floats, one plane per channel.
    PcmFloatPlanar = 101,
    /// A picture in a pixel format that has no code here.
    Unrecognised = 999,
};

std::ostream& operator<<(std::ostream& out, FrameFormat format);

/// One plane of a frame. `size` is no bound for copying: it counts only one channel of interleaved audio, and rounds
/// the chroma of a picture of odd height down.
struct FramePlane {
    std::uint8_t* base = nullptr;
    std::uint64_t capacity = 0;
    /// Bytes from one line of a picture to the next; 0 for audio.
    std::int64_t stride = 0;
    std::uint64_t size = 0;
    std::uint8_t* data = nullptr;
};

/// What a frame holds and where.
struct FrameContent {
    static constexpr std::size_t kMaxPlanes = 3;

    MediaType mediaType = MediaType::None;
    FrameFormat format = FrameFormat::None;
    std::array<FramePlane, kMaxPlanes> planes{};
    std::size_t planeCount = 0;

    // Pictures only.
    std::int64_t width = 0;
    std::int64_t height = 0;

    // Audio only.
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;

    // Pixels to cut off the edges before a picture is shown.
    std::int64_t cropTop = 0;
    std::int64_t cropBottom = 0;
    std::int64_t cropLeft = 0;
    std::int64_t cropRight = 0;
};

class DecodedFrame;

/// Frees a frame together with whatever its planes point into, on the thread that dropped the last reference.
class FrameDeleter {
public:
    virtual ~FrameDeleter() = default;
    virtual void deleteFrame(DecodedFrame* frame) = 0;
};

/// A decoded picture or block of audio, with the header of the sample it came from. The planes point straight into the
/// codec's buffers. A frame is filled on a decoding thread and only read afterwards, so any thread may hold it.
class DecodedFrame : public SampleHeader, public FrameContent {
public:
    /// The deleter must outlive the frame.
    DecodedFrame(FrameDeleter& deleter, const FrameContent& content);
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;

    SampleHeader& header() { return *this; }
    const SampleHeader& header() const { return *this; }

    /// Throws `std::out_of_range` for a plane that the frame does not have.
    const FramePlane& plane(std::size_t index) const;

    /// The samples per channel of an audio block; 0 for anything else.
    std::uint64_t getSampleCount() const;

    /// The codec's own frame, if there is one. The deleter frees it.
    AVFrame* codecFrame() const { return codecFrame_; }
    void setCodecFrame(AVFrame* frame) { codecFrame_ = frame; }

private:
    friend void intrusive_ptr_add_ref(DecodedFrame* frame) noexcept;
    friend void intrusive_ptr_release(DecodedFrame* frame) noexcept;

    std::atomic<std::int32_t> refCount_{0};
    FrameDeleter& deleter_;
    AVFrame* codecFrame_ = nullptr;
};

void intrusive_ptr_add_ref(DecodedFrame* frame) noexcept;
void intrusive_ptr_release(DecodedFrame* frame) noexcept;

using DecodedFrameRef = boost::intrusive_ptr<DecodedFrame>;

/// Collects the description of a frame. Adding a fourth plane throws `std::logic_error`.
class DecodedFrameBuilder {
public:
    DecodedFrameBuilder(FrameDeleter& deleter, MediaType mediaType, FrameFormat format);

    DecodedFrameBuilder& addPlane(const FramePlane& plane);
    DecodedFrameBuilder& addPlanes(std::span<const FramePlane> planes);

    /// Adds one plane without stride for each size, stopping early at the first null data pointer.
    DecodedFrameBuilder& addPlanes(std::uint8_t* const* data, std::span<const std::uint64_t> sizes);

    DecodedFrameBuilder& setWidth(std::int64_t width) { return set(content_.width, width); }
    DecodedFrameBuilder& setHeight(std::int64_t height) { return set(content_.height, height); }
    DecodedFrameBuilder& setSampleRate(std::int64_t rate) { return set(content_.sampleRate, rate); }
    DecodedFrameBuilder& setChannels(std::int64_t channels) { return set(content_.channels, channels); }
    DecodedFrameBuilder& setCropTop(std::int64_t pixels) { return set(content_.cropTop, pixels); }
    DecodedFrameBuilder& setCropBottom(std::int64_t pixels) { return set(content_.cropBottom, pixels); }
    DecodedFrameBuilder& setCropLeft(std::int64_t pixels) { return set(content_.cropLeft, pixels); }
    DecodedFrameBuilder& setCropRight(std::int64_t pixels) { return set(content_.cropRight, pixels); }

    /// The only reference to a frame made with `new`, whose header is all zero.
    DecodedFrameRef build() const;

private:
    DecodedFrameBuilder& set(std::int64_t& field, std::int64_t value)
    {
        field = value;
        return *this;
    }

    FrameDeleter& deleter_;
    FrameContent content_;
};

} // namespace tervane
