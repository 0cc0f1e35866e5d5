#include "tests/render/helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/frames.h"
#include "tests/windows/com_hook.h"
#include "tests/windows/test_window.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/audio_renderer.h"
#include "tvcore/windows/direct_sound_output_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace tervane::test {
namespace {

// With one channel of 16 bits, a millisecond is 8 samples.
constexpr int kRate = 8000;
constexpr std::size_t kSamplesPerMs = 8;
constexpr std::int16_t kRubbish = -1;

using Samples = std::vector<std::int16_t>;

/// Never silence and never `kRubbish`, and out of step with the length of the buffer.
std::int16_t ramp(std::uint64_t position)
{
    return static_cast<std::int16_t>(1 + position % 30011);
}

struct RampStream final : AudioInputStream {
    std::uint64_t read(const BufferVector<MutableBuffer>& segments, std::uint64_t minBytes,
                       std::uint64_t position) override
    {
        ++reads;
        lastRoom = segments.totalBytes();
        lastMinBytes = minBytes;
        if (onRead)
            onRead();
        if (empty)
            return silence(segments, minBytes);
        std::uint64_t written = 0;
        for (const MutableBuffer& segment : segments) {
            for (std::int16_t& sample : std::span(reinterpret_cast<std::int16_t*>(segment.data), segment.size / 2)) {
                if (written < samplesPerRead)
                    sample = ramp(position + written++);
            }
        }
        return 2 * written;
    }

    /// As a renderer with nothing queued: silence, and only as much as is needed.
    static std::uint64_t silence(const BufferVector<MutableBuffer>& segments, std::uint64_t bytes)
    {
        std::uint64_t left = bytes;
        for (const MutableBuffer& segment : segments) {
            const std::size_t part = std::min<std::uint64_t>(segment.size, left);
            std::fill_n(segment.data, part, std::uint8_t{0});
            left -= part;
        }
        return bytes;
    }

    bool empty = false;
    std::uint64_t samplesPerRead = std::numeric_limits<std::uint64_t>::max();
    std::function<void()> onRead;
    int reads = 0;
    std::uint64_t lastRoom = 0;
    std::uint64_t lastMinBytes = 0;
};

/// Takes the place of the hardware behind DirectSound's real buffers: it plays when the test says so, and into `heard`.
class SoundCard {
public:
    explicit SoundCard(IDirectSoundBuffer8& anyBuffer)
    {
        hook<&IDirectSoundBuffer8::GetCurrentPosition>(anyBuffer, [this](auto*, DWORD* play, DWORD* write) -> HRESULT {
            constexpr std::size_t kWriteLead = 10 * kSamplesPerMs;
            if (FAILED(gone))
                return gone;
            *play = 2 * position;
            *write = playing ? 2 * ((position + kWriteLead) % memory_.size()) : *play;
            return DS_OK;
        });
        hook<&IDirectSoundBuffer8::SetCurrentPosition>(anyBuffer, [this](auto*, DWORD bytes) -> HRESULT {
            if (FAILED(gone))
                return gone;
            position = bytes / 2;
            return DS_OK;
        });
        hook<&IDirectSoundBuffer8::Play>(anyBuffer, [this](IDirectSoundBuffer8* buffer, DWORD, DWORD, DWORD flags) {
            EXPECT_EQ(flags, DWORD{DSBPLAY_LOOPING});
            const HRESULT result = FAILED(gone) ? gone : lost ? DSERR_BUFFERLOST : playResult;
            playing = SUCCEEDED(result);
            findMemory(*buffer);
            return result;
        });
        hook<&IDirectSoundBuffer8::Stop>(anyBuffer, [this](auto*) {
            playing = false;
            return FAILED(gone) ? gone : DS_OK;
        });
        hook<&IDirectSoundBuffer8::Restore>(anyBuffer, [this](auto*) -> HRESULT {
            if (FAILED(gone) || lostForGood)
                return FAILED(gone) ? gone : DSERR_BUFFERLOST;
            lost = false;
            return DS_OK;
        });
        hook<&IDirectSoundBuffer8::Lock>(anyBuffer, [this](auto... arguments) {
            const HRESULT result = FAILED(gone) ? gone : lost ? DSERR_BUFFERLOST : lockResult;
            locks += SUCCEEDED(result);
            return FAILED(result) || lockIsEmpty ? result : LockHook::original(arguments...);
        });
        hook<&IDirectSoundBuffer8::Unlock>(anyBuffer, [this](auto...) {
            --locks;
            return DS_OK;
        });
    }

    void play(std::size_t samples)
    {
        for (; playing && !frozen && samples > 0; --samples) {
            heard.push_back(memory_[position]);
            position = (position + 1) % memory_.size();
        }
    }

