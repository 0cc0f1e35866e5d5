/*
 * Checks calculations that need no window or device: where a picture is placed in a target, the
 * projection matrices, copying a frame into a YV12 surface, and positions in a ring buffer.
 * Expected values are written out, with edge cases chosen for rounding, overflow and empty input.
 */
#include "tests/support/media/frames.h"
#include "tvcore/windows/frame_copy.h"
#include "tvcore/windows/frame_layout.h"
#include "tvcore/windows/matrix.h"
#include "tvcore/windows/ring_buffer_cursor.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervane {
namespace {

constexpr FrameSize kHd{1920, 1080};
constexpr Rect kSquare{0, 0, 400, 400};
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Edges that fall between pixels move outward. In a 400 by 400 square a 1920 by 1080 picture is
// 225 high, which leaves bands of 87.5, so it runs from 87 to 313. A zoom takes in more of the
// picture to fill the target: half of 1920 by 1080 is 960 by 540, grows to 960 by 960 around row
// 540, and so covers rows 60 to 1020. If that would leave the picture, the region is shifted back
// inside.
TEST(FrameLayout, PlacesThePicture)
{
    constexpr auto fit = fitSourceRegion;
    constexpr auto stretch = stretchSourceRegion;
    constexpr Rect whole{0, 0, 1920, 1080};
    const struct {
        const char* name;
        FrameLayout actual;
        Rect source, output;
    } cases[] = {
        {"letterbox", fit(kHd, kSquare, {}), whole, {0, 87, 400, 313}},
        {"pillarbox", fit({1080, 1920}, kSquare, {}), {0, 0, 1080, 1920}, {87, 0, 313, 400}},
        {"same shape", fit(kHd, {10, 20, 330, 200}, {}), whole, {10, 20, 330, 200}},
        {"left of the origin", fit(kHd, {-400, -400, 0, 0}, {}), whole, {-400, -313, 0, -87}},
        {"one pixel", fit(kHd, {5, 5, 6, 6}, {}), whole, {5, 5, 6, 6}},
        {"one-pixel picture", fit({1, 1}, kSquare, {}), {0, 0, 1, 1}, kSquare},
        {"largest target",
         fit({200, 100}, {kMin, kMin, kMax, kMax}, {}),
         {0, 0, 200, 100},
         {kMin, kMin / 2 - 1, kMax, kMax / 2 + 1}},
        {"zoom", fit(kHd, kSquare, {0.25, 0.25, 0.75, 0.75}), {480, 60, 1440, 1020}, kSquare},
        {"zoom pulled down", fit(kHd, kSquare, {0, 0, 0.5, 0.5}), {0, 0, 960, 960}, kSquare},
        {"zoom pulled up", fit(kHd, kSquare, {0.5, 0.5, 1, 1}), {960, 120, 1920, 1080}, kSquare},
        {"zoom pulled left", fit({1080, 1920}, kSquare, {0.5, 0.5, 1, 1}), {120, 960, 1080, 1920}, kSquare},
        {"zoom pulled part of the way", fit(kHd, kSquare, {0, 0, 0.75, 0.75}), {0, 0, 1440, 1080}, {0, 75, 400, 400}},
        {"stretch", stretch(kHd, kSquare, {}), whole, kSquare},
        {"stretched zoom", stretch(kHd, kSquare, {0.25, 0.5, 0.75, 1}), {480, 540, 1440, 1080}, kSquare},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual.source, c.source) << c.name;
        EXPECT_EQ(c.actual.output, c.output) << c.name;
    }
}

