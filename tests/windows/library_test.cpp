#include "tests/support/windows_program.h"
#include "tests/system/host.h"
#include "tests/windows/com_hook.h"
#include "tests/windows/test_window.h"
#include "tvcore/windows/direct_sound_device.h"

#include <gtest/gtest.h>

#include <complex>
#include <future>
#include <numbers>
#include <sstream>

// The DLL, used as a host uses it: its pictures are read from the screen and its sound from the speaker. CTest
// runs each of these cases alone, because there is only one of both and because sound that comes late is skipped.

namespace tervane::test {
namespace {

constexpr int kTone = 440;

constexpr CorvaRect kLeft{0, 0, 160, 90};
constexpr CorvaRect kRight{160, 0, 320, 90};

Simulator redAndBlueCameras()
{
    return Simulator({"--camera", "Red,scene=color=c=red,size=160x90,audio=g711,tone=" + std::to_string(kTone),
                      "--camera", "Blue,scene=color=c=blue,size=160x90"});
}

/// What the screen shows at that point of the window's client area.
Colour colourOnScreen(HWND window, int x, int y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    const HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

/// Records the speaker without a break for as long as it exists.
class Microphone {
public:
    /// Takes that many tenths of a second from the recording, and tells whether one of them has the simulator's tone.
    bool hearsTone(int tenths)
    {
        bool heard = false;
        for (int i = 0; i < tenths; ++i)
            heard |= nextAmplitude() > kToneAmplitude * 2 / 3;
        return heard;
    }

private:
    static constexpr int kRate = 8000;
    static constexpr double kToneAmplitude = 32768 / 8;

    /// Of `kTone`, in a block that is short because the phase jumps wherever a loaded machine has dropped some sound.
    double nextAmplitude()
    {
        std::istringstream block(recorder_.readLine());
        std::complex<double> sum;
        int count = 0;
        for (double sample = 0; block >> sample; ++count)
            sum += sample * std::polar(1.0, 2 * std::numbers::pi * kTone * count / kRate);
        return 2 * std::abs(sum) / count;
    }

    PeerProcess recorder_{{"sh", "-c",
                           "parec -d speaker.monitor --format=s16le --rate=8000 --channels=1 --latency-msec=50 | "
                           "stdbuf -oL od -An -v -td2 -w1600"}};
};

/// A host that plays both cameras live, the red one on the left, and draws them on a thread of its own.
class Drawing : public testing::Test {
protected:
    void SetUp() override
    {
        ShowWindow(window, SW_SHOW);
        check(corvaCreateRenderSurface(host.context(), window, 320, 180, &surface));
        host.own(surface, corvaDestroyRenderSurface);
        red = createStream("1");
        blue = createStream("2");
        left = createPane(kLeft, red);
        right = createPane(kRight, blue);
        player = host.createPlayer({red, blue});
        check(corvaStartLive(player));
        drawer = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                EXPECT_EQ(corvaDrawRenderSurface(surface), CORVA_OK);
                Sleep(10); // Wine does not wait for a retrace.
            }
        });
    }

    CorvaHandle createStream(const char* camera)
    {
        CorvaHandle stream = 0;
        check(corvaCreateStream(dvr, camera, CORVA_STREAM_HIGH, &stream));
        return host.own(stream, corvaDestroyStream);
    }

    CorvaHandle createPane(const CorvaRect& rect, CorvaHandle stream)
    {
        CorvaHandle pane = 0;
        check(corvaCreateRenderPane(surface, &rect, &pane));
        check(corvaAttachStreamToPane(pane, stream));
        return host.own(pane, corvaDestroyRenderPane);
    }

    static CorvaHandle streamOf(CorvaHandle pane)
    {
        CorvaHandle stream = 99;
        check(corvaGetPaneStream(pane, &stream));
        return stream;
    }

    /// Waits for that colour in the middle of the rectangle.
    testing::AssertionResult shows(const CorvaRect& rect, Colour expected)
    {
        Colour seen;
        const bool shown = waitUntil([&] {
            for (MSG message; PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);)
                DispatchMessageA(&message);
            seen = colourOnScreen(window, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
            return seen == expected;
        });
        return testing::AssertionResult(shown) << "the screen shows " << seen;
    }

