/*
 * Builds decoded pictures and audio blocks from given values, and turns pictures back into plain
 * bytes for comparison. The planes of a frame lie in an object that is handed to the builder as
 * the frame's deleter, so both are released in one step. Planes are filled and added first, then
 * the frame is built and given its time.
 */
#include "tests/support/media/frames.h"

#include <cstring>

namespace tervane::test {

namespace {

/// The memory of one frame's planes, which goes with that frame.
class FrameMemory final : public FrameDeleter {
public:
    // `capacity` is what is allocated; the plane itself reports `size` for both of its fields.
    // Earlier data pointers stay valid when `planes_` grows, because moving a vector keeps its
    // buffer.
    FramePlane addPlane(std::size_t capacity, std::size_t size, std::int64_t stride)
    {
        std::uint8_t* data = planes_.emplace_back(capacity).data();
        return {.base = data, .capacity = size, .stride = stride, .size = size, .data = data};
    }

    template <typename T>
    FramePlane addSamples(const std::vector<T>& values, std::size_t samplesPerChannel)
    {
        // All values are stored, but the plane reports the bytes of one channel: 8 interleaved
        // values in two channels take 16 bytes and report 8.
        const FramePlane plane = addPlane(values.size() * sizeof(T), samplesPerChannel * sizeof(T), 0);
        // The data pointer of an empty vector may be null, which `memcpy` does not allow even for
        // zero bytes.
        if (!values.empty())
            std::memcpy(plane.data, values.data(), values.size() * sizeof(T));
        return plane;
    }

    // The object deletes itself, so it must come from `new`, and nothing may touch it after this
    // call. The planes outlive the frame.
    void deleteFrame(DecodedFrame* frame) override
    {
        delete frame;
        delete this;
    }

private:
    std::vector<std::vector<std::uint8_t>> planes_;
};

DecodedFrameRef buildAt(Time time, const DecodedFrameBuilder& builder)
{
    DecodedFrameRef frame = builder.build();
    frame->time = time;
    return frame;
}

// Chroma planes have half the extent, rounded up: 15 becomes 8.
int planeExtent(std::int64_t pictureExtent, int plane)
{
    return static_cast<int>(plane == 0 ? pictureExtent : (pictureExtent + 1) / 2);
}

} // namespace

DecodedFrameRef makePicture(Time time, FrameSize size, const Painter& painter)
{
    auto& memory = *new FrameMemory;
    DecodedFrameBuilder builder(memory, MediaType::Video, FrameFormat::Yuv420Planar);
    for (int index = 0; index < 3; ++index) {
        const int width = planeExtent(size.width, index);
        const int height = planeExtent(size.height, index);
        // The stride is the next multiple of 64 above the width, never the width itself: 16 gives
        // 64 and 64 gives 128. Code that ignores the stride therefore reads padding.
        const int stride = (width / 64 + 1) * 64;
        const FramePlane plane =
            memory.addPlane(stride * (height + 1), stride * size.height / (index == 0 ? 1 : 2), stride);
        for (int y = 0; y < height; ++y) {
            // Only visible bytes are painted; the padding stays zero and so differs from the
            // default grey.
            for (int x = 0; x < width; ++x)
                plane.data[y * stride + x] = painter ? painter(index, x, y) : 128;
        }
        builder.addPlane(plane);
    }
    return buildAt(time, builder.setWidth(size.width).setHeight(size.height));
}

DecodedFrameRef makeAudioBlock(Time time, int sampleRate, int channels, const std::vector<std::int16_t>& interleaved)
{
    auto& memory = *new FrameMemory;
    DecodedFrameBuilder builder(memory, MediaType::Audio, FrameFormat::PcmS16);
    builder.addPlane(memory.addSamples(interleaved, interleaved.size() / channels));
    return buildAt(time, builder.setSampleRate(sampleRate).setChannels(channels));
}

DecodedFrameRef makeAudioBlock(Time time, int sampleRate, const std::vector<std::vector<float>>& channels)
{
    auto& memory = *new FrameMemory;
    DecodedFrameBuilder builder(memory, MediaType::Audio, FrameFormat::PcmFloatPlanar);
    // Planar audio has one plane for each channel, so here a plane's reported size covers all of
    // its values.
    for (const auto& channel : channels)
        builder.addPlane(memory.addSamples(channel, channel.size()));
    return buildAt(time, builder.setSampleRate(sampleRate).setChannels(std::ssize(channels)));
}

std::string pictureBytes(const DecodedFrame& picture)
{
    std::string bytes;
    for (int index = 0; index < 3; ++index) {
        const FramePlane& plane = picture.plane(index);
        // Copying row by row leaves the padding out: a 16x16 picture gives 256 + 64 + 64 = 384
        // bytes, whatever its strides.
        for (int y = 0; y < planeExtent(picture.height, index); ++y)
            bytes.append(reinterpret_cast<const char*>(plane.data + y * plane.stride),
                         planeExtent(picture.width, index));
    }
    return bytes;
}

} // namespace tervane::test
