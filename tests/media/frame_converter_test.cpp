/*
 * Checks the converter's three output formats pixel by pixel over many picture sizes, then the
 * calls it must refuse. Each format test paints a picture from a known function, derives the
 * expected bytes from the same values, and compares them with what the convert helper returns.
 * That helper puts the output directly before a guard page, so a write past the end faults, and
 * checks a margin in front for writes before the start. One converter serves a whole test, so it
 * also has to cope with a new size on every call.
 */
#include "tests/media/guarded_buffer.h"
#include "tests/support/media/frames.h"
#include "tvcore/media/ffmpeg/ffmpeg_frame_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tervane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xee;

std::vector<FrameSize> pictureSizes()
{
    // Odd widths and heights leave a last column or row without a full chroma sample. The loop
    // adds every width from 1 to 130, so each remainder that block-wise code can leave at the end
    // of a row occurs.
    std::vector<FrameSize> sizes{{640, 480}, {360, 240}, {854, 480}, {321, 241}, {1366, 4}, {320, 241}};
    for (std::uint32_t width = 1; width <= 130; ++width)
        sizes.insert(sizes.end(), {{width, 1}, {width, 6}, {width, 7}});
    return sizes;
}

/// Never gives kUntouched or 0.
std::uint8_t pattern(int plane, int x, int y)
{
    // The remainder keeps the value within 16 to 215, below kUntouched (238). Plane 1, x 2, y 3
    // gives 16 + 77 = 93; the next pixel differs by 3, so a shifted row shows.
    return static_cast<std::uint8_t>(16 + (plane * 50 + x * 3 + y * 7) % 200);
}

class FrameConverterTest : public testing::Test {
protected:
    /// Converts into a buffer that ends at a guard page, which also leaves it unaligned for most sizes.
    Bytes convert(const DecodedFrameRef& picture, FrameFormat format)
    {
        constexpr std::size_t kMargin = 64;
        const std::size_t size = converter_.getBufferSize(picture->width, picture->height, format);
        const GuardedBuffer memory(size + kMargin);
        // Counting back from the end makes the last output byte the last accessible one.
        std::uint8_t* buffer = memory.end() - size;
        std::fill(buffer - kMargin, memory.end(), kUntouched);

        EXPECT_EQ(converter_.convert(picture, format, buffer, size), picture->height);
        EXPECT_EQ(Bytes(buffer - kMargin, buffer), Bytes(kMargin, kUntouched));
        return {buffer, memory.end()};
    }

    template <typename Error>
    void expectRefusal(const DecodedFrameRef& picture, FrameFormat format, std::size_t size, const char* message)
    {
        Bytes buffer(size, kUntouched);
        try {
            converter_.convert(picture, format, buffer.data(), size);
            ADD_FAILURE() << "Expected: " << message;
        } catch (const Error& error) {
            // Another exception type is not caught here and fails the test by itself.
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_EQ(buffer, Bytes(size, kUntouched));
    }

    FfmpegFrameConverter converter_;
};

TEST_F(FrameConverterTest, EveryRgbPixelIsWrittenAndBlueStaysBlue)
{
    // Blue in limited-range BT.601. With red and blue swapped, the first byte of each pixel would
    // be near 255 instead of 0.
    constexpr std::uint8_t kBlueYuv[] = {41, 240, 110};
    constexpr int kBlueRgb[] = {0, 0, 255};
    for (const FrameSize size : pictureSizes()) {
        const auto picture = makePicture({}, size, [&](int plane, int, int) { return kBlueYuv[plane]; });
        const Bytes rgb = convert(picture, FrameFormat::Rgb24);
        ASSERT_EQ(rgb.size(), 3 * size.width * size.height);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i)
            wrong += std::abs(rgb[i] - kBlueRgb[i % 3]) > 4;
        EXPECT_EQ(wrong, 0u) << size;
    }
}

TEST_F(FrameConverterTest, PackedYuvHoldsEveryPixelInPlace)
{
    // Chroma is interpolated between rows, so here it changes only along them.
    const Painter stripes = [](int plane, int x, int y) { return pattern(plane, x, plane == 0 ? y : 0); };
    for (const FrameSize size : pictureSizes()) {
        Bytes expected;
        for (int y = 0; y < static_cast<int>(size.height); ++y) {
            for (int x = 0; x < static_cast<int>(size.width); ++x) {
                expected.push_back(stripes(0, x, y));
                // Even pixels carry plane 1 and odd ones plane 2, both from column x / 2: pixel 5
                // takes plane 2, column 2. A row of odd width ends without its plane 2 byte.
                expected.push_back(stripes(1 + x % 2, x / 2, y / 2));
            }
        }
        EXPECT_TRUE(convert(makePicture({}, size, stripes), FrameFormat::Yuyv422) == expected) << size;
    }
}

TEST_F(FrameConverterTest, ContiguousYuvHoldsThePlanesInARowAndZerosBetween)
{
    for (const FrameSize size : pictureSizes()) {
        const int width = size.width;
        const int height = size.height;
        const int luma = width * height;
        // The offsets come from the luma size, but the planes from halved sides rounded down. For
        // 321x241 luma is 77361 and the last plane starts at 96701; each chroma plane fills 160 *
        // 120 = 19200 of its 19340 bytes, and 140 zeros follow.
        const int starts[] = {0, luma, luma + luma / 4};
        Bytes expected(luma * 3 / 2);
        for (int plane = 0; plane < 3; ++plane) {
            const int divisor = plane == 0 ? 1 : 2;
            for (int y = 0; y < height / divisor; ++y) {
                for (int x = 0; x < width / divisor; ++x)
                    expected[starts[plane] + y * (width / divisor) + x] = pattern(plane, x, y);
            }
        }
        EXPECT_TRUE(convert(makePicture({}, size, pattern), FrameFormat::Yuv420Contiguous) == expected) << size;
    }
}

TEST_F(FrameConverterTest, RefusesBeforeWritingAnything)
{
    constexpr std::size_t kRgbSize = 16 * 16 * 3;
    const auto picture = makePicture({}, {16, 16});
    expectRefusal<std::invalid_argument>(picture, FrameFormat::Yuv420Planar, kRgbSize, "Unsupported frame format");

    // The picture gets worse step by step, which pins the order of the checks: the buffer size is
    // reported before the input format, and the format before the missing plane.
    picture->planeCount = 2;
    expectRefusal<std::out_of_range>(picture, FrameFormat::Rgb24, kRgbSize, "Buffer index out of range");

    picture->format = FrameFormat::Yuyv422;
    expectRefusal<std::invalid_argument>(picture, FrameFormat::Rgb24, kRgbSize - 1, "Buffer too small");
    expectRefusal<std::invalid_argument>(picture, FrameFormat::Rgb24, kRgbSize, "Unsupported input frame format");

    expectRefusal<std::runtime_error>(makePicture({}, {0, 0}), FrameFormat::Rgb24, kRgbSize,
                                      "Failed to create scaling context");
    EXPECT_EQ(convert(makePicture({}, {16, 16}), FrameFormat::Yuyv422), Bytes(16 * 16 * 2, 128));
}

} // namespace
} // namespace tervane::test