    Simulator simulator = redAndBlueCameras();
    const TestWindow window{320, 180};
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
    CorvaHandle surface = 0, player = 0, red = 0, blue = 0, left = 0, right = 0;
    std::jthread drawer;
};

TEST_F(Drawing, CamerasAreSeenAndHeard)
{
    ASSERT_TRUE(shows(kLeft, kRed));
    ASSERT_TRUE(shows(kRight, kBlue));

    // Sound that comes late is skipped. The pause lets it queue up, so that even an overloaded machine plays some.
    Microphone microphone;
    const auto playsTone = [&] {
        check(corvaStartRecorded(player, Simulator::kRecordingStart));
        check(corvaPause(player));
        microphone.hearsTone(10);
        check(corvaResume(player));
        return microphone.hearsTone(15);
    };
    EXPECT_FALSE(playsTone()) << "sound starts off";

    check(corvaEnableAudio(red, 1));
    ASSERT_TRUE(waitUntil(playsTone));

    // The first attempts may still catch sound that was on its way.
    check(corvaEnableAudio(red, 0));
    bool heard = true;
    for (int attempt = 0; heard && attempt < 5; ++attempt)
        heard = playsTone();
    EXPECT_FALSE(heard);
}

TEST_F(Drawing, PausedPicturesFollowAResize)
{
    ASSERT_TRUE(shows(kLeft, kRed));
    ASSERT_TRUE(shows(kRight, kBlue));
    check(corvaPause(player));

    constexpr CorvaRect farCorner{320, 210, 480, 300};
    SetWindowPos(window, nullptr, 0, 0, 480, 300, SWP_NOZORDER);
    check(corvaLockRenderSurface(surface));
    check(corvaResizeRenderSurface(surface, 480, 300));
    check(corvaMoveRenderPane(left, &farCorner));
    check(corvaUnlockRenderSurface(surface));

    ASSERT_TRUE(shows(farCorner, kRed));
    EXPECT_TRUE(shows(kLeft, kBlack));
    EXPECT_TRUE(shows(kRight, kBlue));
}

TEST_F(Drawing, VideoBelongsToTheDisplayThatTookItLast)
{
    // From red to blue and back; the right pane is displaced meanwhile, and takes its stream back.
    check(corvaAttachStreamToPane(left, blue));
    ASSERT_TRUE(shows(kLeft, kBlue));
    EXPECT_EQ(streamOf(right), blue);
    check(corvaAttachStreamToPane(right, blue));
    check(corvaAttachStreamToPane(left, red));
    ASSERT_TRUE(shows(kLeft, kRed));
    ASSERT_TRUE(shows(kRight, kBlue));

    // A displaced pane cannot switch the video off.
    check(corvaEnableUserRendering(red));
    check(corvaDetachPane(left));
    EXPECT_EQ(streamOf(left), 0u);
    ASSERT_TRUE(shows(kLeft, kBlack));
    const Frame frame = waitForFrame(red);
    waitForFrame(red, [&](const Frame& later) { return later.time > frame.time; });

    // Nor can displaced user rendering.
    const CorvaHandle cover = createPane(kRight, red);
    check(corvaDisableUserRendering(red));
    ASSERT_TRUE(shows(kRight, kRed));

    check(corvaDestroyRenderPane(cover));
    EXPECT_TRUE(shows(kRight, kBlue));
}

