/*
 * Checks what an AudioRenderer hands to its output device, and when, without real time or a sound
 * card. `Sound` joins the renderer to a manual reactor, a clock and a fake device; a test
 * typically queues blocks of a constant value, has the device read, and compares the runs of equal
 * samples that come out. Time moves when a test advances the reactor, so the results can be worked
 * out by hand: at 8 kHz mono a millisecond is 8 samples.
 */
#include "tests/render/fake_audio_device.h"
#include "tests/render/helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/fake_retriever.h"
#include "tests/support/media/frames.h"
#include "tests/support/media/loop_decoder_factory.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/audio_renderer.h"
#include "tvcore/render/generic_render_controller.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervane::test {
namespace {

using Samples = std::vector<std::int16_t>;

/// "240x0 160x7" for 240 samples of silence and 160 of the value 7.
std::string runsOf(const Samples& samples)
{
    // `end` carries on from one run to the next, so the text is built in one pass. No samples give
    // an empty string.
    std::string text;
    for (std::size_t start = 0, end = 0; start < samples.size(); start = end) {
        while (end < samples.size() && samples[end] == samples[start])
            ++end;
        text += (text.empty() ? "" : " ") + std::to_string(end - start) + 'x' + std::to_string(samples[start]);
    }
    return text;
}

/// A renderer on a running clock at time 0, whose device reads only when the test says so.
struct Sound {
    Sound()
    {
        // Set before anything is queued, because the device looks at it when it starts.
        device->fillsItself = false;
        clock->setTime(at(0));
        renderer->setRenderClock(clock);
        renderer->setRenderHandler(&handler);
    }

    // Runs before the members are destroyed, so that no pending task is left that refers to them.
    ~Sound() { reactor->discardPendingWork(); }

    /// Queues a block in which every sample has this value; by default 20 ms of 8 kHz mono.
    bool queue(Time time, std::int16_t value = 1, std::size_t count = 160, int rate = 8000, int channels = 1)
    {
        // `count` is per channel: 160 at 8000 Hz last 20 ms, and with 2 channels the block holds
        // 320 samples.
        const bool taken = renderer->queue(
            RenderElement::ofFrame(makeAudioBlock(time, rate, channels, Samples(count * channels, value))), false);
        reactor->runPending();
        return taken;
    }

    /// Queues blocks from this time on until one is refused.
    void fillQueue(std::int64_t from = 0)
    {
        // 32 blocks of 20 ms fill the queue: those at 0 to 620 ms are taken, the one at 640 ms is
        // refused. The refusal leaves the sender waiting for a wake-up.
        for (int i = 0; i < 32; ++i)
            EXPECT_TRUE(queue(at(from + 20 * i)));
        EXPECT_FALSE(queue(at(from + 640)));
    }

    std::string pull(std::size_t frames, std::size_t minFrames = 0)
    {
        const std::string runs = runsOf(device->pull(frames, minFrames));
        // A read can set off posted work, such as reopening the device for another format, and
        // that runs after the read.
        reactor->runPending();
        return runs;
    }

    void changeClock(const std::function<void(RenderClock&)>& change)
    {
        change(*clock);
        // Comes after the change, so that the renderer finds the clock in its new state.
        renderer->onClockChanged();
        reactor->runPending();
    }

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>(reactor->timeProvider());
    const std::shared_ptr<FakeAudioDevice> device = std::make_shared<FakeAudioDevice>(reactor);
    RecordingRenderHandler handler;
    // Declared last, so that it is destroyed before the handler, device and clock it works with.
    // Not const, because a test resets it from a callback.
    std::shared_ptr<AudioRenderer> renderer = std::make_shared<AudioRenderer>(reactor, device);
};

const Lines kUnblockedOnce = {"unblock"};

/// A live camera: every 20 ms a block comes that is due 100 ms later, and waits with the ones after it while refused.
struct LiveSender {
    void run(int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 20) {
            ++arrived;
            // A call to the handler ends the wait. Taking the calls also empties the list, so one
            // that came earlier cannot lift a later refusal.
            blocked &= sound.handler.takeCalls().empty();
            while (!blocked && taken < arrived) {
                // Block n is due at 20n + 100 ms and carries the value n + 1, which leaves 0 to
                // mean silence. A refused block does not count as taken and is tried again after
                // the wake-up.
                blocked = !sound.queue(at(20 * taken + 100), static_cast<std::int16_t>(taken + 1));
                refusals += blocked;
                taken += !blocked;
            }
            sound.reactor->advance(ms(20));
        }
    }

