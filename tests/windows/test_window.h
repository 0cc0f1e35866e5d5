#pragma once

#include <windows.h>

#include <cstdlib>
#include <ostream>

namespace tervane::test {

/// A window without a frame in the corner of the screen. It starts hidden, where it disturbs no other test.
class TestWindow {
public:
    explicit TestWindow(int width = 32, int height = 32)
        : window_(CreateWindowA("STATIC", "test", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr))
    {}
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow() { DestroyWindow(window_); }

    operator HWND() const { return window_; }

private:
    const HWND window_;
};

/// Colours compare equal when they are close, because devices differ in whether they expand the range of video.
struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const Colour& other) const
    {
        constexpr int kTolerance = 32;
        return std::abs(red - other.red) <= kTolerance && std::abs(green - other.green) <= kTolerance &&
               std::abs(blue - other.blue) <= kTolerance;
    }

    friend std::ostream& operator<<(std::ostream& out, const Colour& colour)
    {
        return out << "rgb(" << colour.red << ", " << colour.green << ", " << colour.blue << ')';
    }
};

inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kRed{255, 0, 0};
inline constexpr Colour kGreen{0, 255, 0};
inline constexpr Colour kBlue{0, 0, 255};

} // namespace tervane::test