TEST_F(Drawing, PanesMayBeChangedFromManyThreadsWhileTheyAreDrawn)
{
    const auto churn = [&](CorvaHandle stream, bool underLock) {
        for (int i = 0; i < 150; ++i) {
            CorvaHandle pane = 0;
            check(corvaCreateRenderPane(surface, &kLeft, &pane));
            if (underLock)
                check(corvaLockRenderSurface(surface));
            check(corvaMoveRenderPane(pane, &kRight));
            Sleep(1);
            check(corvaAttachStreamToPane(pane, stream));
            check(corvaUnlockRenderSurface(surface));
            Sleep(i % 8);
            if (i % 2 == 0)
                check(corvaDetachPane(pane));
            check(corvaDestroyRenderPane(pane));
        }
    };
    ASSERT_TRUE(shows(kLeft, kRed));
    std::future<void> threads[] = {std::async(std::launch::async, churn, red, true),
                                   std::async(std::launch::async, churn, red, false),
                                   std::async(std::launch::async, churn, blue, false)};
    for (auto& thread : threads)
        thread.get();

    check(corvaAttachStreamToPane(left, blue));
    check(corvaAttachStreamToPane(right, red));
    EXPECT_TRUE(shows(kLeft, kBlue));
    EXPECT_TRUE(shows(kRight, kRed));
}

TEST_F(Drawing, ASurfaceThatIsDestroyedUnderItsLockLetsAWaitingDrawGo)
{
    drawer = {};
    check(corvaLockRenderSurface(surface));
    std::promise<void> started;
    auto draw = std::async(std::launch::async, [&] {
        started.set_value();
        corvaDrawRenderSurface(surface);
    });
    started.get_future().wait();
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    check(corvaDestroyRenderSurface(surface));
    EXPECT_EQ(corvaUnlockRenderSurface(surface), CORVA_OK);
    draw.get();
}