    void loseBuffer()
    {
        lost = true;
        playing = false;
        std::ranges::fill(memory_, kRubbish);
    }

    std::vector<std::int16_t> heard;
    std::size_t position = 0;
    bool playing = false;
    bool lost = false;
    /// What every call gives, once the card has been taken out.
    HRESULT gone = DS_OK;
    bool lostForGood = false;
    /// Plays nothing, and its play cursor stands still.
    bool frozen = false;
    int locks = 0;
    HRESULT playResult = DS_OK;
    HRESULT lockResult = DS_OK;
    bool lockIsEmpty = false;

private:
    using LockHook = ComHook<&IDirectSoundBuffer8::Lock>;

    template <auto Method>
    void hook(IDirectSoundBuffer8& buffer, typename ComHook<Method>::Handler handler)
    {
        hooks_.push_back(std::make_shared<ComHook<Method>>(buffer, std::move(handler)));
    }

    void findMemory(IDirectSoundBuffer8& buffer)
    {
        void* data = nullptr;
        DWORD bytes = 0;
        LockHook::original(&buffer, 0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
        memory_ = {static_cast<std::int16_t*>(data), bytes / 2};
    }

    std::span<std::int16_t> memory_;
    std::vector<std::shared_ptr<void>> hooks_;
};

ComPtr<IDirectSoundBuffer8> makeAnyBuffer(DirectSoundDevice& device)
{
    WAVEFORMATEX format = pcmWaveFormat(kRate, 1, 2);
    const DSBUFFERDESC description{sizeof description, 0, 1024, 0, &format, {}};
    ComPtr<IDirectSoundBuffer> plainBuffer;
    ComPtr<IDirectSoundBuffer8> buffer;
    device.directSound().CreateSoundBuffer(&description, &plainBuffer, nullptr);
    queryInterface(*plainBuffer.Get(), IID_IDirectSoundBuffer8, buffer);
    return buffer;
}

class SoundOutput : public testing::Test {
protected:
    void start()
    {
        output.setInputStream(&stream);
        output.open(kRate, 1, 2);
        output.start();
        reactor->runPending();
    }

    void play(int milliseconds)
    {
        for (int i = 0; i < milliseconds; ++i) {
            card.play(kSamplesPerMs);
            reactor->advance(Duration::milliseconds(1));
        }
    }

    int millisecondsToNextRead()
    {
        int waited = 0;
        for (const int before = stream.reads; stream.reads == before && waited < 1000; ++waited)
            play(1);
        return waited;
    }

    /// Checks that what was heard, from that sample on, is what the stream had for each position.
    void expectRampFrom(std::size_t first)
    {
        ASSERT_GT(card.heard.size(), first);
        for (std::size_t i = first; i < card.heard.size(); ++i)
            ASSERT_EQ(card.heard[i], ramp(i)) << "sample " << i;
    }

    void expectStopped()
    {
        const int reads = stream.reads;
        play(600);
        EXPECT_EQ(stream.reads, reads);
        EXPECT_FALSE(card.playing);
        EXPECT_EQ(card.locks, 0);
        EXPECT_EQ(output.getPlayedSamples(), 0u);
    }

