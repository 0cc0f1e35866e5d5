#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/render/audio_output_device.h"
#include "tvcore/render/audio_sync.h"
#include "tvcore/render/renderer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

class PcmWriter;

/// Queues the decoded sound of a stream, and feeds it to an output device in step with the render clock by inserting
/// silence or skipping samples. Event-loop thread only.
///
/// Sound plays only while it is enabled and the clock runs at speed 1. At all other times blocks are thrown away as
/// their time passes, because a track that is not drained holds back the whole stream, video included.
///
/// For the same reason a device that stops reading, as one that was unplugged, does not hold the stream: after a second
/// without a read the renderer starts it anew, and until it reads again for longer than that, it refuses nothing and
/// throws late blocks away.
class AudioRenderer final : public Renderer, public AudioInputStream {
public:
    /// Becomes the input stream of the device. A new renderer is enabled.
    AudioRenderer(std::shared_ptr<Reactor> reactor, std::shared_ptr<AudioOutputDevice> outputDevice);

    /// Stops the device and detaches from it.
    ~AudioRenderer() override;

    /// A disabled renderer never refuses an element.
    void setEnabled(bool enabled);

    void clear() override;
    void setRenderHandler(RenderHandler* handler) override { renderHandler_ = handler; }
    void clearRenderHandler() override { renderHandler_ = nullptr; }
    void setRenderClock(std::shared_ptr<RenderClock> clock) override { renderClock_ = std::move(clock); }
    void clearRenderClock() override { renderClock_.reset(); }
    bool queue(const RenderElement& element, bool immediate) override;

    /// Follows the samples that the device has really played, not the wall clock.
    Time getCurrentTime() const override;
    Duration getLatency() const override { return outputDevice_->getLatency(); }
    void onClockChanged() override;
    void setName(const std::string& name) override { name_ = name; }

    std::uint64_t read(const BufferVector<MutableBuffer>& segments, std::uint64_t minBytes,
                       std::uint64_t position) override;

private:
    static constexpr std::int32_t kBytesPerSample = 2;
    /// A working device reads far more often, because it buffers less than this. One that lags this long has run dry.
    static constexpr Duration kStallLimit = Duration::seconds(1);

    /// The progress of one `read`, in sample frames.
    struct ReadCursor {
        PcmWriter& writer;
        std::uint64_t position = 0;
        /// The room that is left.
        std::uint64_t wanted = 0;
        /// What is still to be left out of a correction that spans several blocks.
        std::uint64_t skip = 0;
    };

    /// Ties an output position to the render time of the sample written there. A time of 0 means that there is none.
    struct Anchor {
        std::uint64_t position = 0;
        Time renderTime;
    };

    bool isClockRunningNormally() const;
    bool isQueueFull() const;
    bool hasOutputFormat(const DecodedFrame& block) const;
    std::uint64_t bytesPerFrame() const { return std::uint64_t{kBytesPerSample} * channelCount_; }
    void popFront();
    void dropLeadingStatuses();

    void postStartOutput();
    void startOutput();
    void openDevice(const DecodedFrame& block);
    void stopOutput();
    void startDiscardTimer();
    void watchDevice();
    void discardLateFrames();
    bool isLate(const DecodedFrame& block, Time now) const;

    // The pull side, in audio_renderer_read.cpp.
    void updatePlayTimeMapping();
    bool readQueuedBlocks(ReadCursor& cursor);
    bool alignBlock(const DecodedFrame& block, ReadCursor& cursor);
    void skipBlock(const DecodedFrame& block, ReadCursor& cursor);
    void copyBlock(const DecodedFrame& block, ReadCursor& cursor);
    std::int64_t computeSampleOffset(const DecodedFrame& block, std::uint64_t position, bool resync);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<AudioOutputDevice> outputDevice_;
    std::shared_ptr<RenderClock> renderClock_;
    RenderHandler* renderHandler_ = nullptr;
    std::string name_;

    std::deque<RenderElement> elementQueue_;
    /// The sample frames of the first block that have been delivered or skipped.
    std::uint64_t frontOffset_ = 0;
    bool senderBlocked_ = false;

    bool enabled_ = true;
    bool deviceStarted_ = false;
    /// The device has stopped reading, and has not read since for long enough to count as working again.
    bool deviceStalled_ = false;
    // Monotonic times, since a jump of the wall clock says nothing about the device.
    std::int64_t deviceStartedAt_ = 0;
    std::int64_t lastRead_ = 0;
    /// Ones that repeat are not reported again for a while.
    std::optional<std::int64_t> stallReportedAt_;
    // Both are 0 while the output is not configured.
    std::int32_t sampleRate_ = 0;
    std::int32_t channelCount_ = 0;
    /// Runs whenever the device does not.
    ReactorTimer discardTimer_;
    /// Runs while the device does.
    ReactorTimer watchTimer_;

    /// The wall-clock instant at which output position 0 played.
    Time playTimeBase_;
    Anchor anchor_;
    AudioOffsetStatistics offsets_;
    /// A correction has been cut short, so the next block is aligned at once, however small its offset.
    bool resyncPending_ = false;

    LivenessToken token_;
};

} // namespace tervane
