/*
 * Simulates cameras for playback tests and runs them against a player. A start request reaches
 * `Camera::serve`, which pushes a new section and then live pictures, key frames or a stretch of
 * recording through the fake retriever. Pictures come from one short clip repeated without end,
 * with matching sound if the recording has any. The stream decodes and renders them, and `draw`
 * notes what the display shows. `PlaybackRig::run` moves the time on, and one token per camera
 * ends the timed sending of an earlier start.
 */
#include "tests/render/playback_rig.h"

#include "tests/support/media/loop_decoder_factory.h"
#include "tvcore/media/ffmpeg/ffmpeg_frame_converter.h"
#include "tvcore/render/generic_render_controller.h"
#include "tvcore/render/video_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tervane::test {

using dir::Direction;

namespace {

constexpr std::int32_t kVideoTrack = 1;
constexpr std::int32_t kAudioTrack = 2;
// 50 pictures make up one round of the clip, with a key frame at every tenth.
constexpr std::int64_t kClipMs = 50 * kFrameMs;
constexpr std::int64_t kKeyFrameMs = 10 * kFrameMs;
constexpr std::int64_t kBlockMs = 20;
// A shorter hole between spans is passed over without a StreamGap.
constexpr std::int64_t kGapThresholdMs = 5000;

std::shared_ptr<const TrackMetadata> describeSound()
{
    TrackMetadata metadata;
    metadata.trackId = kAudioTrack;
    metadata.info.mediaType = MediaType::Audio;
    metadata.info.codec = CodecType::G711;
    return std::make_shared<const TrackMetadata>(metadata);
}

} // namespace

const Footage& loopedClip(int bFrames)
{
    // Encoded once for each number of B-frames and then shared. References into a std::map stay
    // valid when more clips are added.
    static std::map<int, Footage> clips;
    if (!clips.contains(bFrames))
        clips[bFrames] = makeVideoFootage({.size = {64, 48}, .bFrames = bFrames});
    return clips[bFrames];
}

Camera::Camera(const std::shared_ptr<Reactor>& reactor, const std::shared_ptr<DecoderFactory>& decoders,
               SampleMaker& samples, Recording contents)
    : recording(std::move(contents)), retriever(std::make_shared<FakeRetriever>(reactor)),
      speaker(std::make_shared<FakeAudioDevice>(reactor)), audio(std::make_shared<AudioRenderer>(reactor, speaker)),
      display(std::make_shared<UserDisplay>(std::make_shared<FfmpegFrameConverter>())),
      stream(std::make_shared<GenericStreamController>(reactor, retriever, 0)), reactor_(reactor), decoders_(decoders),
      samples_(samples)
{
    // Needs the stream, the display and the private members, all of which are initialised by now.
    giveVideo();
    if (recording.sound)
        stream->addRenderController(MediaType::Audio,
                                    std::make_shared<GenericRenderController>(reactor, audio, decoders));
    retriever->onStart = makeDelegate<&Camera::serve>(this);
}