    /// When the block of this value is due, in milliseconds from the start.
    static std::int64_t dueTimeOf(std::int16_t value) { return 20 * (value - 1) + 100; }

    Sound& sound;
    int arrived = 0;
    int taken = 0;
    int refusals = 0;
    bool blocked = false;
};

TEST(AudioRenderer, DecodedSoundReachesTheDeviceAsFfmpegPlaysIt)
{
    // The square wave in the AAC case is close to full scale and can overshoot when decoded, so
    // clipping may come into play.
    const AudioOptions cases[] = {
        {},
        {.codec = CodecType::Aac,
         .sampleRate = 48'000,
         .channels = 2,
         .signal = "0.99*sgn(sin(440*2*PI*t))|0.3*sin(1000*2*PI*t)"},
    };
    for (const AudioOptions& options : cases) {
        SCOPED_TRACE(options.codec);
        const Footage footage = makeAudioFootage(options);
        SampleMaker samples;
        Sound sound;
        sound.device->fillsItself = true;
        FakeRetriever source(sound.reactor);
        GenericRenderController controller(sound.reactor, sound.renderer,
                                           std::make_shared<LoopDecoderFactory>(sound.reactor));
        connectSourceToSink(source.getSource(), controller.getDataSink(), sound.reactor);

        // The queue fills during the pause, as it does during a seek.
        sound.clock->setPaused(true);
        source.push(SampleHandle{footage.describe(1), nullptr});
        for (const CodedSample& coded : footage.samples)
            source.push(SampleHandle{nullptr, samples.make(1, at(0), coded)});
        sound.reactor->runPending();
        sound.changeClock([](RenderClock& clock) { clock.setPaused(false); });
        sound.reactor->advance(ms(2500));

        const Samples& output = sound.device->output;
        // The device may have read on past the end of the clip, so a longer output is fine; the
        // clip's own length is compared.
        ASSERT_GE(output.size(), footage.pcm.size());
        for (std::size_t i = 0; i < footage.pcm.size(); ++i)
            ASSERT_NEAR(output[i], footage.pcm[i], 1) << "sample " << i;
    }
}

TEST(AudioRenderer, FloatsAreInterleavedTruncatedAndClipped)
{
    Sound sound;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Samples are scaled by 32768. 0.5 gives 16384, while 1.0 gives 32768, one above the largest
    // 16-bit value, and becomes 32767. Infinity times 0 is NaN, which comes out as 0. 0.00005
    // gives 1.6, which is cut to 1 and not rounded to 2.
    const std::vector<std::vector<float>> channels = {{0.5F, 1.0F, 1.68F, kInfinity, 0.00005F},
                                                      {-0.25F, -1.0F, -1.68F, kInfinity * 0, -0.00005F}};
    const LogCapture log(log::Level::Debug);
    sound.renderer->queue(RenderElement::ofFrame(makeAudioBlock(at(0), 8000, channels)), false);
    sound.reactor->runPending();
    EXPECT_EQ(sound.device->pull(2), (Samples{16384, -8192, 32767, -32768}));
    // Asks for 9 frames, but just 3 of the 5 are left, and without a minimum nothing is added.
    EXPECT_EQ(sound.device->pull(9), (Samples{32767, -32768, 32767, 0, 1, -1}));
    EXPECT_TRUE(log.contains("amplitude 32768"));
}

