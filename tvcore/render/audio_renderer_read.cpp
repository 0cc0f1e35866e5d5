/*
 * Fills the output device's buffer with decoded sound and keeps that sound in step with the render
 * clock. A read first maps device positions to wall-clock time, then walks the queue with a cursor
 * that tracks the position, the frames still wanted and those to leave out. At the start of a
 * block, the distance between its due time and its play time may lead to silence before it or to
 * samples dropped. That is also where the anchor is set, a position paired with a media time, from
 * which getCurrentTime works.
 */
#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/audio_renderer.h"
#include "tvcore/render/pcm_writer.h"

#include <algorithm>

namespace tervane {

namespace {

const Logger logger = getLogger("audiorender");
const Logger amplitudeLogger = getLogger("audioamp");

} // namespace

// Measures back from the anchor: with the anchor at position 48000, 24000 samples played and a
// rate of 48000, the result is half a second before the anchor's time. Once the device has passed
// the anchor, the unsigned difference wraps and the cast makes it negative, so the result lies
// after it.
Time AudioRenderer::getCurrentTime() const
{
    if (anchor_.renderTime == Time() || sampleRate_ == 0)
        return {};

    const auto samplesToAnchor = static_cast<std::int64_t>(anchor_.position - outputDevice_->getPlayedSamples());
    const Time time = anchor_.renderTime - samplesToDuration(samplesToAnchor, sampleRate_);
    CORVA_LOG(logger, Debug, "%s Current render time is %s", name_, time);
    return time;
}

std::uint64_t AudioRenderer::read(const BufferVector<MutableBuffer>& segments, std::uint64_t minBytes,
                                  std::uint64_t position)
{
    if (bytesPerFrame() == 0)
        return 0;

    lastRead_ = timeProvider_->monotonic();
    // A device that was started anew may read once and then stall again; one that still reads after a second works.
    if (deviceStalled_ && Duration::microseconds(lastRead_ - deviceStartedAt_) > kStallLimit) {
        CORVA_LOG(logger, Debug, "%s The output device reads again", name_);
        deviceStalled_ = false;
    }

    updatePlayTimeMapping();
    // A read at position 0 counts as playing now, whatever the device reports as played, so this
    // has to come after the general mapping and replace it.
    if (position == 0)
        playTimeBase_ = timeProvider_->now();

    const std::uint64_t total = segments.totalBytes();
    if (minBytes > total) {
        CORVA_LOG(logger, Notice, "%s read: minSize greater than buffer size! %u > %u", name_, minBytes, total);
        return 0;
    }
    CORVA_LOG(logger, Debug, "%s read: buffer size = %u, min size = %u, pos = %u", name_, total, minBytes, position);

    PcmWriter writer(segments);
    ReadCursor cursor{.writer = writer, .position = position, .wanted = total / bytesPerFrame()};
    const std::size_t queued = elementQueue_.size();
    const bool formatChanged = !readQueuedBlocks(cursor);
    if (formatChanged || elementQueue_.size() < queued)
        postStartOutput();

    // Silence from alignBlock is included, because it moves the position too. With 400 bytes
    // written and 1000 demanded, 600 are zeroed and 1000 returned.
    const std::uint64_t written = (cursor.position - position) * bytesPerFrame();
    if (written >= minBytes)
        return written;
    CORVA_LOG(logger, Info, "%s Was asked for %u bytes, only had %d - zero filling", name_, minBytes, written);
    writer.writeSilence(minBytes - written);
    return minBytes;
}

/// Done afresh for every read, because the sound card's clock drifts against the wall clock.
void AudioRenderer::updatePlayTimeMapping()
{
    const Time now = timeProvider_->now();
    const std::uint64_t played = outputDevice_->getPlayedSamples();
    CORVA_LOG(logger, Debug, "%s updatePlayTimeMapping: position %u, time %s", name_, played, now);
    // The moment when position 0 would have played: after 96000 samples at 48000 a second, two
    // seconds ago.
    playTimeBase_ = now - samplesToDuration(static_cast<std::int64_t>(played), sampleRate_);
}

/// Returns false when it has stopped at a block for which the device has to be opened anew.
bool AudioRenderer::readQueuedBlocks(ReadCursor& cursor)
{
    // A block that an earlier read has begun (frontOffset_ is not 0) goes on without a new
    // measurement. One no longer than the remaining skip, and so an empty one too, is dropped
    // whole.
    while (cursor.wanted > 0 && !elementQueue_.empty()) {
        const DecodedFrame* block = elementQueue_.front().frame.get();
        if (!block)
            popFront();
        else if (!hasOutputFormat(*block))
            return false;
        else if (cursor.skip < block->getSampleCount() && (frontOffset_ != 0 || alignBlock(*block, cursor)))
            copyBlock(*block, cursor);
        else
            skipBlock(*block, cursor);
    }
    return true;
}

/// Applies the correction, if one is due, at the start of a block. Returns false when the whole block is too late.
bool AudioRenderer::alignBlock(const DecodedFrame& block, ReadCursor& cursor)
{
    const std::int64_t offset = computeSampleOffset(block, cursor.position, resyncPending_);
    // What was left of an earlier skip is part of this measurement.
    cursor.skip = 0;

    if (offset > 0) {
        const std::uint64_t silence = std::min(static_cast<std::uint64_t>(offset), cursor.wanted);
        CORVA_LOG(logger, Debug, "%s Writing %u zero bytes", name_, silence * bytesPerFrame());
        cursor.writer.writeSilence(silence * bytesPerFrame());
        cursor.position += silence;
        cursor.wanted -= silence;
        // Of 3000 frames of silence due with 1024 wanted, 1976 are still missing, so the next read
        // has to measure again at once.
        resyncPending_ = cursor.wanted == 0;
    } else if (offset < 0) {
        const auto skip = static_cast<std::uint64_t>(-offset);
        CORVA_LOG(logger, Debug, "%s Skipping %u samples", name_, skip);
        // With 1500 samples to drop and blocks of 1024, the first block goes whole and leaves a
        // skip of 476. The next one is then measured afresh, and that result decides where copying
        // starts.
        resyncPending_ = skip >= block.getSampleCount();
        if (resyncPending_) {
            cursor.skip = skip;
            return false;
        }
        frontOffset_ = skip;
    }

    // Between corrections, position and media time advance together, so the anchor can stay.
    // Subtracting frontOffset_ gives the place of the block's first sample; if that wraps below
    // zero, the signed cast in getCurrentTime undoes it.
    if (offset != 0 || anchor_.renderTime == Time())
        anchor_ = {cursor.position - frontOffset_, block.time};
    return true;
}

void AudioRenderer::skipBlock(const DecodedFrame& block, ReadCursor& cursor)
{
    CORVA_LOG(logger, Debug, "%s Skipping frame %s (%u samples)", name_, block.time, block.getSampleCount());
    cursor.skip -= block.getSampleCount();
    popFront();
}

void AudioRenderer::copyBlock(const DecodedFrame& block, ReadCursor& cursor)
{
    // This is 0 when silence has used up the read, and the block then stays at the front.
    const std::uint64_t count = std::min(block.getSampleCount() - frontOffset_, cursor.wanted);
    cursor.writer.copyFrameToVector(block, frontOffset_, count);
    CORVA_LOG(logger, Debug, "%s Copied %u audio samples to position %u", name_, count, cursor.position);

    cursor.position += count;
    cursor.wanted -= count;
    frontOffset_ += count;
    if (frontOffset_ == block.getSampleCount())
        popFront();
}

/// The sample frames of silence to put before the block, or if negative, those to leave out.
std::int64_t AudioRenderer::computeSampleOffset(const DecodedFrame& block, std::uint64_t position, bool resync)
{
    const Time due = renderClock_ ? renderClock_->getReferenceTime(block.time) : Time();
    if (due == Time() || due == Time::max())
        return 0;

    const Time inputPlayTime = playTimeBase_ + samplesToDuration(static_cast<std::int64_t>(position), sampleRate_);
    // A block due 30 ms after its play time gives 1440 at 48000 samples a second.
    const std::int64_t offset = durationToSamples(due - inputPlayTime, sampleRate_);
    CORVA_LOG(logger, Debug, "%s Frame %s: render time %s, input play time %s, sample offset %u", name_, block.time,
              due, inputPlayTime, offset);
    CORVA_LOG(amplitudeLogger, Debug, "%s Frame %s: render time %s, amplitude %d", name_, block.time, due,
              static_cast<int>(peakAmplitude(block) * 32768.0));

    offsets_.add(offset);
    const auto evaluation = offsets_.evaluate(timeProvider_->now(), resync);
    if (!evaluation)
        return 0;
    CORVA_LOG(logger, Debug, "%s Offset average = %d, max = %d, min = %d", name_, evaluation->average, evaluation->max,
              evaluation->min);
    return resync || evaluation->needsCorrection(sampleRate_) ? evaluation->average : 0;
}

} // namespace tervane
