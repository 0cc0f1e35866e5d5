/*
 * Draws pictures through a render surface on a small hidden window and judges them by the colours
 * that reach Present. The fixture hooks Present, copies the back buffer into a Screen at that
 * moment and returns a result that the test may choose. The usual picture has four coloured
 * quarters, so four sampled corners reveal wrong scaling, cropping, overlap or loss. A source
 * gives its frame away once, so unless a test refills it, a later picture comes from what the pane
 * kept. Hooks on Direct3D methods make calls fail or count them, and log lines tell which devices
 * and textures were made.
 */
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/frames.h"
#include "tests/windows/com_hook.h"
#include "tests/windows/test_window.h"
#include "tvcore/media/ffmpeg/ffmpeg_api.h"
#include "tvcore/windows/d3d_plain_frame_renderer.h"
#include "tvcore/windows/d3d_render_surface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <optional>

namespace tervane::test {
namespace {

using namespace std::chrono_literals;

constexpr FrameSize kSurfaceSize{320, 240};
constexpr FrameSize kPictureSize{72, 36};

/// The quarters of the test picture are red, green (above), blue and white (below).
std::uint8_t quarters(int plane, int x, int y)
{
    constexpr std::uint8_t kYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    const int scale = plane == 0 ? 1 : 2;
    // Chroma planes have half the resolution, so their coordinates are doubled first: column 18 of
    // plane 1 becomes 36, the first column of the right half of 72. The right half adds 1 to the
    // row index and the lower half adds 2.
    return kYuv[(x * scale >= int{kPictureSize.width} / 2) + 2 * (y * scale >= int{kPictureSize.height} / 2)][plane];
}

DecodedFrameRef planarPicture(FrameSize size = kPictureSize)
{
    return makePicture({}, size, quarters);
}

DecodedFrameRef packedPicture()
{
    // The first plane of a picture twice as wide has the right number of bytes.
    DecodedFrameRef frame = makePicture({}, {2 * kPictureSize.width, kPictureSize.height}, [](int, int byte, int y) {
        // Four bytes hold luma, U, luma, V. Byte 73 is U because 73 % 4 is 1, and 73 / 4 gives
        // chroma column 18, which falls in the right half. quarters() doubles y for chroma, hence
        // the y / 2.
        return byte % 2 == 0 ? quarters(0, byte / 2, y) : quarters(byte % 4 == 1 ? 1 : 2, byte / 4, y / 2);
    });
    frame->format = FrameFormat::Yuyv422;
    frame->planeCount = 1;
    frame->width = kPictureSize.width;
    return frame;
}

/// Hands out its frame once, as a paused stream does.
struct StillSource final : RenderFrameSource {
    DecodedFrameRef getCurrentFrame() override
    {
        // Runs before the frame is moved out, while the draw is still inside the source.
        if (onFetch)
            onFetch();
        return std::move(frame);
    }
    mediastat::MediaStatus getMediaStatus() const override { return {}; }
    Time getMediaStatusTime() const override { return {}; }

