/*
 * Feeds generated footage through the real decoders and compares the output with the reference
 * pictures and sound that come with the footage. A test calls open, then feed, then drain; frames
 * arrive through onFrameDecoded and pile up in frames_, from which takePictures and takeFloatPcm
 * remove them. sent_ records the header of each sample, so that a frame can be traced to the
 * sample it came from. Tests that loop over codecs share these members and must reset what they
 * count. The last two tests go to the audio driver and the ffmpeg log directly.
 */
#include "corvaapi/corva_decoder_factory.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/media/footage.h"
#include "tests/support/media/frames.h"
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/ffmpeg/ffmpeg_api.h"
#include "tvcore/media/ffmpeg/ffmpeg_audio_decoder_driver.h"
#include "tvcore/media/ffmpeg/ffmpeg_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

namespace tervane::test {
namespace {

constexpr Time kStart = Time::fromSeconds(1'000'000);
// takePictures divides by this to turn a time into a picture number, so the footage must have 25
// pictures a second.
constexpr Duration kFrameInterval = Duration::milliseconds(40);

std::vector<int> range(int first, int end)
{
    // The end is left out, so range(10, 13) is 10, 11, 12. It must not lie below first, as the
    // difference becomes a size.
    std::vector<int> numbers(end - first);
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

/// Whether two runs of float samples agree to within 1e-5 each.
bool samePcm(const std::vector<float>& ours, const std::vector<float>& theirs)
{
    return std::ranges::equal(ours, theirs, [](float a, float b) { return std::abs(a - b) < 1e-5f; });
}

std::vector<int> operator+(std::vector<int> front, const std::vector<int>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

/// Drives a decoder of the real factory, on its real threads, the way a render controller does.
class DecodingTest : public testing::Test, private DecodeHandler {
protected:
    // Can be called again for another codec. That replaces the decoder but keeps errors_, sent_
    // and frames_.
    void open(const TrackInfo& info)
    {
        decoder_ = factory_.createDecoder(info.mediaType, info.codec);
        decoder_->setDecodeHandler(this);
        decoder_->setTrackInfo(info);
    }

    /// Every field of the header gets a value of its own.
    void feed(const CodedSample& coded)
    {
        const SampleRef sample = maker_.make(3, kStart, coded);
        const auto serial = static_cast<std::uint32_t>(sent_.size());
        // Too large for 32 bits, so a cut on the way would show. The serial also makes each header
        // unique, which takePictures relies on.
        sample->value64 = serial + 5'000'000'000;
        sample->value32 = serial * 3600;
        sample->flag1 = serial % 2 == 0;
        sample->catchUp = serial % 3 == 0;
        sample->generation = 9;
        sent_.push_back(sample->header());

        // A refused sample is offered again after unblockDecode. The flag is cleared before the
        // wait, so a signal from an earlier refusal does not count.
        while (!decoder_->queueSample(sample)) {
            unblocked_ = false;
            ASSERT_TRUE(reactor_->runUntil([&] { return unblocked_; }));
        }
    }

    void feed(const Footage& footage, std::size_t first = 0, std::size_t end = SIZE_MAX)
    {
        for (std::size_t i = first; i < std::min(end, footage.samples.size()); ++i)
            feed(footage.samples[i]);
    }

    void drain()
    {
        decoder_->flush();
        ASSERT_TRUE(reactor_->runUntil([&] { return decoder_->isFlushed(); }));
        // Being flushed does not mean that the handler has been told of everything, so what is
        // still queued on the reactor runs after it.
        reactor_->runPending();
    }

    /// Checks the frames so far against the footage and the samples, and tells which pictures they were.
    std::vector<int> takePictures(const Footage& footage)
    {
        std::vector<int> indexes;
        for (const DecodedFrameRef& frame : std::exchange(frames_, {})) {
            // A time of 520 ms after kStart gives 520 / 40 = 13.
            const auto index = (frame->time - kStart).totalMicroseconds() / kFrameInterval.totalMicroseconds();
            indexes.push_back(static_cast<int>(index));
            EXPECT_EQ(frame->format, FrameFormat::Yuv420Planar);
            EXPECT_EQ(frame->width, footage.size.width);
            EXPECT_TRUE(pictureBytes(*frame) == footage.pictures.at(index)) << "picture " << index;
            // The header has to come through the decoder unchanged, from exactly one sample.
            EXPECT_EQ(std::ranges::count(sent_, frame->header()), 1) << "picture " << index;
        }
        return indexes;
    }

    std::vector<float> takeFloatPcm()
    {
        std::vector<float> pcm;
        for (const DecodedFrameRef& frame : std::exchange(frames_, {})) {
            // Each channel has a plane of its own; the result alternates between them, L0 R0 L1 R1
            // for stereo, to match the footage's floatPcm.
            for (std::uint64_t i = 0; i < frame->getSampleCount(); ++i) {
                for (std::int64_t channel = 0; channel < frame->channels; ++channel)
                    pcm.push_back(reinterpret_cast<const float*>(frame->plane(channel).data)[i]);
            }
        }
        return pcm;
    }

    // Members are destroyed in reverse order: first the frames, then the decoder, then the
    // factory, the sample maker and the reactor.
    const std::shared_ptr<ManualReactor> reactor_ = std::make_shared<ManualReactor>();
    SampleMaker maker_;
    corvaapi::CorvaDecoderFactory factory_{reactor_};
    std::shared_ptr<Decoder> decoder_;
    std::vector<SampleHeader> sent_;
    std::vector<DecodedFrameRef> frames_;
    int errors_ = 0;

private:
    void onFrameDecoded() override
    {
        if (const DecodedFrameRef frame = decoder_->peekFrame()) {
            frames_.push_back(frame);
            decoder_->popFrame();
        }
    }
    void unblockDecode() override { unblocked_ = true; }
    void onDecodeError() override { ++errors_; }

    bool unblocked_ = false;
};

class VideoCodecTest : public DecodingTest, public testing::WithParamInterface<std::tuple<CodecType, int>> {
protected:
    // Neither side is a multiple of 16, so the coded blocks reach beyond the picture and the
    // surplus has to be left out.
    const Footage footage_ =
        makeVideoFootage({.codec = std::get<0>(GetParam()), .size = {178, 122}, .bFrames = std::get<1>(GetParam())});
};

TEST_P(VideoCodecTest, PicturesEqualThoseOfTheFfmpegProgramAlsoAfterAFlush)
{
    open(footage_.info);
    // The second round starts again at sample 0 on the same decoder, which must keep nothing back
    // from the first. With B-frames the samples come in another order than the pictures, and the
    // comparison with range demands display order.
    for (int round = 0; round < 2; ++round) {
        feed(footage_);
        drain();
        EXPECT_EQ(takePictures(footage_), range(0, 50));
    }
    EXPECT_EQ(errors_, 0);
    // The decoder's threads may let go of their last samples a little after the drain, so this
    // waits.
    EXPECT_TRUE(waitUntil([&] { return maker_.pool().outstanding() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest,
                         testing::Values(std::tuple(CodecType::H264, 0), std::tuple(CodecType::H264, 2),
                                         std::tuple(CodecType::Mpeg4, 0), std::tuple(CodecType::Mpeg4, 2),
                                         std::tuple(CodecType::Mjpeg, 0)),
                         [](const auto& info) {
                             return testing::PrintToString(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "WithBFrames" : "");
                         });

TEST_F(DecodingTest, CorruptSampleIsAnErrorAndDecodingResumesAtTheNextKeyFrame)
{
    for (const CodecType codec : {CodecType::H264, CodecType::Mpeg4, CodecType::Mjpeg}) {
        SCOPED_TRACE(codec);
        Footage footage = makeVideoFootage({.codec = codec, .frameCount = 30});
        // Only sample 13 is bad, but pictures 14 to 19 build on it and stay away without errors of
        // their own. Sample 20 is the next key frame. In Mjpeg each picture stands alone, so 14
        // already comes.
        footage.samples[13].bytes = "\x41" + std::string(200, '\0') + "\x01";
        errors_ = 0;
        open(footage.info);
        feed(footage);
        drain();
        EXPECT_EQ(errors_, 1);
        EXPECT_EQ(takePictures(footage), range(0, 13) + range(codec == CodecType::Mjpeg ? 14 : 20, 30));
    }
}

TEST_F(DecodingTest, NoPictureComesOutWithoutItsKeyFrame)
{
    // Unlike H.264, this codec would make up the missing reference.
    const Footage footage = makeVideoFootage({.codec = CodecType::Mpeg4});
    open(footage.info);
    // Starts in the middle of a group: 5 to 9 lack their key frame, and 10 is one.
    feed(footage, 5, 13);
    drain();
    EXPECT_EQ(takePictures(footage), range(10, 13));

    // After the drain a key frame is needed again, so 13 to 19 give nothing although 10 to 12 were
    // decoded.
    feed(footage, 13, 23);
    // Waits without a drain, so that clear meets a decoder that has not been flushed since.
    ASSERT_TRUE(reactor_->runUntil([&] { return frames_.size() >= 3; }));
    EXPECT_EQ(takePictures(footage), range(20, 23));

    decoder_->clear();
    feed(footage, 23, 33);
    drain();
    EXPECT_EQ(takePictures(footage), range(30, 33));
    EXPECT_EQ(errors_, 0);
}

TEST_F(DecodingTest, H264SamplesWithoutAPictureAreSkipped)
{
    const Footage footage = makeVideoFootage({.frameCount = 10, .bFrames = 2});
    open(footage.info);
    for (const CodedSample& sample : footage.samples) {
        feed(sample);
        // Each follows a picture at the same time offset. None may count as a picture, raise an
        // error or upset the reordering that the B-frames need.
        for (const char* sideData : {"", "\x06junk", "\x09\xf0", "\x0a", "\x0b", "\x6c\xff"})
            feed({sideData, sample.offset, false});
    }
    drain();
    EXPECT_EQ(takePictures(footage), range(0, 10));
    EXPECT_EQ(errors_, 0);
}

TEST_F(DecodingTest, EmptySampleGivesNothingAndLeavesTheDecoderAsItWas)
{
    const Footage clips[] = {
        makeVideoFootage({.frameCount = 12}), makeVideoFootage({.codec = CodecType::Mpeg4, .frameCount = 12}),
        makeVideoFootage({.codec = CodecType::Mjpeg, .frameCount = 12}), makeAudioFootage({.seconds = 1}),
        makeAudioFootage({.codec = CodecType::Aac, .sampleRate = 44100, .seconds = 1})};
    // The video clips have a key frame here, without which pictures 10 and 11 would be missing
    // after the drain.
    constexpr std::size_t kDrainBefore = 10;
    for (const Footage& clip : clips) {
        SCOPED_TRACE(clip.info.codec);
        errors_ = 0;
        sent_.clear();
        open(clip.info);
        std::vector<SampleHeader> real;
        for (std::size_t i = 0; i < clip.samples.size(); ++i) {
            const CodedSample& sample = clip.samples[i];
            if (i == kDrainBefore)
                drain();
            // The first comes while the setup data waits to go out in front of a packet, this one after a drain.
            // Even marked as a key frame, it is no picture to begin with.
            feed({"", sample.offset, i == 0 || i == kDrainBefore});
            feed(sample);
            // Holds only the headers of samples with content, so a block that took the header of
            // an empty one is found out.
            real.push_back(sent_.back());
        }
        feed({"", clip.samples.back().offset, false});
        drain();

        EXPECT_EQ(errors_, 0);
        if (clip.info.mediaType == MediaType::Video) {
            EXPECT_EQ(takePictures(clip), range(0, 12));
        } else {
            std::vector<SampleHeader> decoded;
            for (const DecodedFrameRef& frame : std::exchange(frames_, {}))
                decoded.push_back(frame->header());
            EXPECT_EQ(decoded, real);
        }
    }
}

TEST_F(DecodingTest, NewDescriptionChangesPictureSizeOrCodec)
{
    const Footage clips[] = {makeVideoFootage({.frameCount = 5}), makeVideoFootage({.size = {64, 48}, .frameCount = 5}),
                             makeVideoFootage({.codec = CodecType::Mpeg4, .frameCount = 5})};
    open(clips[0].info);
    for (const Footage& clip : clips) {
        // For the first clip this repeats the description that open gave, which must do no harm.
        // For the others it comes without a drain.
        decoder_->setTrackInfo(clip.info);
        feed(clip);
        // An error ends the wait at once, and the missing pictures then fail the comparison.
        ASSERT_TRUE(reactor_->runUntil([&] { return frames_.size() == 5 || errors_ != 0; }));
        EXPECT_EQ(takePictures(clip), range(0, 5));
    }
}

TEST_F(DecodingTest, PicturesInAnotherPixelFormatAreDroppedWithoutAnError)
{
    const Footage footage = makeVideoFootage({.codec = CodecType::Mjpeg, .frameCount = 3, .pixelFormat = "yuvj422p"});
    const LogCapture log(log::Level::Notice);
    open(footage.info);
    feed(footage);
    drain();
    EXPECT_TRUE(frames_.empty());
    EXPECT_EQ(errors_, 0);
    EXPECT_EQ(log.count("NOTICE [ffmpegdec] Unexpected pixel format"), 3u);
}

TEST_F(DecodingTest, EveryMuLawCodeGivesItsStandardValue)
{
    CodedSample coded;
    std::vector<std::int16_t> expected;
    for (int code = 0; code < 256; ++code) {
        coded.bytes += static_cast<char>(code);
        const int bits = ~code & 0xff;
        // Code 0 inverts to 0xff: (15 * 8 + 132) << 7 is 32256, less 132 is 32124, and the top bit
        // makes it negative. Code 0xff inverts to 0 and gives 132 - 132 = 0.
        const int magnitude = ((((bits & 0xf) << 3) + 132) << (bits >> 4 & 7)) - 132;
        expected.push_back(static_cast<std::int16_t>(bits & 0x80 ? -magnitude : magnitude));
    }

    // The block is expected at 8000 Hz, so the 48000 in the description must have no effect.
    open({.mediaType = MediaType::Audio, .codec = CodecType::G711, .value1 = 48000, .setupBlocks = {}});
    feed(coded);
    drain();

    EXPECT_EQ(errors_, 0);
    ASSERT_EQ(frames_.size(), 1u);
    const DecodedFrame& block = *frames_[0];
    EXPECT_EQ(block.format, FrameFormat::PcmS16);
    EXPECT_EQ(block.sampleRate, 8000);
    EXPECT_EQ(block.channels, 1);
    EXPECT_EQ(block.header(), sent_[0]);
    const auto* pcm = reinterpret_cast<const std::int16_t*>(block.plane(0).data);
    EXPECT_EQ(std::vector(pcm, pcm + block.getSampleCount()), expected);
}

TEST_F(DecodingTest, AacEqualsThatOfTheFfmpegProgramAndFollowsANewConfiguration)
{
    const Footage clips[] = {
        makeAudioFootage({CodecType::Aac, 44100, 2, 1, "0.5*sin(440*2*PI*t)|0.3*sin(1000*2*PI*t)"}),
        makeAudioFootage({CodecType::Aac, 16000, 1, 1})};
    open(clips[0].info);
    for (const Footage& clip : clips) {
        decoder_->setTrackInfo(clip.info);
        feed(clip);
        drain();
        // One block for each sample. takeFloatPcm empties the list, so blocks of the first clip do
        // not count for the second.
        ASSERT_EQ(frames_.size(), clip.samples.size());
        EXPECT_EQ(frames_[0]->format, FrameFormat::PcmFloatPlanar);
        EXPECT_EQ(frames_[0]->sampleRate, clip.info.value1);
        EXPECT_TRUE(samePcm(takeFloatPcm(), clip.floatPcm));
    }
    EXPECT_EQ(errors_, 0);
}

TEST_F(DecodingTest, AacConfigurationIsTakenAgainAfterADescriptionWithoutOne)
{
    const Footage clip = makeAudioFootage({CodecType::Aac, 44100, 2, 1});
    const TrackInfo bare = [&] {
        TrackInfo info = clip.info;
        info.setupBlocks.clear();
        return info;
    }();
    open(clip.info);
    // The third description equals the first, and must be applied again all the same, as the bare
    // one came between. What the bare one gives is left open, but its blocks are taken so that
    // they do not mix with the next.
    for (const TrackInfo* info : {&clip.info, &bare, &clip.info}) {
        decoder_->setTrackInfo(*info);
        feed(clip);
        drain();
        const std::vector<float> pcm = takeFloatPcm();
        if (info != &bare) {
            EXPECT_TRUE(samePcm(pcm, clip.floatPcm));
        }
    }
}

TEST_F(DecodingTest, AacSampleOfTwoBlocksGivesOneAlsoAfterAFlush)
{
    const Footage footage = makeAudioFootage({.codec = CodecType::Aac});
    open(footage.info);
    for (std::size_t i = 0; i < 12; i += 2) {
        feed({footage.samples[i].bytes + footage.samples[i + 1].bytes, footage.samples[i].offset, true});
        // Drains after the fourth sample of six; two more follow on the flushed decoder.
        if (i == 6)
            drain();
    }
    drain();

    EXPECT_EQ(errors_, 0);
    ASSERT_EQ(frames_.size(), sent_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i)
        EXPECT_EQ(frames_[i]->header(), sent_[i]);
}

TEST_F(DecodingTest, UnsupportedTracksReportEverySampleAndLeaveTheDecoderUsable)
{
    const Footage audio = makeAudioFootage({.seconds = 1});
    const Footage video = makeVideoFootage({.frameCount = 2});
    const Footage surround = makeAudioFootage({.codec = CodecType::Aac, .channels = 6, .seconds = 1});
    const struct {
        const Footage& bad;
        CodecType codec;
        const char* reason;
        const Footage& good;
    } cases[] = {
        {audio, CodecType::G726, "Failed to open decoder", audio},
        {audio, CodecType::H264, "No decoder found", audio},
        {video, CodecType::OnvifMeta, "No decoder found", video},
        {surround, CodecType::Aac, "Too many buffers", audio},
    };

    EXPECT_THROW(factory_.createDecoder(MediaType::Application, CodecType::OnvifMeta), std::logic_error);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.codec);
        const LogCapture log(log::Level::Warning);
        TrackInfo info = row.bad.info;
        info.codec = row.codec;
        errors_ = 0;
        open(info);
        // The same sample twice, since each one must be reported and not only the first.
        feed(row.bad, 0, 1);
        feed(row.bad, 0, 1);
        drain();
        EXPECT_EQ(errors_, 2);
        // The sample's time stands before the reason; kStart is a whole second, hence the six
        // zeros.
        EXPECT_TRUE(log.contains(std::string(".000000: ") + row.reason)) << log.text();

        decoder_->setTrackInfo(row.good.info);
        feed(row.good, 0, 2);
        drain();
        EXPECT_EQ(std::exchange(frames_, {}).size(), 2u);
    }
}

TEST_F(DecodingTest, TrackThatEndsBeforeItsFirstSampleIsNoError)
{
    for (const auto& [type, codec] :
         {std::pair(MediaType::Video, CodecType::H264), {MediaType::Audio, CodecType::Aac}}) {
        open({.mediaType = type, .codec = codec, .setupBlocks = {}});
        // No sample is queued and no setup data given, yet the flush has to complete.
        drain();
    }
    EXPECT_EQ(errors_, 0);
}

/// A block on its way to the speakers can outlive its decoder, which the stream's own thread closes meanwhile.
TEST(FrameLifetimeTest, BlocksAndTheirDecoderEndTogetherOnTwoThreads)
{
    constexpr int kPairs = 8;
    constexpr int kRounds = 300;
    struct Pair {
        /// Both threads spin until the other has come as far, so that what follows runs at the same moment.
        void meet(int& meetings)
        {
            // Arrivals of both threads are added up, so the third meeting opens at 6. Each thread
            // counts its meetings itself, and neither can get more than one ahead.
            arrivals.fetch_add(1);
            ++meetings;
            while (arrivals.load() < 2 * meetings)
                std::this_thread::yield();
        }

        std::atomic<int> arrivals = 0;
        // Needs no lock: the first thread sets it before a round's first meeting, the second
        // clears it after that, and the second meeting keeps the next write back until then.
        DecodedFrameRef block;
        int blocks = 0;
    };
    // Sized once, as an atomic cannot be moved. Declared before the threads, which hold references
    // into it.
    std::vector<Pair> pairs(kPairs);
    std::vector<std::jthread> threads;
    for (Pair& pair : pairs) {
        threads.emplace_back([&pair] {
            SampleMaker maker;
            int meetings = 0;
            for (int round = 0; round < kRounds; ++round) {
                auto driver = std::make_unique<FfmpegAudioDecoderDriver>();
                driver->setTrackInfo({.mediaType = MediaType::Audio, .codec = CodecType::G711, .setupBlocks = {}});
                pair.block = driver->decode(maker.make(1, kStart, std::string(160, '\x55')));
                pair.blocks += pair.block ? 1 : 0;
                pair.meet(meetings);
                // Runs at the same time as the other thread's reset of the block that this driver
                // made.
                driver.reset();
                pair.meet(meetings);
            }
        });
        threads.emplace_back([&pair] {
            int meetings = 0;
            for (int round = 0; round < kRounds; ++round) {
                pair.meet(meetings);
                pair.block.reset();
                pair.meet(meetings);
            }
        });
    }
    // Joins the threads, so that the counts below are final.
    threads.clear();

    for (const Pair& pair : pairs)
        EXPECT_EQ(pair.blocks, kRounds);
}

TEST(FfmpegLogTest, MessagesOfEveryLevelArriveAtDebugTrimmedAndCut)
{
    FfmpegInit::initialize();
    const LogCapture log(log::Level::Debug);
    av_log(nullptr, AV_LOG_FATAL, "%d%% of %u\n", 100, 7u);
    av_log(nullptr, AV_LOG_TRACE, "%s\n", std::string(2000, 'x').c_str());
    // Even a fatal message comes at Debug, so a threshold of Info drops it.
    setLogLevel("ffmpeg", log::Level::Info);
    av_log(nullptr, AV_LOG_FATAL, "dropped\n");

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DEBUG [ffmpeg] 100% of 7", "DEBUG [ffmpeg] " + std::string(1023, 'x')}));
}

} // namespace
} // namespace tervane::test
