/*
 * Sends samples, descriptions and events from a fake retriever through the stream to a video and
 * an audio render controller, and compares what each received, in order, as text. A stalled
 * controller stops taking elements, so the stages behind it fill until the retriever itself has to
 * keep some; running the reactor after the stall moves them on. The cases cover routing, holding
 * back, dropping, and controllers that are replaced, removed or destroy the stream during a
 * delivery. The last test connects a track buffer directly to a source and a sink.
 */
#include "tests/media/stream_fixture.h"
#include "tvcore/media/track_buffer_manager.h"

#include <random>

namespace tervane::test {
namespace {

class PipelineTest : public StreamFixture {};

TEST_F(PipelineTest, SamplesGoToTheirTrackAndEverythingElseToAll)
{
    push(SampleHandle{description(kVideo, 7), nullptr});
    retriever_->push(SampleHandle{description(kAudio, 8), nullptr});
    push(StreamGap{Time(1), Time(2)});
    pushSample(kVideo, 3);
    pushSample(kAudio, 4, description(kAudio, 9));
    // A second video track, one that was never described, and numbers that no track can have.
    pushSample(3, 5, description(3, 10));
    for (const std::int32_t track : {4, 0, -1, 33})
        pushSample(track, 6);
    push(LiveStatusUpdate{true, Time(9)});
    push(StreamEvent{StreamEvent::Kind::EndOfData});

    EXPECT_EQ(video_->take(), (Texts{"info7", "gap", "3", "live", "end"}));
    // A description that comes with a sample forms one element with it ("info9 4"), while one sent
    // alone stands by itself ("info8"). Track 3 adds nothing to the video, not even its
    // description.
    EXPECT_EQ(audio_->take(), (Texts{"info8", "gap", "info9 4", "live", "end"}));
    EXPECT_EQ(takeHeard(), Texts{"live"});
}

TEST_F(PipelineTest, FullTrackHoldsBackTheStreamButNotItsEvents)
{
    describeTracks();
    audio_->setStalled(true);
    // One waits in the render controller's sink.
    for (std::uint64_t time = 1; time <= 201; ++time)
        pushSample(kAudio, time);
    push(StreamGap{});
    pushSample(kVideo, 1);
    EXPECT_EQ(video_->take(), (Texts{"gap", "1"}));

    // The track is full, so 202 waits in front of it, video 2 waits behind 202, and video 3 stays
    // in the retriever as the one undelivered element.
    pushSample(kAudio, 202);
    pushSample(kVideo, 2);
    pushSample(kVideo, 3);
    EXPECT_EQ(video_->take(), Texts{});
    EXPECT_EQ(retriever_->undelivered(), 1u);

    audio_->setStalled(false);
    reactor_->runPending();
    EXPECT_EQ(video_->take(), (Texts{"2", "3"}));
    // 202 samples and the gap. Only the samples have a time to report, hence 202 below.
    EXPECT_EQ(audio_->received.size(), 203u);
    EXPECT_EQ(timing_->audio->times.size(), 202u);
}

TEST_F(PipelineTest, NothingIsLostOrReorderedWhileTracksStallAtRandom)
{
    describeTracks();
    // A fixed seed without a distribution gives the same run on every platform.
    std::mt19937 random(1);
    FakeRenderController* controllers[] = {video_.get(), audio_.get()};
    Texts expected[2];
    std::uint64_t longestBacklog = 0;

    for (std::uint64_t time = 1; time <= 8000; ++time) {
        const auto index = random() % 2;
        if (random() % 50 == 0) {
            retriever_->push(StreamGap{});
            expected[0].push_back("gap");
            expected[1].push_back("gap");
        }
        retriever_->push(SampleHandle{nullptr, maker_.make(index == 0 ? kVideo : kAudio, Time(time))});
        expected[index].push_back(std::to_string(time));

        if (random() % 200 == 0)
            controllers[index]->setStalled(random() % 2 == 0);
        // Running only 0 to 11 tasks leaves deliveries half done when the next element comes,
        // which a full run after each push would never show.
        for (auto turns = random() % 12; turns > 0; --turns)
            reactor_->runOne();
        longestBacklog = std::max(longestBacklog, retriever_->undelivered());
    }
    video_->setStalled(false);
    audio_->setStalled(false);
    reactor_->runPending();

    // Shows that the stalls really reached back to the retriever; without that the comparisons
    // below would prove little.
    EXPECT_GT(longestBacklog, 100u);
    EXPECT_TRUE(video_->take() == expected[0]);
    EXPECT_TRUE(audio_->take() == expected[1]);
}

TEST_F(PipelineTest, SamplesOfOneTimeAreReportedOnce)
{
    describeTracks();
    // Only a time equal to the one just before it is skipped. The last 1 follows a 2 and is
    // reported again.
    for (const std::uint64_t time : {1, 1, 2, 1})
        pushSample(kVideo, time);
    EXPECT_EQ(timing_->video->times, (std::vector<std::uint64_t>{1, 2, 1}));
}

TEST_F(PipelineTest, CatchUpSamplesAreDeliveredButNotReported)
{
    describeTracks();
    for (const std::uint64_t time : {1, 2, 3}) {
        const SampleRef sample = maker_.make(kVideo, Time(time));
        sample->catchUp = time < 3;
        push(SampleHandle{nullptr, sample});
    }
    EXPECT_EQ(video_->take(), (Texts{"1", "2", "3"}));
    EXPECT_EQ(timing_->video->times, std::vector<std::uint64_t>{3});
}

TEST_F(PipelineTest, NewSectionAndStopDropWhatIsBuffered)
{
    describeTracks();
    video_->setStalled(true);
    for (std::uint64_t time = 1; time <= 5; ++time)
        pushSample(kVideo, time);
    // Sample 1 already waits in the controller's sink and survives; 2 to 5 are still buffered and
    // go.
    push(StreamEvent{StreamEvent::Kind::NewSection});
    video_->setStalled(false);
    pushSample(kVideo, 6);
    EXPECT_EQ(video_->take(), (Texts{"1", "section", "6"}));

    // Enough to fill the sink, the queue, the buffer's input and the demultiplexer's.
    video_->setStalled(true);
    // 203 is 1 in the sink, 200 in the queue and 1 in each of the two inputs. After the stop no
    // sample may be outstanding, so even the one in the sink has to be given back.
    for (std::uint64_t time = 1; time <= 203; ++time)
        pushSample(kVideo, time);
    stream_->stop();
    EXPECT_EQ(maker_.pool().outstanding(), 0u);
    video_->setStalled(false);
    pushSample(kVideo, 7);
    EXPECT_EQ(video_->take(), Texts{"7"});
}

TEST_F(PipelineTest, RemovedTrackDoesNotHoldBackTheOthers)
{
    describeTracks();
    audio_->setStalled(true);
    // More than the 203 that fit along the way, so the video sample is stuck behind audio until
    // that track is removed.
    for (std::uint64_t time = 1; time <= 300; ++time)
        pushSample(kAudio, time);
    pushSample(kVideo, 1);

    stream_->removeRenderController(MediaType::Audio);
    reactor_->runPending();
    EXPECT_EQ(video_->take(), Texts{"1"});
}

TEST_F(PipelineTest, LateControllerGetsTheLatestDescriptionFirst)
{
    stream_->removeRenderController(MediaType::Video);
    stream_->startLive();
    pushSample(kVideo, 1, description(kVideo, 7));
    pushSample(kVideo, 2, description(kVideo, 8));

    // The second round shows that the description outlives a controller that has already received
    // it. Samples 1, 2 and 4 find no controller and are not kept for the next one.
    for (int round = 0; round < 2; ++round) {
        video_ = attach(MediaType::Video);
        pushSample(kVideo, 3);
        EXPECT_EQ(video_->take(), (Texts{"info8", "3"}));
        EXPECT_EQ(video_->generation, retriever_->generation);
        stream_->removeRenderController(MediaType::Video);
        pushSample(kVideo, 4);
    }
    EXPECT_EQ(retriever_->starts.size(), 1u);
}

TEST_F(PipelineTest, ReplacementControllerTakesOverAFullBuffer)
{
    describeTracks();
    pushSample(3, 1, description(3, 99));
    video_->setStalled(true);
    // Sample 1 had already reached the old controller's sink, so the new one begins with the
    // description and 2. Description 99 belongs to another track and must not take its place.
    Texts expected{"info1"};
    for (std::uint64_t time = 1; time <= 250; ++time) {
        pushSample(kVideo, time);
        if (time > 1)
            expected.push_back(std::to_string(time));
    }

    // attach runs before video_ is overwritten, so the old controller is still alive when the new
    // one takes over, and its callback can be checked afterwards.
    const auto old = std::exchange(video_, attach(MediaType::Video));
    reactor_->runPending();
    EXPECT_EQ(video_->take(), expected);
    EXPECT_FALSE(old->statusCallback);
}

TEST_F(PipelineTest, SeekFromInsideAnEventKeepsThatEventFromTheOtherTracks)
{
    describeTracks();
    // The seek happens while the event is on its way to the tracks. Audio has not had it yet and
    // must not get it, as it belongs to the retrieval that the seek ended.
    video_->onNextElement = [&] { seek(100); };
    push(StreamEvent{StreamEvent::Kind::EndOfData});
    pushSample(kAudio, 100);
    EXPECT_EQ(video_->take(), Texts{"end"});
    EXPECT_EQ(audio_->take(), Texts{"100"});
}

TEST_F(PipelineTest, RenderControllerMayRemoveItselfOrDestroyTheStream)
{
    describeTracks();
    video_->setStalled(true);
    for (std::uint64_t time = 1; time <= 4; ++time)
        pushSample(kVideo, time);
    video_->setStalled(false);
    // The removal happens inside the delivery of 2, so 3 and 4 must not follow.
    video_->onNextElement = [&] { stream_->removeRenderController(MediaType::Video); };
    reactor_->runPending();
    EXPECT_EQ(video_->take(), (Texts{"1", "2"}));

    video_ = attach(MediaType::Video);
    // The stream goes away between the two tracks of one gap, and audio gets nothing.
    video_->onNextElement = [&] { stream_.reset(); };
    push(StreamGap{});
    EXPECT_EQ(audio_->take(), Texts{});
}

TEST_F(PipelineTest, TrackNumberOutOfRangeThrowsAndLeavesRoomForAValidTrack)
{
    // The description makes the difference: the first test sends track 33 without one, and that
    // sample is dropped silently. The refused sample must not keep its place either, or the valid
    // one after it would be stuck.
    EXPECT_THROW(pushSample(33, 1, description(33, 7)), std::invalid_argument);
    pushSample(kVideo, 2, description(kVideo, 8));
    EXPECT_EQ(video_->take(), Texts{"info8 2"});
}

TEST_F(PipelineTest, DiscardedSampleMakesRoomForTheNext)
{
    struct KeyFramesOnly final : BufferStrategy {
        void addTrack(std::int32_t, const BufferInfo*) override {}
        void removeTrack(std::int32_t) override {}
        Decision decide(std::int32_t, const SampleRef& sample) override
        {
            return sample->keyFrame ? Decision::Queue : Decision::Discard;
        }
    };
    TrackBufferManager buffer(reactor_, kVideo, std::make_shared<KeyFramesOnly>(), "test");
    FakeRetriever source(reactor_);
    FakeRenderController sink;
    connectSourceToSink(source.getSource(), buffer.getSink(), reactor_);
    connectSourceToSink(buffer.getSource(), sink.getDataSink(), reactor_);

    // Only even times are key frames. Discarding 1 has to lead to a request for 2, or nothing
    // would arrive at all.
    for (std::uint64_t time = 1; time <= 4; ++time)
        source.push(SampleHandle{nullptr, maker_.make(kVideo, Time(time), "x", time % 2 == 0)});
    EXPECT_EQ(sink.take(), (Texts{"2", "4"}));
}

} // namespace
} // namespace tervane::test