TEST(FrameLayout, ShowsNothingOfWhatHasNoArea)
{
    // Empty and inverted rectangles, regions without area, and values that aren't numbers. The
    // target from kMax to kMin is inverted, but its width would wrap round to 1 in 32 bits and
    // look valid.
    const struct {
        FrameSize frame;
        Rect target;
        SourceRegion region;
    } cases[] = {
        {{0, 1080}, kSquare, {}},
        {{1920, 0}, kSquare, {}},
        {kHd, {}, {}},
        {kHd, {0, 7, 400, 7}, {}},
        {kHd, {400, 400, 0, 0}, {}},
        {kHd, {kMax, kMax, kMin, kMin}, {}},
        {kHd, kSquare, {0.5, 0.5, 0.5, 0.5}},
        {kHd, kSquare, {0.75, 0.75, 0.25, 0.25}},
        {kHd, kSquare, {kNan, kNan, kNan, kNan}},
        {kHd, kSquare, {1e300, 1e300, -1e300, -1e300}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitSourceRegion(c.frame, c.target, c.region).output, Rect()) << "case " << &c - cases;
        EXPECT_EQ(stretchSourceRegion(c.frame, c.target, c.region).output, Rect()) << "case " << &c - cases;
    }
}

TEST(FrameLayout, FitsAWholePicture)
{
    // The picture is scaled to 400 by 200 and centred, which leaves 100 above and below. The last
    // argument gives up its shape and fills the target.
    EXPECT_EQ(fitRect(kSquare, {200, 100}, false), (Rect{0, 100, 400, 300}));
    EXPECT_EQ(fitRect(kSquare, {100, 200}, false), (Rect{100, 0, 300, 400}));
    EXPECT_EQ(fitRect(kSquare, {100, 200}, true), kSquare);
    EXPECT_EQ(fitRect(kSquare, {}, false), Rect());
}

// Treats the point as a row vector, so the translation is in the last row, and divides by the
// fourth component, which a perspective matrix makes depend on depth.
void expectMaps(const Matrix& matrix, Vector3 from, Vector3 to)
{
    const auto column = [&](int i) {
        return from.x * matrix.rows[0][i] + from.y * matrix.rows[1][i] + from.z * matrix.rows[2][i] + matrix.rows[3][i];
    };
    EXPECT_NEAR(column(0) / column(3), to.x, 1e-5);
    EXPECT_NEAR(column(1) / column(3), to.y, 1e-5);
    EXPECT_NEAR(column(2) / column(3), to.z, 1e-5);
}

TEST(Matrix, ProjectionsMapTheirVolumeOntoTheViewport)
{
    constexpr Vector3 nearTopLeft{-1, 1, 0};
    constexpr Vector3 farBottomRight{1, -1, 1};

    // The corners are fractions of the whole picture: 50 of 200 is 0.25 and 10 of 100 is 0.1.
    const Matrix zoom = sourceProjection({200, 100}, {50, 10, 150, 40});
    expectMaps(zoom, {0.25f, 0.1f, 0}, nearTopLeft);
    expectMaps(zoom, {0.75f, 0.4f, 1}, farBottomRight);

    const Matrix ortho = orthoOffCenterMatrix(1, 3, 2, 6, 2, 10);
    expectMaps(ortho, {1, 6, 2}, nearTopLeft);
    expectMaps(ortho, {3, 2, 10}, farBottomRight);

    const Matrix offCenter = perspectiveOffCenterMatrix(1, 3, 2, 6, 2, 10);
    expectMaps(offCenter, {1, 6, 2}, nearTopLeft);
    // The far plane is five times as far away as the near one, so the corner (3, 2) has moved out
    // to (15, 10).
    expectMaps(offCenter, {15, 10, 10}, farBottomRight);

    const Matrix fov = perspectiveFovMatrix(std::numbers::pi_v<float> / 2, 2, 2, 10);
    // A right angle reaches 2 up at distance 2, and the aspect of 2 makes that 4 to the side. At
    // distance 10 it is 10 and 20.
    expectMaps(fov, {-4, 2, 2}, nearTopLeft);
    expectMaps(fov, {20, -10, 10}, farBottomRight);
}

