#pragma once

#include "tvcore/render/renderer.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tervane::test {

/// When the recordings of these tests begin: a day before a ManualClock starts.
inline constexpr Time kRecordingStart = Time::fromSeconds(1'703'980'800);

constexpr Duration ms(std::int64_t milliseconds)
{
    return Duration::milliseconds(milliseconds);
}

/// The time this many milliseconds into the recordings.
constexpr Time at(std::int64_t milliseconds)
{
    return kRecordingStart + ms(milliseconds);
}

/// The inverse of `at`, with -1 for time 0.
constexpr std::int64_t offsetOf(Time time)
{
    return time == Time() ? -1 : (time - kRecordingStart).totalMilliseconds();
}

using Lines = std::vector<std::string>;

/// The values with blanks between them, so that a sequence of calls can be compared as a list of lines.
template <typename First, typename... Rest>
std::string words(const First& first, const Rest&... rest)
{
    std::ostringstream text;
    text << first;
    ((text << ' ' << rest), ...);
    return text.str();
}

class RecordingRenderHandler final : public RenderHandler {
public:
    void unblockRender() override { record("unblock"); }
    void onFrameRendered(Time, Time frameTime, std::int32_t) override { record(words("shown", offsetOf(frameTime))); }
    void reportMediaStatus(mediastat::MediaStatus status, Time time) override { record(words(status, offsetOf(time))); }

    Lines takeCalls() { return std::exchange(calls_, {}); }

    /// Runs after the next call, once.
    std::function<void()> onNextCall;

private:
    void record(std::string call)
    {
        calls_.push_back(std::move(call));
        if (const auto action = std::exchange(onNextCall, {}))
            action();
    }

    Lines calls_;
};

} // namespace tervane::test