    DecodedFrameRef frame;
    std::function<void()> onFetch;
};

/// A back buffer at the moment of Present.
struct Screen {
    // Reads the render target through a system memory surface, which GetRenderTargetData requires
    // to match it in size and format. The pitch is kept because a row may take more than four
    // bytes a pixel.
    explicit Screen(IDirect3DDevice9& device)
    {
        ComPtr<IDirect3DSurface9> backBuffer, copy;
        D3DLOCKED_RECT locked{};
        device.GetRenderTarget(0, &backBuffer);
        size = surfaceSize(*backBuffer.Get());
        device.CreateOffscreenPlainSurface(size.width, size.height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        EXPECT_EQ(device.GetRenderTargetData(backBuffer.Get(), copy.Get()), S_OK);
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        pitch = locked.Pitch;
        bytes.assign(static_cast<std::uint8_t*>(locked.pBits),
                     static_cast<std::uint8_t*>(locked.pBits) + pitch * size.height);
        copy->UnlockRect();
    }

    Colour at(int x, int y) const
    {
        // The bytes of a pixel lie in the order blue, green, red, unused. An offset past the end
        // of the copy throws instead of reading stray memory.
        const std::uint8_t* pixel = &bytes.at(y * pitch + 4 * x);
        return {pixel[2], pixel[1], pixel[0]};
    }

    /// The colours just inside the corners of the rectangle, in reading order.
    std::vector<Colour> corners(const Rect& r) const
    {
        // Right and bottom are exclusive, so each sample has two pixels between it and the edge:
        // for 0 to 144 the columns are 2 and 141. That keeps blending at the edges out of the
        // comparison.
        return {at(r.left + 2, r.top + 2), at(r.right - 3, r.top + 2), at(r.left + 2, r.bottom - 3),
                at(r.right - 3, r.bottom - 3)};
    }

    FrameSize size;
    int pitch = 0;
    std::vector<std::uint8_t> bytes;
};

const std::vector<Colour> kPicture{kRed, kGreen, kBlue, kWhite};
const std::vector<Colour> kBlank(4, kBlack);
// Twice the size of the picture in both directions, so it fills the rectangle without black bars.
constexpr Rect kLeft{0, 0, 144, 72};
constexpr Rect kRight{160, 0, 304, 72};

/// A surface on a hidden window, with real objects of Direct3D's classes beside it through which to hook their methods.
class RenderSurface : public testing::Test {
protected:
    RenderSurface()
    {
        D3DPRESENT_PARAMETERS parameters{};
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.hDeviceWindow = probeWindow;
        parameters.Windowed = TRUE;
        anyDevice = getDirect3d().createDevice(parameters);
        if (!anyDevice)
            throw std::runtime_error("No Direct3D device");
        anyDevice->GetDirect3D(&anyDirect3d);
        anyDevice->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &anyTexture, nullptr);
        anyTexture->GetSurfaceLevel(0, &anySurface);

        presentHook.emplace(*anyDevice.Get(), [this](IDirect3DDevice9* device, auto...) {
            presented.emplace(*device);
            // The real Present is not called. A result set by a test is returned once, and later
            // calls succeed again.
            return std::exchange(presentResult, S_OK);
        });
        useDirect3d(getDirect3d());
    }

    void useDirect3d(const Direct3dLoader& direct3d)
    {
        surface.emplace(std::make_shared<ManualReactor>(), window, kSurfaceSize, direct3d);
    }

    std::shared_ptr<D3dRenderPane> addPane(const Rect& rect, DecodedFrameRef frame = planarPicture())
    {
        auto pane = surface->createPane();
        pane->setTargetRect(rect);
        // The pane keeps a pointer to the source. A deque leaves its elements in place when it
        // grows at the end, where a vector could move them.
        sources.emplace_back().frame = std::move(frame);
        pane->setFrameSource(&sources.back());
        return pane;
    }

    /// Throws when nothing is presented.
    Screen draw()
    {
        // Clears the last screen, so that a draw which never reaches Present cannot pass off an
        // old picture as its own.
        presented.reset();
        surface->draw();
        return presented.value();
    }