TEST_F(Drawing, ASurfaceDestroyedUnderItsLockLivesUntilTheLastUnlock)
{
    // Its window closes while the host holds the lock twice.
    const auto close = [](CorvaHandle closed, const std::vector<CorvaHandle>& panes) {
        check(corvaLockRenderSurface(closed));
        check(corvaLockRenderSurface(closed));
        for (const CorvaHandle pane : panes)
            check(corvaDestroyRenderPane(pane));
        check(corvaDestroyRenderSurface(closed));

        CorvaHandle pane = 0;
        const CorvaResult gone[] = {
            corvaResizeRenderSurface(closed, 10, 10),
            corvaLockRenderSurface(closed),
            corvaCreateRenderPane(closed, &kLeft, &pane),
            std::async(std::launch::async, [&] { return corvaUnlockRenderSurface(closed); }).get(),
        };
        for (const CorvaResult& result : gone)
            EXPECT_EQ(result, CORVA_ERR_INVALID_HANDLE) << "call " << &result - gone;
        EXPECT_EQ(corvaUnlockRenderSurface(closed), CORVA_OK);
    };

    CorvaHandle other = 0, pane = 0;
    check(corvaCreateRenderSurface(host.context(), window, 320, 180, &other));
    check(corvaCreateRenderPane(other, &kLeft, &pane));
    close(other, {pane});
    EXPECT_EQ(corvaUnlockRenderSurface(other), CORVA_OK);
    EXPECT_EQ(corvaUnlockRenderSurface(other), CORVA_ERR_INVALID_HANDLE) << "it is gone";

    // A draw that waited for the lock draws nothing.
    drawer = {};
    check(corvaLockRenderSurface(surface));
    std::promise<void> started;
    auto draw = std::async(std::launch::async, [&] {
        started.set_value();
        return corvaDrawRenderSurface(surface);
    });
    started.get_future().wait();
    ASSERT_EQ(draw.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    close(surface, {left, right});
    check(corvaUnlockRenderSurface(surface));
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    check(corvaUnlockRenderSurface(surface));
    EXPECT_EQ(draw.get(), CORVA_ERR_INVALID_HANDLE);
    EXPECT_EQ(corvaUnlockRenderSurface(surface), CORVA_ERR_INVALID_HANDLE);
}

TEST_F(Drawing, BadArgumentsAreRefused)
{
    Host other;
    const CorvaHandle foreignStream = other.createStream(other.connect(simulator), "1");
    CorvaHandle out = 0;
    const CorvaResult invalidArguments[] = {
        corvaCreateRenderSurface(host.context(), nullptr, 1, 1, &out),
        corvaCreateRenderSurface(host.context(), window, 0x80000000, 1, &out),
        corvaCreateRenderSurface(host.context(), window, 1, 1, nullptr),
        corvaResizeRenderSurface(surface, 1, -1),
        corvaCreateRenderPane(surface, nullptr, &out),
        corvaCreateRenderPane(surface, &kLeft, nullptr),
        corvaMoveRenderPane(left, nullptr),
        corvaAttachStreamToPane(left, foreignStream),
        corvaGetPaneStream(left, nullptr),
    };
    for (const CorvaResult& result : invalidArguments)
        EXPECT_EQ(result, CORVA_ERR_INVALID_ARGUMENT) << "call " << &result - invalidArguments;
    EXPECT_EQ(corvaAttachStreamToPane(left, 0), CORVA_ERR_INVALID_HANDLE);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(streamOf(left), red);
}

/// Wine's DirectSoundCreate8 passes on the result of Initialize, which is where a missing card shows.
class NoSoundCard {
    const TestWindow window_;
    const DirectSoundDevice device_{window_};
    const std::shared_ptr<void> failure_ = failOnce<&IDirectSound8::Initialize>(device_.directSound(), DSERR_NODRIVER);

protected:
    NoSoundCard() { captureLog(); }
};

class DrawingWithoutSoundCard : NoSoundCard, public Drawing {};

TEST_F(DrawingWithoutSoundCard, VideoPlays)
{
    EXPECT_EQ(logLines("Failed to create DirectSound device: 0x88780078").size(), 1u);
    EXPECT_EQ(logLines("Failed to initialize DirectSound device: Failed to create DirectSound device").size(), 1u);
    EXPECT_EQ(corvaEnableAudio(red, 1), CORVA_OK);
    EXPECT_TRUE(shows(kLeft, kRed));
}

/// The example program, run with the same cameras.
class Viewer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(window = FindWindowA("CorvaViewer", nullptr)); }));
    }

    bool showsGrid(int width, int height)
    {
        return waitUntil([&] {
            return colourOnScreen(window, width / 4, height / 2) == kRed &&
                   colourOnScreen(window, width * 3 / 4, height / 2) == kBlue;
        });
    }

    /// Presses the key and waits for the text in the title.
    testing::AssertionResult keyGives(WPARAM key, std::string_view text)
    {
        PostMessageA(window, WM_KEYDOWN, key, 0);
        char status[256] = "";
        const bool shown = waitUntil([&] {
            GetWindowTextA(window, status, sizeof status);
            return std::string_view(status).find(text) != std::string_view::npos;
        });
        return testing::AssertionResult(shown) << status;
    }

    Simulator simulator{{"--camera", "Red,scene=color=c=red,size=160x90", "--camera",
                         "Blue,scene=color=c=blue,size=160x90", "--recording", "0:now"}};
    const WindowsProgram viewer{{"viewer.exe", "127.0.0.1", std::to_string(simulator.streamPort()),
                                 std::to_string(simulator.apiPort()), Simulator::kUser, Simulator::kPassword}};
    HWND window = nullptr;
};

TEST_F(Viewer, FollowsItsWindowAndItsKeys)
{
    ASSERT_TRUE(showsGrid(960, 540));
    SetWindowPos(window, nullptr, 0, 0, 400, 300, SWP_NOZORDER);
    ASSERT_TRUE(showsGrid(400, 250));

    ASSERT_TRUE(keyGives(VK_SPACE, "paused 1x"));
    const std::size_t starts = simulator.journal(" start ").size();
    PostMessageA(window, WM_KEYDOWN, VK_LEFT, 0);
    ASSERT_TRUE(waitUntil([&] { return simulator.journal(" start ").size() > starts; }));
    ASSERT_TRUE(keyGives(VK_DOWN, "paused 0.5x"));
    ASSERT_TRUE(keyGives(VK_SPACE, "playing 0.5x"));
    ASSERT_TRUE(keyGives('S', "sound of camera 1"));
    ASSERT_TRUE(keyGives('L', "playing 1x"));

    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(viewer.wait(), 0u);
}

} // namespace
} // namespace tervane::test