TEST(AudioRenderer, FirstBlockIsAlignedWithTheClockAtOnce)
{
    // At 30 ms early, 240 samples of silence come first; 19 ms is small enough to be left alone.
    // At 50 ms late, 400 samples are cut from the first block: 1024 - 400 = 624. At 45 ms late,
    // 360 samples go: two whole blocks and 40 samples of the third. A block four days ahead yields
    // pure silence, and blocks four days late yield nothing.
    const struct {
        Duration offset;
        std::size_t blockSize;
        const char* heard;
    } cases[] = {
        {ms(30), 160, "240x0 160x1 160x2 160x3"}, {ms(19), 160, "160x1 160x2 160x3"},
        {ms(-50), 1024, "624x1 376x2"},           {ms(-45), 160, "120x3"},
        {Duration::days(4), 160, "1000x0"},       {Duration::days(-4), 160, ""},
    };
    for (const auto& [offset, blockSize, heard] : cases) {
        Sound sound;
        // Blocks follow each other without a gap: the start is the number of samples before the
        // block divided by 8 per millisecond.
        for (std::int16_t block = 0; block < 3; ++block)
            sound.queue(at(block * static_cast<std::int64_t>(blockSize) / 8) + offset, block + 1, blockSize);
        EXPECT_EQ(sound.pull(1000), heard) << offset;
    }
}

TEST(AudioRenderer, SilenceBeforeAnEarlyBlockContinuesOverSeveralReads)
{
    Sound sound;
    // 130 ms are 1040 samples of silence. The first read takes 1000 of them, the second the other
    // 40 and then 60 samples of the block, which leaves 100.
    sound.queue(at(130));
    EXPECT_EQ(sound.pull(1000), "1000x0");
    EXPECT_EQ(sound.pull(100), "40x0 60x1");
    EXPECT_EQ(sound.pull(1000), "100x1");

    sound.reactor->advance(ms(140));
    // The silence counts as time played: 140 ms after the start the position is 10 ms into the
    // block.
    EXPECT_EQ(sound.renderer->getCurrentTime(), at(140));
}

