/*
 * Plays sound in the reactor's time: reads append samples to `output`, and the time since the
 * start tells how many of them have been played. The difference is what the card has buffered, and
 * `fill` keeps that topped up by scheduling itself.
 */
#include "tests/render/fake_audio_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace tervane::test {

void FakeAudioDevice::open(std::int32_t newSampleRate, std::int32_t newChannels, std::int32_t bytesPerSample)
{
    EXPECT_FALSE(started);
    EXPECT_EQ(bytesPerSample, 2);
    if (failsToOpen)
        throw std::runtime_error("No sound card");
    sampleRate = newSampleRate;
    channels = newChannels;
}

void FakeAudioDevice::start()
{
    started = true;
    startedAt_ = reactor_->timeProvider()->now();
    if (fillsItself)
        reactor_->post(token_, [this] { fill(); });
}

void FakeAudioDevice::stop()
{
    // Clearing the output sets the read position back to 0, to match the played count, which
    // begins anew at the next start. Renewing the token cuts off the pending `fill`, so that a
    // restart does not leave two running.
    started = false;
    output.clear();
    token_.renew();
}

std::uint64_t FakeAudioDevice::getPlayedSamples()
{
    if (!started)
        return 0;
    const auto elapsed = static_cast<double>((reactor_->timeProvider()->now() - startedAt_).totalMicroseconds());
    return static_cast<std::uint64_t>(elapsed * clockRate * sampleRate / Duration::kSecond);
}

std::vector<std::int16_t> FakeAudioDevice::pull(std::size_t frames, std::size_t minFrames)
{
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);

    // Separate allocations, so that an overrun shows, and cut in the middle of a sample.
    constexpr std::uint8_t kUnwritten = 0x55;
    // The odd length splits a sample between the segments: 1000 mono frames are 2000 bytes, cut
    // into 667 and 1333. Needs at least one frame.
    std::vector<std::uint8_t> first(frames * frameBytes / 3 | 1, kUnwritten);
    std::vector<std::uint8_t> second(frames * frameBytes - first.size(), kUnwritten);
    const MutableBuffer segments[] = {first, second};
    const std::uint64_t bytes = input->read(segments, minFrames * frameBytes, position());
    EXPECT_EQ(bytes % frameBytes, 0U);

    first.insert(first.end(), second.begin(), second.end());
    std::vector<std::int16_t> samples;
    // Low byte first; `at` throws if the stream claims more bytes than there was room for.
    for (std::size_t i = 0; i < bytes; i += 2)
        samples.push_back(static_cast<std::int16_t>(first.at(i) | first.at(i + 1) << 8));
    output.insert(output.end(), samples.begin(), samples.end());
    return samples;
}

std::int16_t FakeAudioDevice::currentSample()
{
    const std::uint64_t index = getPlayedSamples() * static_cast<std::uint64_t>(channels);
    return index < output.size() ? output[index] : 0;
}

void FakeAudioDevice::fill()
{
    // Signed, because time runs on during a stall and the played count can overtake what was read.
    const auto buffered = [this] { return static_cast<std::int64_t>(position() - getPlayedSamples()); };
    if (!stalled && buffered() < sampleRate) {
        const std::int64_t needed = std::max<std::int64_t>(sampleRate / 50 - buffered(), 0);
        pull(static_cast<std::size_t>(sampleRate - buffered()), static_cast<std::size_t>(needed));
    }

    // Comes back 20 ms before the buffer runs dry, within limits: 50 ms buffered give a wait of
    // 30, a full second gives 100, an empty buffer 10.
    const std::int64_t wait = std::clamp<std::int64_t>(buffered() * 1000 / sampleRate - 20, 10, 100);
    reactor_->schedule(token_, Duration::milliseconds(wait), [this] { fill(); });
}

} // namespace tervane::test