TEST(Matrix, LookAtPutsTheEyeInTheOrigin)
{
    // The up vector is deliberately not of unit length and must not scale the result.
    const Matrix alongX = lookAtMatrix({1, 2, 3}, {5, 2, 3}, {0, 7, 0});
    expectMaps(alongX, {1, 2, 3}, {0, 0, 0});
    // Seen from the eye, the point is 4 ahead, 2 up and 1 to the right, as z grows to the left
    // when looking along x.
    expectMaps(alongX, {5, 4, 2}, {1, 2, 4});
    EXPECT_EQ(lookAtMatrix({}, {0, 0, 1}, {0, 1, 0}), identityMatrix());
}

/// Y is made of capitals, U of small letters and V of digits.
DecodedFrameRef letteredPicture(FrameSize size)
{
    // The steps per row are fixed at 6 and 3, so a narrower picture skips letters: at width 3 the
    // rows start with A, G and M.
    return test::makePicture({}, size, [](int plane, int x, int y) {
        return plane == 0 ? 'A' + 6 * y + x : (plane == 1 ? 'a' : '0') + 3 * y + x;
    });
}

std::string toYv12(const DecodedFrame& frame, FrameSize size, std::int32_t pitch)
{
    // Filled with dots, so that bytes the copy leaves alone, such as the padding of each row, show
    // up in the result.
    std::vector<std::uint8_t> surface(pitch * size.height * 3 / 2, '.');
    copyYv12Frame(frame, surface.data(), pitch, size);
    return {surface.begin(), surface.end()};
}

TEST(FrameCopy, Yv12HasVBeforeUAndStaysInsideTheSurface)
{
    EXPECT_EQ(toYv12(*letteredPicture({6, 4}), {6, 4}, 8), "ABCDEF..GHIJKL..MNOPQR..STUVWX..012.345.abc.def.");
    // With odd sizes the chroma is rounded down, here to a single sample in each plane, and U
    // still starts at byte 15 of the 18.
    EXPECT_EQ(toYv12(*letteredPicture({3, 3}), {3, 3}, 4), "ABC.GHI.MNO.0..a..");
}

TEST(FrameCopy, MalformedFrameOrSurfaceThrows)
{
    const DecodedFrameRef frame = letteredPicture({6, 4});
    // A pitch of 4 can't hold rows of six pixels.
    EXPECT_THROW(toYv12(*frame, {6, 4}, 4), std::runtime_error);
    // Each chroma row has three samples, so a stride of 2 is too short.
    frame->planes[2].stride = 2;
    EXPECT_THROW(toYv12(*frame, {6, 4}, 8), std::runtime_error);
    frame->planeCount = 2;
    EXPECT_THROW(toYv12(*frame, {6, 4}, 8), std::out_of_range);
}

TEST(RingBufferCursor, CountsWraps)
{
    RingBufferCursor play(4000);
    RingBufferCursor input(4000);
    play.setPosition(3000);
    input.advance(3000);
    EXPECT_EQ(play.distanceTo(input), 0u);

    // Going back from 3000 to 100 counts as having passed the end, so the total becomes 4100. The
    // lead is the signed difference, 3000 - 4100, while the distance always runs forward round the
    // ring: 1100 one way and 2900 the other.
    play.setPosition(100);
    EXPECT_EQ(testing::PrintToString(play), "100 (4100)");
    EXPECT_EQ(input.leadOver(play), -1100);
    EXPECT_EQ(input.distanceTo(play), 1100u);
    EXPECT_EQ(play.distanceTo(input), 2900u);

    // 3000 + 5000 is 8000, exactly two rounds, so the position is 0 again.
    input.advance(5000);
    EXPECT_EQ(testing::PrintToString(input), "0 (8000)");

    // Starts over with a ring of another size; distances between rings of different sizes have no
    // meaning and are refused.
    input.reset(2000);
    EXPECT_EQ(testing::PrintToString(input), "0 (0)");
    EXPECT_THROW(play.distanceTo(input), std::logic_error);
}

} // namespace
} // namespace tervane