    LogCapture log;
    const TestWindow probeWindow, window;
    const Direct3dLoader plainDirect3d{nullptr};
    ComPtr<IDirect3DDevice9> anyDevice;
    ComPtr<IDirect3D9> anyDirect3d;
    ComPtr<IDirect3DTexture9> anyTexture;
    ComPtr<IDirect3DSurface9> anySurface;
    std::optional<ComHook<&IDirect3DDevice9::Present>> presentHook;
    std::optional<Screen> presented;
    HRESULT presentResult = S_OK;
    std::deque<StillSource> sources;
    // Declared last and so destroyed first, while the sources, the hook and the window it uses
    // still exist.
    std::optional<D3dRenderSurface> surface;
};

TEST_F(RenderSurface, DrawsBothLayoutsOnBothKindsOfDevice)
{
    ASSERT_TRUE(getDirect3d().isEx());
    ASSERT_FALSE(plainDirect3d.isEx());
    for (const Direct3dLoader* direct3d : {&getDirect3d(), &plainDirect3d}) {
        SCOPED_TRACE(direct3d->isEx() ? "9Ex" : "plain");
        useDirect3d(*direct3d);
        EXPECT_EQ(draw().corners({0, 0, 320, 240}), kBlank);

        const auto letterboxed = addPane({0, 0, 200, 200}, planarPicture());
        const Screen alone = draw();
        // A picture of 72x36 scaled to 200 wide is 100 high, which leaves bars of 50 above and
        // below.
        EXPECT_EQ(letterboxed->rendererTargetRect(), (Rect{0, 50, 200, 150}));
        EXPECT_EQ(alone.corners({0, 50, 200, 150}), kPicture);
        EXPECT_EQ(alone.corners({0, 45, 200, 155}), kBlank);

        addPane({150, 120, 294, 192}, packedPicture());
        const Screen both = draw();
        EXPECT_EQ(both.corners({150, 120, 294, 192}), kPicture);
        // The lower right sample, at 197, 147, lies under the second pane, whose upper left
        // quarter is red. Panes added later are drawn on top.
        EXPECT_EQ(both.corners({0, 50, 200, 150}), (std::vector{kRed, kGreen, kBlue, kRed}));
    }
}

TEST_F(RenderSurface, PaneAcceptsOnlyWhatItCanUpload)
{
    const auto pane = surface->createPane();
    const DecodedFrameRef frame = planarPicture();
    const auto accepts = [&](FrameFormat format, std::size_t planes) {
        frame->format = format;
        frame->planeCount = planes;
        return pane->isFrameSupported(*frame);
    };
    EXPECT_TRUE(accepts(FrameFormat::Yuv420Planar, 3) && accepts(FrameFormat::Yuyv422, 1) &&
                accepts(FrameFormat::D3d9Surface, 0));
    EXPECT_FALSE(accepts(FrameFormat::Yuv420Planar, 2) || accepts(FrameFormat::Yuyv422, 2) ||
                 accepts(FrameFormat::Rgb24, 1) || accepts(FrameFormat::Yuv420Contiguous, 1));
}

TEST_F(RenderSurface, PaneSettingsChangeThePicture)
{
    constexpr Rect square{0, 0, 200, 200};
    const auto pane = addPane(square);
    pane->setStretchMode(1);
    EXPECT_EQ(draw().corners(square), kPicture);

    // Only the right half of the picture is left, so green and white each span the whole width.
    pane->setSourceRegion({0.5, 0, 1, 1});
    EXPECT_EQ(draw().corners(square), (std::vector{kGreen, kGreen, kWhite, kWhite}));
    pane->resetSourceRegion();
    // The source is already empty, so the new renderer can get its picture only from what the pane
    // kept.
    pane->setFrameRenderer(std::make_shared<D3dPlainFrameRenderer>());
    EXPECT_EQ(draw().corners(square), kPicture);

    pane->setVisible(false);
    EXPECT_EQ(draw().corners(square), kBlank);
    pane->setVisible(true);
    // Detaching the source leaves the current frame on show; it takes dropCurrentFrame() to clear
    // it.
    pane->setFrameSource(nullptr);
    EXPECT_EQ(draw().corners(square), kPicture);
    pane->dropCurrentFrame();
    EXPECT_EQ(draw().corners(square), kBlank);
}

TEST_F(RenderSurface, RemakesAndUploadsOnlyWhatHasChanged)
{
    int uploads = 0;
    const auto counter = countCalls<&IDirect3DDevice9::StretchRect>(*anyDevice.Get(), uploads);
    addPane(kLeft);
    // The counts run on from the start of the test, so each expectation is the previous one plus
    // what the last step should cost.
    const auto expectAfterDraw = [&](std::size_t devices, std::size_t textures, int expectedUploads) {
        draw();
        EXPECT_EQ(log.count("Creating new device of size"), devices);
        EXPECT_EQ(log.count("Creating new texture of size"), textures);
        EXPECT_EQ(uploads, expectedUploads);
    };
    expectAfterDraw(1, 1, 1);
    surface->resize(kSurfaceSize);
    expectAfterDraw(1, 1, 1);
    sources[0].frame = planarPicture();
    expectAfterDraw(1, 1, 2);
    // The size is the same as before, but the other layout still needs a texture of its own.
    sources[0].frame = packedPicture();
    expectAfterDraw(1, 2, 3);
    sources[0].frame = planarPicture({71, 35});
    expectAfterDraw(1, 3, 4);
    // Textures go with their device, so the kept frame has to be uploaded again although the
    // source gives nothing new.
    surface->requestDeviceReset();
    expectAfterDraw(2, 4, 5);
    // Makes the device at once. The draw after it must not make another, or the count would be 4.
    ASSERT_TRUE(surface->createDeviceAtRequestedSize());
    expectAfterDraw(3, 5, 6);
}

TEST_F(RenderSurface, PausedPictureSurvivesResizesAndLostDevices)
{
    addPane(kLeft);
    // Each step changes one dimension only, so a check that compares just the width or just the
    // height would be caught.
    for (const FrameSize size : {FrameSize{320, 100}, FrameSize{200, 100}}) {
        surface->resize(size);
        const Screen screen = draw();
        EXPECT_EQ(screen.size, size);
        EXPECT_EQ(screen.corners(kLeft), kPicture);
    }
    for (const HRESULT result : {D3DERR_DEVICELOST, D3DERR_DEVICEHUNG, D3DERR_DEVICEREMOVED, E_FAIL}) {
        log.clear();
        presentResult = result;
        draw();
        // The draw before this one received the failure. This one must show the picture again, on
        // a new device for the three device errors and on the old one for E_FAIL.
        EXPECT_EQ(draw().corners(kLeft), kPicture);
        EXPECT_EQ(log.count("Creating new device of size 200x100"), result == E_FAIL ? 0u : 1u) << log.text();
    }
    // The log is cleared in each round, so this relies on E_FAIL being the last result in the
    // list.
    EXPECT_TRUE(log.contains("Present failed (0x80004005)"));

    surface->resize({});
    EXPECT_EQ(draw().size, (FrameSize{32, 32})) << "the window's own size";
}

TEST_F(RenderSurface, PausedPictureAppearsAfterAFailureAndNothingBeforeIt)
{
    IDirect3DDevice9& device = *anyDevice.Get();
    // The hooks are installed through the fixture's own objects but also catch the calls that the
    // surface makes on its device.
    ComPtr<IDirect3D9Ex> direct3dEx;
    queryInterface(*anyDirect3d.Get(), IID_IDirect3D9Ex, direct3dEx);
    const struct {
        const char* message;
        std::function<std::shared_ptr<void>()> arm;
        bool plain = false;
    } cases[] = {
        {"CreateDeviceEx failed with code 0x80004005",
         [&] { return failOnce<&IDirect3D9Ex::CreateDeviceEx>(*direct3dEx.Get()); }},
        {"CreateDevice failed with code 0x80004005",
         [&] { return failOnce<&IDirect3D9::CreateDevice>(*anyDirect3d.Get()); }, true},
        {"Failed to create offscreen surface of size 72x36, format 842094169 (0x80004005)",
         [&] { return failOnce<&IDirect3DDevice9::CreateOffscreenPlainSurface>(device); }},
        {"Failed to create texture of size 72x36, format 22 (0x80004005)",
         [&] { return failOnce<&IDirect3DDevice9::CreateTexture>(device); }},
        {"Failed to lock surface", [&] { return failOnce<&IDirect3DSurface9::LockRect>(*anySurface.Get()); }},
        {"Failed to get level 0 surface",
         [&] { return failOnce<&IDirect3DTexture9::GetSurfaceLevel>(*anyTexture.Get()); }},
        {"Failed to copy video frame to texture", [&] { return failOnce<&IDirect3DDevice9::StretchRect>(device); }},
        {"BeginScene failed (0x80004005)", [&] { return failOnce<&IDirect3DDevice9::BeginScene>(device); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        useDirect3d(c.plain ? plainDirect3d : getDirect3d());
        addPane(kLeft);
        int quads = 0;
        const auto counter = countCalls<&IDirect3DDevice9::DrawPrimitive>(device, quads);
        // Armed after the surface and its pane exist, so the failure strikes in a draw. The
        // returned object must live until the draws are done, because it keeps the hook in place.
        const auto failure = c.arm();

        std::string thrown;
        // Stops at the first attempt that draws a quad. A quad drawn without the picture would end
        // the loop too early and fail the colour check below.
        for (int attempt = 0; attempt < 3 && quads == 0; ++attempt) {
            try {
                surface->draw();
            } catch (const std::runtime_error& error) {
                thrown = error.what();
            }
        }
        // Some failures leave draw() as an exception and others are only logged, so either one
        // counts.
        EXPECT_TRUE(thrown == c.message || log.contains(c.message)) << log.text();
        ASSERT_EQ(quads, 1);
        EXPECT_EQ(presented->corners(kLeft), kPicture);
    }
}

TEST_F(RenderSurface, UploadsThatKeepThrowingDoNotHideALostDevice)
{
    using LockHook = ComHook<&IDirect3DSurface9::LockRect>;
    const LockHook hook(*anySurface.Get(), [&](auto* self, auto* locked, auto* rect, DWORD flags) {
        // Read-only locks are let through because Screen uses the same method to read the back
        // buffer.
        const bool refused = flags != D3DLOCK_READONLY && !log.contains("Device lost");
        return refused ? E_FAIL : LockHook::original(self, locked, rect, flags);
    });
    addPane(kLeft);
    presentResult = D3DERR_DEVICEREMOVED;

    EXPECT_THROW(surface->draw(), std::runtime_error);
    // The draw after the throw gets as far as Present without the picture, so the lost device is
    // noticed. The hook then stops refusing, and the third draw can upload.
    EXPECT_EQ(draw().corners(kLeft), kBlank);
    EXPECT_EQ(draw().corners(kLeft), kPicture);
}

TEST_F(RenderSurface, PaneThatCannotBeDrawnLeavesTheOthersAlone)
{
    addPane(kLeft);
    const auto grey = addPane(kRight, makePicture({}, kPictureSize));
    draw();
    {
        // The refused viewport is that of the grey pane: the left picture stays and the right
        // rectangle is black.
        const auto refusal = failOnce<&IDirect3DDevice9::SetViewport>(*anyDevice.Get(), D3DERR_INVALIDCALL, 1);
        const Screen screen = draw();
        EXPECT_EQ(screen.corners(kLeft), kPicture);
        EXPECT_EQ(screen.corners(kRight), kBlank);
    }
    // One rectangle is all zero and the other has its edges the wrong way round. Neither may
    // disturb the left pane.
    for (const Rect& empty : {Rect(), Rect{144, 72, 0, 0}}) {
        grey->setTargetRect(empty);
        EXPECT_EQ(draw().corners(kLeft), kPicture);
    }

    addPane(kRight);
    using TransformHook = ComHook<&IDirect3DDevice9::SetTransform>;
    // Only the first call throws, which hits the pane on the left. The one on the right is drawn
    // later and must still appear.
    const TransformHook hook(*anyDevice.Get(), [first = true](auto... arguments) mutable {
        return std::exchange(first, false) ? throw std::runtime_error("broken") : TransformHook::original(arguments...);
    });
    EXPECT_EQ(draw().corners(kRight), kPicture);
    EXPECT_TRUE(log.contains("Failed to render pane: broken"));
}

// Wine has no shared handles, so the hook stands in for them, with the pane's own device as the decoder's.
TEST_F(RenderSurface, HardwareFrameIsCroppedIntoTheSharedTexture)
{
    using CreateHook = ComHook<&IDirect3DDevice9::CreateTexture>;
    const CreateHook sharing(*anyDevice.Get(), [](auto* device, UINT width, UINT height, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, auto** texture, HANDLE* handle) {
        // A handle that is already set means the texture is being opened a second time. The caller
        // gets the same texture with a reference of its own, since both owners will release it.
        if (*handle) {
            (*texture = static_cast<IDirect3DTexture9*>(*handle))->AddRef();
            return S_OK;
        }
        const HRESULT result =
            CreateHook::original(device, width, height, levels, usage, format, pool, texture, nullptr);
        *handle = *texture;
        return result;
    });
    AVFrame codecFrame{};
    const DecodedFrameRef frame = planarPicture();
    frame->format = FrameFormat::D3d9Surface;
    // Leaves 28 of the 36 rows visible. The decoder below paints those blue and the rest red, so
    // red in a lower corner would mean the crop was ignored.
    frame->cropBottom = 8;
    frame->setCodecFrame(&codecFrame);
    addPane(kLeft, frame);

    ComPtr<IDirect3DSurface9> decoded;
    using BeginHook = ComHook<&IDirect3DDevice9::BeginScene>;
    // The pane's device first comes to hand here, after the first draw has looked for a surface.
    // That draw therefore logs the missing pointer and stays black, and the second one finds it.
    const BeginHook decoder(*anyDevice.Get(), [&](IDirect3DDevice9* device) {
        device->CreateRenderTarget(72, 36, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &decoded, nullptr);
        const RECT visible{0, 0, 72, 28};
        device->ColorFill(decoded.Get(), nullptr, D3DCOLOR_XRGB(255, 0, 0));
        device->ColorFill(decoded.Get(), &visible, D3DCOLOR_XRGB(0, 0, 255));
        codecFrame.data[3] = reinterpret_cast<std::uint8_t*>(decoded.Get());
        return BeginHook::original(device);
    });
    EXPECT_EQ(draw().corners(kLeft), kBlank);
    EXPECT_TRUE(log.contains("AVFrame does not have a surface pointer"));
    EXPECT_EQ(draw().corners(kLeft), std::vector(4, kBlue));
}

TEST_F(RenderSurface, PaneDroppedAndRemovedDuringItsUploadStaysUsable)
{
    struct Watcher final : FrameDeleter {
        void deleteFrame(DecodedFrame* frame) override
        {
            delete frame;
            deleted = true;
        }
        bool deleted = false;
    } watcher;
    const DecodedFrameRef pixels = planarPicture();
    auto pane = addPane(kLeft, new DecodedFrame(watcher, *pixels));
    const std::weak_ptr<D3dRenderPane> watchedPane = pane;

    using UnlockHook = ComHook<&IDirect3DSurface9::UnlockRect>;
    const UnlockHook hook(*anySurface.Get(), [&](IDirect3DSurface9* self) {
        // Taking the pointer out of pane makes this run once, though Screen unlocks a surface too.
        // The draw in progress must hold its own references, as the test gives up its last one
        // here.
        if (pane) {
            pane->dropCurrentFrame();
            surface->removePane(std::exchange(pane, nullptr));
            EXPECT_FALSE(watcher.deleted);
            EXPECT_FALSE(watchedPane.expired());
        }
        return UnlockHook::original(self);
    });
    EXPECT_EQ(draw().corners(kLeft), kBlank);
    EXPECT_TRUE(watcher.deleted);
    // The pane need not be gone until one more draw has ended.
    draw();
    EXPECT_TRUE(watchedPane.expired());
}

// A short wait can only miss a fault; it cannot make these two tests fail.
constexpr auto kMoment = 200ms;

TEST_F(RenderSurface, SourceIsNotDetachedWhileADrawIsInIt)
{
    const auto pane = addPane(kLeft);
    std::future<void> detach;
    sources[0].onFetch = [&] {
        detach = std::async(std::launch::async, [&] { pane->setFrameSource(nullptr); });
        // The detaching thread must still be waiting, because returning would allow its caller to
        // destroy a source that is in use. Waiting for it without a limit here would deadlock.
        EXPECT_EQ(detach.wait_for(kMoment), std::future_status::timeout);
    };
    draw();
    detach.get();
}

TEST_F(RenderSurface, LockHoldsOffOnlyTheDrawsOfOtherThreads)
{
    const auto pane = addPane(kLeft);
    surface->lock();
    // The lock is counted, so two unlocks by this thread are needed to release it.
    surface->lock();
    EXPECT_EQ(draw().corners(kLeft), kPicture);

    // What an event loop does with panes must not wait for a host that holds the lock.
    std::async(std::launch::async, [&] {
        surface->removePane(addPane(kRight));
        pane->setFrameSource(&sources[0]);
        // This thread does not hold the lock, so its unlock must not count. If it did, the single
        // unlock below would let the waiting draw through.
        surface->unlock();
    }).get();

    auto waiting = std::async(std::launch::async, [&] { return draw(); });
    surface->unlock();
    EXPECT_EQ(waiting.wait_for(kMoment), std::future_status::timeout);
    // Set while the draw still waits, so the picture must appear only at the new place.
    pane->setTargetRect(kRight);
    surface->unlock();
    const Screen screen = waiting.get();
    EXPECT_EQ(screen.corners(kLeft), kBlank);
    EXPECT_EQ(screen.corners(kRight), kPicture);
}

TEST(Direct3dLoader, FailedStartNamesItsResult)
{
    try {
        Direct3dLoader([](UINT, IDirect3D9Ex**) -> HRESULT { return D3DERR_NOTAVAILABLE; });
        FAIL();
    } catch (const Direct3dError& error) {
        // The number in brackets is the low 16 bits of the result: 0x086a is 2154.
        EXPECT_STREQ(error.what(), "Failed to initialize Direct3DEx: 0x8876086a (2154)");
    }
}

} // namespace
} // namespace tervane::test