    LogCapture log;
    const TestWindow window;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<DirectSoundDevice> device = createDirectSoundDevice(window);
    SoundCard card{*makeAnyBuffer(*device).Get()};
    RampStream stream;
    DirectSoundOutputDevice output{reactor, device, SoundFocus::Global};
};

TEST_F(SoundOutput, PlaysARampThroughTwoWrapsWithoutGapOrRepeat)
{
    start();
    EXPECT_EQ(stream.lastRoom, 16000u);
    EXPECT_EQ(stream.lastMinBytes, 320u);

    // Neither of these may disturb it.
    play(30);
    output.open(kRate, 1, 2);
    output.start();

    play(8970);
    expectRampFrom(0);
    EXPECT_EQ(output.getPlayedSamples(), 9u * kRate);
    EXPECT_EQ(stream.reads, 91);
    EXPECT_EQ(stream.lastMinBytes, 0u);

    output.stop();
    expectStopped();
    card.heard.clear();
    start();
    play(1500);
    expectRampFrom(0);
}

TEST_F(SoundOutput, ComesBackBeforeTheSoundRunsOut)
{
    for (const auto& [queued, wait] : {std::pair{240, 100}, {70, 50}, {25, 10}}) {
        output.stop();
        stream.samplesPerRead = queued * kSamplesPerMs;
        start();
        EXPECT_EQ(millisecondsToNextRead(), wait);
    }
}

TEST_F(SoundOutput, UnderrunDuringAReadIsCaughtUpAtOnce)
{
    stream.samplesPerRead = 200 * kSamplesPerMs;
    start();
    stream.onRead = [&] {
        card.play(500 * kSamplesPerMs);
        output.getPlayedSamples();
    };
    play(100);
    stream.onRead = nullptr;

    EXPECT_EQ(millisecondsToNextRead(), 10);
    EXPECT_TRUE(log.contains("Write cursor overtook input cursor by 3520 bytes!")) << log.text();
    play(1000);
    expectRampFrom(620 * kSamplesPerMs);
}

TEST_F(SoundOutput, LateFillPlaysSilenceNotTheLapBefore)
{
    // A host callback or a slow log can hold the loop's thread while the card plays on. Every byte of the buffer holds
    // sound of a lap before, and with nothing queued the fills keep only 20 ms ahead of the card. A fill may come as
    // late as the lap less its own wait (100 ms with a full queue); after that the card plays the buffer once more.
    for (const bool queued : {false, true}) {
        for (const int late : {100, 1500, 3000, 3850}) {
            SCOPED_TRACE(testing::Message() << (queued ? "full" : "empty") << " queue, " << late << " ms late");
            output.stop();
            card.heard.clear();
            stream = {};
            start();
            play(4500);
            stream.empty = !queued;
            play(1200);
            millisecondsToNextRead();

            const std::size_t stalled = card.heard.size();
            card.play(late * kSamplesPerMs);
            play(300);
            std::size_t stale = 0;
            std::size_t first = 0;
            for (std::size_t i = card.heard.size(); i-- > stalled;) {
                if (card.heard[i] != 0 && card.heard[i] != ramp(i)) {
                    ++stale;
                    first = i - stalled;
                }
            }
            EXPECT_EQ(stale / kSamplesPerMs, 0u)
                << "ms of old sound, the first " << first / kSamplesPerMs << " ms into the stall";
        }
    }
}

TEST_F(SoundOutput, KeepsTryingWhileDirectSoundFails)
{
    const struct {
        const char* message;
        std::function<void(bool)> setFailing;
        bool fromTheStart = false;
    } cases[] = {
        {"Failed to lock DirectSound buffer: 0x80004005", [&](bool on) { card.lockResult = on ? E_FAIL : DS_OK; }},
        {"dsBuffer->Lock returned no buffers", [&](bool on) { card.lockIsEmpty = on; }},
        {"Failed to play the DirectSound buffer: 0x80004005", [&](bool on) { card.playResult = on ? E_FAIL : DS_OK; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        output.stop();
        card.heard.clear();
        c.setFailing(c.fromTheStart);
        start();
        c.setFailing(true);
        play(1550);
        EXPECT_GE(log.count(c.message), 15u);

        c.setFailing(false);
        play(5000);
        expectRampFrom(1610 * kSamplesPerMs);
        EXPECT_EQ(card.locks, 0);
    }
}

TEST_F(SoundOutput, LostBufferIsRestoredAndPlayedAgain)
{
    // The loss is noticed by Lock, or by Play when the buffer is full.
    for (const HRESULT firstPlay : {S_OK, E_FAIL}) {
        output.stop();
        card.heard.clear();
        card.playResult = firstPlay;
        start();
        play(101);
        card.playResult = DS_OK;
        card.loseBuffer();

        play(6000);
        EXPECT_EQ(std::ranges::count(card.heard, kRubbish), 0);
        expectRampFrom(1100 * kSamplesPerMs);
        EXPECT_EQ(card.locks, 0);
    }
}

TEST_F(SoundOutput, StopsCleanlyWhenItsStreamFailsOrLeaves)
{
    const std::function<void()> endings[] = {
        [&] {
            stream.samplesPerRead = 0;
            play(1100);
            EXPECT_TRUE(log.contains("Only read 0 bytes, needed"));
        },
        [&] {
            stream.onRead = [] { throw std::out_of_range("bad block"); };
            EXPECT_THROW(play(100), std::out_of_range);
        },
        [&] {
            stream.onRead = [&] { output.stop(); };
            play(100);
        },
        [&] { output.setInputStream(nullptr); },
        [&] {
            card.loseBuffer();
            play(50);
            output.stop();
        },
    };
    for (const auto& end : endings) {
        SCOPED_TRACE(&end - endings);
        stream = {};
        start();
        play(250);
        ASSERT_TRUE(card.playing);
        end();
        expectStopped();
    }
}

TEST_F(SoundOutput, FailedOpenLeavesItClosedAndCanBeRepeated)
{
    output.open(kRate, 1, 2);
    EXPECT_THROW(output.start(), std::logic_error) << "no stream";
    start();
    play(50);

    const auto failure = failOnce<&IDirectSound8::CreateSoundBuffer>(device->directSound(), DSERR_OUTOFMEMORY);
    EXPECT_THROW(output.open(kRate, 2, 2), std::runtime_error);
    expectStopped();
    EXPECT_THROW(output.start(), std::logic_error) << "no buffer";
    EXPECT_THROW(output.open(0, 0, 2), std::runtime_error);
    EXPECT_THROW(output.open(std::numeric_limits<std::int32_t>::max(), 8, 2), std::runtime_error);

    output.open(kRate, 2, 2);
    output.start();
    reactor->runPending();
    EXPECT_EQ(stream.lastRoom, 32000u);
    EXPECT_TRUE(card.playing);
}

TEST_F(SoundOutput, RendererTakesEverythingWhileTheCardIsGoneAndIsHeardInStepOnceItIsBack)
{
    const struct {
        const char* name;
        std::function<void(bool)> setGone;
    } cases[] = {
        {"taken out",
         [&](bool on) {
             card.gone = on ? DSERR_NODRIVER : DS_OK;
             card.playing &= !on;
         }},
        {"lost for good",
         [&](bool on) {
             card.lostForGood = on;
             if (on)
                 card.loseBuffer();
         }},
        {"halted", [&](bool on) { card.frozen = on; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clock = std::make_shared<RenderClock>(reactor->timeProvider());
        clock->setTime(at(0));
        const auto renderer = std::make_shared<AudioRenderer>(
            reactor, std::make_shared<DirectSoundOutputDevice>(reactor, device, SoundFocus::Global));
        RecordingRenderHandler handler;
        renderer->setRenderClock(clock);
        renderer->setRenderHandler(&handler);
        card.heard.clear();

        // As a live camera sends it: every 40 ms a block of 40 ms that is due 100 ms later, with its number in it.
        int refusals = 0;
        std::int64_t elapsed = 0;
        std::int16_t next = 1;
        const auto dueTimeOf = [](std::int16_t block) { return 40 * (block - 1) + 100; };
        const auto live = [&](int milliseconds) {
            for (const std::int64_t end = elapsed + milliseconds; elapsed < end; elapsed += 40, ++next) {
                const Samples samples(40 * kSamplesPerMs, next);
                refusals += !renderer->queue(
                    RenderElement::ofFrame(makeAudioBlock(at(dueTimeOf(next)), kRate, 1, samples)), false);
                play(40);
            }
        };
        live(2000);
        ASSERT_GT(std::ranges::count(card.heard, next - 20), 0);

        log.clear();
        c.setGone(true);
        live(10'000);
        EXPECT_EQ(refusals, 0);
        EXPECT_EQ(handler.takeCalls(), Lines{});
        EXPECT_EQ(log.count("NOTICE"), c.name == cases[2].name ? 1u : 2u) << log.text();

        c.setGone(false);
        const std::size_t back = card.heard.size();
        live(2000);
        EXPECT_NEAR(dueTimeOf(card.heard.back()) + 20, elapsed, 60);
        for (std::size_t i = back; i < card.heard.size(); ++i) {
            if (card.heard[i] != 0) {
                ASSERT_GE(dueTimeOf(card.heard[i]), 12'000 - 100) << "sample " << i - back << " after the return";
            }
        }
        EXPECT_EQ(card.locks, 0);
    }
}

TEST(SoundDevice, VolumeIsSetOnThePrimaryBuffer)
{
    const TestWindow window;
    DirectSoundDevice device(window);
    DSBUFFERDESC description{sizeof description, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, {}};
    ComPtr<IDirectSoundBuffer> primary;
    ASSERT_EQ(device.directSound().CreateSoundBuffer(&description, &primary, nullptr), DS_OK);
    LONG attenuation = 1;
    const ComHook<&IDirectSoundBuffer::SetVolume> set(*primary.Get(), [&](auto*, LONG value) {
        attenuation = value;
        return DS_OK;
    });
    const ComHook<&IDirectSoundBuffer::GetVolume> get(*primary.Get(), [&](auto*, LONG* value) {
        *value = attenuation;
        return attenuation == DSBVOLUME_MIN ? E_FAIL : DS_OK;
    });

    device.setVolume(0.5);
    EXPECT_EQ(attenuation, -1000);
    EXPECT_EQ(device.volume(), 0.5);
    device.setVolume(0.0005);
    EXPECT_EQ(attenuation, -10000);
    EXPECT_EQ(device.volume(), 1.0) << "unreadable";
    for (const double volume : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(device.setVolume(volume), std::invalid_argument);
}

} // namespace
} // namespace tervane::test