void Camera::draw()
{
    if (!display->fetchCurrentFrame())
        return;
    std::string bytes(display->getFrameBufferSize(FrameFormat::Yuv420Contiguous), '\0');
    UserDisplay::FrameInfo info;
    EXPECT_TRUE(display->copyCurrentFrame(FrameFormat::Yuv420Contiguous, info,
                                          reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    // Keeps both the time of drawing and the picture's own time, so that a test can compare them.
    shown.push_back({reactor_->timeProvider()->now(), info.time, std::move(bytes)});
}

void Camera::takeVideoAway()
{
    stream->removeRenderController(MediaType::Video);
    // Otherwise the last picture would stay on the display after its renderer is gone.
    display->dropCurrentFrame();
}

void Camera::giveVideo()
{
    const auto video = std::make_shared<VideoRenderer>(reactor_, display);
    stream->addRenderController(MediaType::Video,
                                std::make_shared<GenericRenderController>(reactor_, video, decoders_));
}

void Camera::refuseStarts(streamerror::StreamError error)
{
    retriever->onStart = [this, error](const FakeRetriever::Start&) { retriever->pushError(error); };
}

void Camera::loseConnection()
{
    // The live sending ends first, then what is still under way is dropped. As dropped pictures
    // count as not sent, the place to resume from goes back to the one on show. Starts are refused
    // before the error is pushed, so that a retry in answer to it fails as well.
    liveToken_.renew();
    retriever->dropUndelivered();
    lastSent_ = onShow();
    refuseStarts(streamerror::StreamError::ConnectionLost);
    retriever->pushError(streamerror::StreamError::ConnectionLost);
}

void Camera::reconnect()
{
    retriever->onStart = makeDelegate<&Camera::serve>(this);
    // Live viewing starts again at the present. A recording goes on after the last picture that
    // counts as sent, and `serve` passes that time on in the new section.
    if (!retriever->starts.empty() && retriever->starts.back().kind == FakeRetriever::Start::Kind::Live) {
        retriever->startLive();
        return;
    }
    resumesAfter_ = at(lastSent_);
    retriever->start(resumesAfter_, Direction::Forwards);
}

void Camera::goDark()
{
    // A start is noted but not answered, and a later one replaces it, so `answerLate` serves the
    // latest.
    liveToken_.renew();
    retriever->onStart = [this](const FakeRetriever::Start& start) { unanswered_ = start; };
}

void Camera::waitForToken()
{
    retriever->onStart = [this](const FakeRetriever::Start& start) {
        unanswered_ = start;
        retriever->pushError(streamerror::StreamError::NotAuthorized);
    };
}

void Camera::answerLate()
{
    retriever->onStart = makeDelegate<&Camera::serve>(this);
    // Takes the start out, so that it is answered once even if this is called again.
    if (const auto start = std::exchange(unanswered_, std::nullopt))
        serve(*start);
}

void Camera::serve(const FakeRetriever::Start& start)
{
    // Ends the live sending or the delayed answer of the start before. The descriptions are due
    // again, because a new section begins.
    liveToken_.renew();
    videoDescribed_ = false;
    audioDescribed_ = false;
    // Pushing the section can lead to another start within the call, which is then served in full
    // by a nested `serve`. The count shows that, and this call must not send its own pictures on
    // top.
    const std::size_t starts = retriever->starts.size();
    // Only a reconnect sets the time, and it always has one.
    const Time resumesAfter = std::exchange(resumesAfter_, {});
    retriever->push(StreamEvent{
        .kind = StreamEvent::Kind::NewSection, .resumesAfter = resumesAfter, .resumed = resumesAfter != Time()});
    // The section that a reconnect begins may make the stream start afresh.
    if (retriever->starts.size() != starts)
        return;

    const std::int64_t end = recording.spans.empty() ? 0 : recording.spans.back().to;
    if (start.kind == FakeRetriever::Start::Kind::Recorded && recording.answersNothingAfterMs > 0 &&
        offsetOf(start.time) >= end) {
        // A start at or past the end is answered after a delay. The token drops that answer if
        // another start comes first.
        reactor_->schedule(liveToken_, ms(recording.answersNothingAfterMs),
                           [this, start] { serveRecording(offsetOf(start.time), start.direction); });
        return;
    }
    if (start.kind == FakeRetriever::Start::Kind::Live)
        startLive();
    else if (start.kind == FakeRetriever::Start::Kind::IFrames)
        serveKeyFrames(offsetOf(start.time), start.direction, start.interval.totalMilliseconds());
    else
        serveRecording(offsetOf(start.time), start.direction);
}

void Camera::serveRecording(std::int64_t start, Direction searchDirection)
{
    // Searching backwards from a gap finds the last picture before it.
    if (searchDirection == Direction::Backwards) {
        for (const auto& span : recording.spans) {
            if (span.from <= start)
                start = std::min(start, span.to - kFrameMs);
        }
    }
    // The present by the recorder's clock, which may be ahead of the reactor's.
    const std::int64_t present = offsetOf(reactor_->timeProvider()->now()) + recording.clockAheadMs;
    if (recording.endsAtItsPresent && start > present) {
        retriever->pushEndOfData();
        return;
    }
    // Past the end there is only the last group of pictures to lead up with.
    const std::int64_t end = recording.spans.empty() ? 0 : recording.spans.back().to;
    const std::int64_t leadIn = std::min(start, end - kFrameMs) - recording.leadInMs;
    // Pictures before this time can be marked as catch-up. Searching backwards, it is rounded down
    // to a whole frame, so that the picture covering the start is not marked itself; forwards, a
    // picture that begins before the start is.
    const std::int64_t wanted = searchDirection == Direction::Backwards ? start / kFrameMs * kFrameMs : start;

    Recording::Span soundOnly = {std::max(recording.soundOnly.from, start), recording.soundOnly.to};
    std::int64_t last = start;
    for (const auto& span : recording.spans) {
        // Sound without pictures goes out in order of time, ahead of the first span that begins
        // after it. The exchange leaves it empty, so the call after the loop sends it just when no
        // span came later.
        if (soundOnly.to <= span.from)
            sendSound(std::exchange(soundOnly, {}), 0);
        // Begins at the key frame at or before the lead-in, since the pictures after it cannot be
        // decoded without it. With no lead-in, a start at frame 37 sends from frame 30.
        for (auto place = std::max(span.from, leadIn / kKeyFrameMs * kKeyFrameMs); place < span.to; place += kFrameMs) {
            if (place == span.from && place - last >= kGapThresholdMs) {
                // The track is described before the gap, in case no picture has gone out yet.
                if (!std::exchange(videoDescribed_, true))
                    retriever->push(SampleHandle{loopedClip(recording.bFrames).describe(kVideoTrack), nullptr});
                retriever->push(StreamGap{at(last), at(place)});
            }
            send(place, recording.marksCatchUp ? wanted : 0, recording.sound);
            last = place;
        }
    }
    sendSound(soundOnly, 0);
    retriever->pushEndOfData();
}

void Camera::serveKeyFrames(std::int64_t start, Direction direction, std::int64_t interval)
{
    // Multiplying by the sign turns the comparisons below round, so one loop serves both
    // directions.
    const std::int64_t sign = direction == Direction::Forwards ? 1 : -1;
    std::vector<std::int64_t> places;
    for (const auto& span : recording.spans) {
        for (auto place = span.from; place < span.to; place += kKeyFrameMs)
            places.push_back(place);
    }
    if (sign < 0)
        std::ranges::reverse(places);

    std::int64_t next = start;
    std::int64_t last = start;
    for (const std::int64_t place : places) {
        if ((place - next) * sign < 0)
            continue;
        // Twice the interval, so that the normal distance between key frames sent at a long
        // interval is not taken for a gap.
        if ((place - last) * sign >= std::max(kGapThresholdMs, 2 * interval))
            retriever->push(StreamGap{at(last), at(place)});
        send(place, 0, false);
        last = place;
        // Counts from the picture just sent. With key frames at 0, 1, 2 and so on and an interval
        // of 2.5, those at 0, 3 and 6 are sent.
        next = place + sign * interval;
    }
    retriever->pushEndOfData();
}

void Camera::startLive()
{
    // As a recorder does, begin with what was recorded since the last key frame, to be decoded but not shown.
    const std::int64_t present = offsetOf(reactor_->timeProvider()->now()) + recording.clockAheadMs;
    const std::int64_t onShow = present / kFrameMs * kFrameMs;
    // The picture at `onShow` is left to `serveLive`, which sends it unmarked. If it is a key
    // frame itself, there is nothing to lead up with.
    for (auto place = onShow / kKeyFrameMs * kKeyFrameMs; place < onShow; place += kFrameMs)
        send(place, onShow, recording.sound);
    serveLive(onShow);
}

void Camera::serveLive(std::int64_t frame)
{
    send(frame, 0, recording.sound);
    // Worked out from the frame's own time and not as a fixed wait, so delays do not add up. A
    // recorder whose clock is ahead sends by that much sooner.
    const Duration untilNext = at(frame + kFrameMs - recording.clockAheadMs) - reactor_->timeProvider()->now();
    reactor_->schedule(liveToken_, untilNext, [this, frame] { serveLive(frame + kFrameMs); });
}

void Camera::send(std::int64_t place, std::int64_t catchUpBefore, bool withSound)
{
    const Footage& clip = loopedClip(recording.bFrames);
    // The place picks both the round and the picture in it: frame 107 is picture 7 of the round
    // that begins at frame 100.
    const SampleRef picture =
        samples_.make(kVideoTrack, at(place / kClipMs * kClipMs), clip.samples.at(place % kClipMs / kFrameMs));
    // Replaces the content but keeps the track and time, so the damaged picture still takes its
    // place in the stream.
    if (std::ranges::count(recording.damaged, place) > 0)
        picture->setBufferChain(samples_.make(kVideoTrack, Time(), "\x65\xff\xff\xff")->takeBufferChain());
    // Goes by the picture's own time, which can differ from its place when B-frames change the
    // order.
    picture->catchUp = offsetOf(picture->time) < catchUpBefore;
    lastSent_ = place;
    // The description travels with the first picture after a start, and later ones go without.
    retriever->push(SampleHandle{std::exchange(videoDescribed_, true) ? nullptr : clip.describe(kVideoTrack), picture});
    if (withSound)
        sendSound({place, place + kFrameMs}, catchUpBefore);
}

void Camera::sendSound(Recording::Span span, std::int64_t catchUpBefore)
{
    // G.711 has one byte per sample, so a block of 20 ms at 8 kHz is 160 bytes. An empty span
    // sends nothing.
    for (auto time = span.from; time < span.to; time += kBlockMs) {
        // A constant level, so that any sample tells sound from silence.
        const SampleRef block = samples_.make(kAudioTrack, at(time), std::string(8 * kBlockMs, '\xa0'));
        block->catchUp = time < catchUpBefore;
        retriever->push(SampleHandle{std::exchange(audioDescribed_, true) ? nullptr : describeSound(), block});
    }
}

PlaybackRig::PlaybackRig() : decoders_(std::make_shared<LoopDecoderFactory>(reactor)) {}

PlaybackRig::~PlaybackRig()
{
    // The player goes before the cameras whose streams it was given, and the work still pending is
    // dropped last, when nothing can add to it from there.
    player.reset();
    cameras.clear();
    reactor->discardPendingWork();
}

Camera& PlaybackRig::makeCamera(Recording recording)
{
    // Leaves the camera out of the player; `addCamera` also hands its stream over.
    return cameras.emplace_back(reactor, decoders_, samples, std::move(recording));
}

Camera& PlaybackRig::addCamera(Recording recording)
{
    Camera& camera = makeCamera(std::move(recording));
    player->addStreamController(camera.stream);
    return camera;
}

void PlaybackRig::start(std::int64_t time, bool allAtOnce)
{
    player->startPlayback(at(time), allAtOnce, makeDelegate<&PlaybackRig::onSeekDone>(this));
}

void PlaybackRig::step(Direction direction)
{
    player->stepOneFrame(direction, makeDelegate<&PlaybackRig::onSeekDone>(this));
}

void PlaybackRig::run(std::int64_t milliseconds)
{
    // Goes in whole drawing steps, so a time that is no multiple of kDrawMs is rounded up.
    for (std::int64_t passed = 0; passed < milliseconds; passed += kDrawMs) {
        reactor->advance(ms(kDrawMs));
        for (Camera& camera : cameras)
            camera.draw();
        // Lets what the drawing has set off finish before time moves on.
        reactor->runPending();
    }
}

} // namespace tervane::test