TEST(AudioRenderer, OnlyAnOffsetThatLastsForASecondIsCorrected)
{
    // In the first case the three offsets average 68.75 / 3 = 22.9 ms, which at 8 samples per
    // millisecond gives 183 samples of silence. In the second, one block that is nearly on time is
    // enough to prevent a correction, although the other two are 90 ms off. In the third, a steady
    // 19 ms is tolerated.
    const struct {
        std::int64_t offsetsUs[3];
        const char* heard;
    } cases[] = {
        {{25'000, 22'500, 21'250}, "183x0 160x2"},
        {{90'000, -1250, 90'000}, "160x2"},
        {{19'000, 19'000, 19'000}, "160x2"},
    };
    for (const auto& [offsets, heard] : cases) {
        Sound sound;
        sound.queue(at(0), 1, 8000);
        sound.queue(at(1000) + Duration::microseconds(offsets[0]));
        sound.queue(at(1020) + Duration::microseconds(offsets[1]));
        // The first block lasts a second and the next two 20 ms each: 8000 + 320 samples. No
        // silence is put in yet, whatever their offsets.
        EXPECT_EQ(sound.pull(9000), "8320x1");

        sound.reactor->advance(ms(1000));
        // Carries another value, so that silence put in ahead of it can be told from the sound
        // before.
        sound.queue(at(1040) + Duration::microseconds(offsets[2]), 2);
        EXPECT_EQ(sound.pull(1000), heard);
    }
}

TEST(AudioRenderer, StaysInStepWithACardWhoseClockDrifts)
{
    // Over the 60 s of this test a card that is 0.5 % off would drift by 300 ms, far beyond the
    // tolerances below.
    for (const double clockRate : {1.005, 0.995}) {
        Sound sound;
        sound.device->fillsItself = true;
        sound.device->clockRate = clockRate;

        // Each block holds its own number, so what is heard tells its time.
        std::int16_t next = 0;
        for (int tick = 1; tick <= 600; ++tick) {
            // Stops at the first refusal without counting it, so the same block is offered again
            // at the next tick.
            while (sound.queue(at(20 * next), next))
                ++next;
            sound.reactor->advance(ms(100));
            // 0 can be silence or block 0, neither of which tells a time, so it is passed over.
            if (const std::int16_t heard = sound.device->currentSample()) {
                // Block n sounds from 20n to 20n + 20 ms. Its middle is compared, so 10 ms of the
                // tolerance are for the place within the block and 30 ms for the renderer.
                ASSERT_NEAR(20 * heard + 10, 100 * tick, 30 + 10);
            }
            ASSERT_NEAR(offsetOf(sound.renderer->getCurrentTime()), 100 * tick, 35);
        }
    }
}

TEST(AudioRenderer, SilenceIsAddedOnlyUpToTheMinimum)
{
    Sound sound;
    std::uint8_t untouched[4] = {};
    // With nothing queued yet, even a demanded minimum gets nothing.
    EXPECT_EQ(sound.renderer->read(MutableBuffer(untouched), 4, 0), 0U);

    sound.renderer->queue(RenderElement::ofNoMedia(at(0)), false);
    sound.queue(at(0), 7, 200);
    sound.renderer->queue(RenderElement::ofNoMedia(), false);
    // The minimum is larger than the room, so the read gives nothing and must leave the queued
    // samples in place: the next read still finds all 200, followed by 600 of silence to make up
    // its minimum of 800.
    EXPECT_EQ(sound.pull(2000, 2500), "");
    EXPECT_EQ(sound.pull(1600, 800), "200x7 600x0");
}

TEST(AudioRenderer, BlockOfAnotherFormatReopensTheDeviceEvenAfterAFailure)
{
    Sound sound;
    sound.queue(at(0), 1);
    sound.queue(at(20), 2, 160, 16'000, 2);

    sound.device->failsToOpen = true;
    // Reads from the device directly, since `Sound::pull` would run the pending work, and here
    // that throws. The read ends at the change of format, although there is room for more.
    EXPECT_EQ(runsOf(sound.device->pull(1000)), "160x1");
    // Reopening happens in a posted task and not within the read, so the failure surfaces here.
    EXPECT_THROW(sound.reactor->runPending(), std::runtime_error);

    sound.device->failsToOpen = false;
    sound.queue(at(30), 3, 160, 16'000, 2);
    EXPECT_EQ(words(sound.device->sampleRate, sound.device->channels), "16000 2");
    // The clock still stands at 0 and the first stereo block is due at 20 ms: 20 ms of 16 kHz in
    // two channels are 640 samples of silence. Each block then has 160 frames, so 320 samples.
    EXPECT_EQ(sound.pull(1000), "640x0 320x2 320x3");
}

TEST(AudioRenderer, BlockThatCannotBePlayedIsDiscarded)
{
    Sound sound;
    const DecodedFrameRef unknown = makeAudioBlock(at(0), 8000, 1, Samples(160));
    // One block has no known format, the other a sample rate of 0. Both count as taken, so that
    // the sender is not held up by something that can never be played.
    unknown->format = FrameFormat::None;
    EXPECT_TRUE(sound.renderer->queue(RenderElement::ofFrame(unknown), false));
    EXPECT_TRUE(sound.queue(at(0), 1, 160, 0));
    EXPECT_FALSE(sound.device->started);
}

TEST(AudioRenderer, BlockedSenderIsWokenOnceByWhateverMakesRoom)
{
    const std::function<void(Sound&)> cases[] = {
        [](Sound& sound) { sound.pull(400); },
        [](Sound& sound) { sound.changeClock([](RenderClock& clock) { clock.setPaused(true); }); },
        [](Sound& sound) { sound.changeClock([](RenderClock& clock) { clock.setSpeed(2); }); },
        [](Sound& sound) { sound.renderer->setEnabled(false); },
    };
    for (const auto& makeRoom : cases) {
        Sound sound;
        sound.fillQueue();
        sound.reactor->advance(ms(1000));
        // Time passing without a read frees no room, so the wake-up further down must come from
        // the case itself.
        EXPECT_EQ(sound.handler.takeCalls(), Lines{});
        makeRoom(sound);
        // Waits long enough for a second wake-up to show, if there were one.
        sound.reactor->advance(ms(1000));
        EXPECT_EQ(sound.handler.takeCalls(), kUnblockedOnce);
    }
}

TEST(AudioRenderer, DeviceThatStopsReadingHoldsNothingAndIsHeardInStepWhenItReadsAgain)
{
    Sound sound;
    sound.device->fillsItself = true;
    LiveSender live{sound};
    live.run(1000);
    EXPECT_EQ(live.refusals, 0);

    const LogCapture log(log::Level::Notice);
    sound.device->stalled = true;
    live.run(2000);
    // The first two seconds without a read may still bring refusals; from here on the number must
    // stay as it is.
    const int refusals = live.refusals;
    live.run(3000);
    // Neither switching the sound off and on nor a pause makes it refuse.
    sound.renderer->setEnabled(false);
    live.run(500);
    sound.renderer->setEnabled(true);
    sound.changeClock([](RenderClock& clock) { clock.setPaused(true); });
    live.run(200);
    sound.changeClock([](RenderClock& clock) { clock.setPaused(false); });
    live.run(1300);
    EXPECT_EQ(live.refusals, refusals) << "after 2 s";
    EXPECT_EQ(live.taken, live.arrived);
    EXPECT_EQ(log.count("The output device has not read for"), 1u) << log.text();

    // Nothing of the time in which it did not read comes out late, and the sound is in step again once the alignment,
    // which acts at most once a second, has had its say.
    const std::int64_t back = offsetOf(sound.clock->getTime());
    sound.device->stalled = false;
    live.run(3000);
    EXPECT_EQ(live.refusals, refusals);
    EXPECT_NEAR(LiveSender::dueTimeOf(sound.device->currentSample()), offsetOf(sound.clock->getTime()), 40);
    std::int16_t first = 0;
    // A stop clears the output, so the first value other than 0 is the first sound since the last
    // stop. It may be up to one block of 20 ms older than the moment the card came back.
    for (const std::int16_t sample : sound.device->output)
        first = first != 0 ? first : sample;
    EXPECT_GE(LiveSender::dueTimeOf(first), back - 20);
}

TEST(AudioRenderer, DisabledRendererNeverBlocksAndKeepsWhatIsNotLate)
{
    Sound sound;
    sound.renderer->setEnabled(false);
    sound.renderer->queue(RenderElement::ofNoMedia(at(0)), false);
    // 40 blocks are more than the 32 that an enabled renderer takes, yet none is refused.
    for (std::int16_t block = 0; block < 40; ++block)
        EXPECT_TRUE(sound.queue(at(20 * block), block));
    sound.reactor->advance(ms(600));
    EXPECT_FALSE(sound.device->started);

    const LogCapture log(log::Level::Debug);
    sound.renderer->setEnabled(true);
    sound.reactor->runPending();
    // At 600 ms blocks 0 to 29 are over, and block 30 is due right then, so no silence comes
    // first. Blocks 32 to 39 were taken but are not heard.
    EXPECT_EQ(sound.pull(8000), "160x30 160x31");
    EXPECT_FALSE(log.contains("Skipping"));
}

TEST(AudioRenderer, OnlyALargeJumpOfTheClockFlushesTheSound)
{
    Sound sound;
    sound.queue(at(0), 1, 1600);
    sound.pull(100);
    // The jump of 500 ms goes past the end of the 200 ms that were queued, and still the sound
    // continues where it was.
    sound.changeClock([](RenderClock& clock) { clock.setTime(at(500)); });
    EXPECT_EQ(sound.pull(100), "100x1");

    sound.changeClock([](RenderClock& clock) { clock.setTime(at(-10'000)); });
    EXPECT_FALSE(sound.device->started);
    EXPECT_EQ(sound.renderer->getCurrentTime(), Time());
    sound.queue(at(-10'000), 2);
    // The 1400 samples left of the first block are gone, and the new one plays at once on the new
    // time.
    EXPECT_EQ(sound.pull(1000), "160x2");
}

TEST(AudioRenderer, WithoutAClockNothingPlays)
{
    Sound sound;
    sound.renderer->clearRenderClock();
    sound.queue(at(0));
    // Must cope with there being no clock.
    sound.renderer->onClockChanged();
    sound.reactor->advance(ms(1000));
    EXPECT_FALSE(sound.device->started);
}

TEST(AudioRenderer, DestructionFromItsOwnCallbackSilencesTheDevice)
{
    Sound sound;
    sound.fillQueue();
    // The full queue has a sender waiting, so the read leads to an unblock call, and the renderer
    // is destroyed while that call is still running.
    sound.handler.onNextCall = [&] { sound.renderer.reset(); };
    sound.pull(400);
    sound.reactor->advance(ms(1000));
    EXPECT_FALSE(sound.device->started);
    // The device outlives the renderer, so it must not keep a pointer to it.
    EXPECT_EQ(sound.device->input, nullptr);
}

} // namespace
} // namespace tervane::test
