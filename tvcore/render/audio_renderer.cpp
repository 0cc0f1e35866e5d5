#include "tvcore/render/audio_renderer.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("audiorender");

constexpr std::size_t kQueueCapacity = 32;
constexpr Duration kDiscardPeriod = Duration::milliseconds(200);
/// A smaller jump of the clock is left to the gradual correction.
constexpr Duration kClockJumpLimit = Duration::milliseconds(500);
constexpr Duration kWatchPeriod = Duration::milliseconds(200);
constexpr Duration kStallReportInterval = Duration::minutes(1);

bool isPlayable(const DecodedFrame& block)
{
    return (block.format == FrameFormat::PcmS16 || block.format == FrameFormat::PcmFloatPlanar) && block.channels > 0 &&
           block.sampleRate > 0;
}

} // namespace

AudioRenderer::AudioRenderer(std::shared_ptr<Reactor> reactor, std::shared_ptr<AudioOutputDevice> outputDevice)
    : reactor_(std::move(reactor)), timeProvider_(reactor_->timeProvider()), outputDevice_(std::move(outputDevice)),
      discardTimer_(reactor_), watchTimer_(reactor_)
{
    startDiscardTimer();
    outputDevice_->setInputStream(this);
}

AudioRenderer::~AudioRenderer()
{
    outputDevice_->stop();
    outputDevice_->setInputStream(nullptr);
}

void AudioRenderer::setEnabled(bool enabled)
{
    if (std::exchange(enabled_, enabled) == enabled)
        return;
    if (enabled)
        postStartOutput();
    else
        stopOutput();
}

void AudioRenderer::clear()
{
    stopOutput();
    elementQueue_.clear();
    frontOffset_ = 0;
    sampleRate_ = 0;
    channelCount_ = 0;
    // After a change of the clock the sender still holds the block that was refused, and waits to be woken.
    postStartOutput();
}

bool AudioRenderer::queue(const RenderElement& element, bool)
{
    if (element.frame)
        CORVA_LOG(logger, Debug, "%s Enqueuing frame %s", name_, element.frame->time);
    else
        CORVA_LOG(logger, Debug, "%s Enqueuing non-frame element, status %s", name_, element.status);

    if (element.frame && !isPlayable(*element.frame)) {
        CORVA_LOG(logger, Notice, "%s Unsupported frame format, discarding frame", name_);
        return true;
    }
    if (!deviceStarted_ || deviceStalled_)
        discardLateFrames();

    if (!isQueueFull()) {
        elementQueue_.push_back(element);
        postStartOutput();
        return true;
    }
    if (enabled_ && !deviceStalled_) {
        CORVA_LOG(logger, Debug, "%s Blocking sender", name_);
        senderBlocked_ = true;
        return false;
    }
    if (element.frame)
        CORVA_LOG(logger, Debug, "%s Queue full and %s, discarding sample %s", name_,
                  enabled_ ? "the device does not read" : "not enabled", element.frame->time);
    return true;
}

void AudioRenderer::onClockChanged()
{
    if (!renderClock_)
        return;
    CORVA_LOG(logger, Debug, "%s onClockChanged: deviceStarted = %s, paused = %s, new time = %s, rendered = %s", name_,
              deviceStarted_, renderClock_->isPaused(), renderClock_->getTime(), getCurrentTime());

    if (deviceStarted_ && anchor_.renderTime != Time()) {
        const Duration jump = renderClock_->getTime() - getCurrentTime();
        if (jump.abs() > kClockJumpLimit) {
            CORVA_LOG(logger, Debug, "%s Render clock has changed by %dms, resetting", name_, jump.totalMilliseconds());
            clear();
        }
    }

    if (deviceStarted_ == isClockRunningNormally())
        return;
    if (deviceStarted_) {
        CORVA_LOG(logger, Debug, "%s Render clock changed, clearing", name_);
        clear();
    } else if (enabled_) {
        CORVA_LOG(logger, Debug, "%s Render clock changed, processing output", name_);
        postStartOutput();
    }
}

bool AudioRenderer::isClockRunningNormally() const
{
    return renderClock_ && renderClock_->getSpeed() == 1.0 && !renderClock_->isPaused();
}

bool AudioRenderer::isQueueFull() const
{
    return elementQueue_.size() >= kQueueCapacity;
}

bool AudioRenderer::hasOutputFormat(const DecodedFrame& block) const
{
    return block.sampleRate == sampleRate_ && block.channels == channelCount_;
}

void AudioRenderer::popFront()
{
    elementQueue_.pop_front();
    frontOffset_ = 0;
}

/// A gap, an end or an error means nothing to the output: it just has no sound for that time.
void AudioRenderer::dropLeadingStatuses()
{
    while (!elementQueue_.empty() && !elementQueue_.front().frame)
        popFront();
}

/// Always posted, so that the sender is not re-entered and a device that fails cannot throw into a caller or the timer.
void AudioRenderer::postStartOutput()
{
    reactor_->post(token_, [this] { startOutput(); });
}

void AudioRenderer::startOutput()
{
    dropLeadingStatuses();

    // A disabled renderer takes, and drops, even what it has no room for; so does one whose device does not read.
    if (senderBlocked_ && (!isQueueFull() || !enabled_ || deviceStalled_)) {
        senderBlocked_ = false;
        const auto guard = token_.guard();
        if (renderHandler_)
            renderHandler_->unblockRender();
        if (guard.expired())
            return;
    }

    if (!enabled_ || elementQueue_.empty() || !isClockRunningNormally())
        return;
    const DecodedFrameRef block = elementQueue_.front().frame;
    if (block && !(deviceStarted_ && hasOutputFormat(*block)))
        openDevice(*block);
}

void AudioRenderer::openDevice(const DecodedFrame& block)
{
    stopOutput();
    sampleRate_ = static_cast<std::int32_t>(block.sampleRate);
    channelCount_ = static_cast<std::int32_t>(block.channels);

    CORVA_LOG(logger, Debug, "%s Starting output device with sample rate %u, %u channel(s)", name_, sampleRate_,
              channelCount_);
    outputDevice_->open(sampleRate_, channelCount_, kBytesPerSample);
    outputDevice_->start();
    deviceStarted_ = true;
    deviceStartedAt_ = lastRead_ = timeProvider_->monotonic();
    discardTimer_.stop();
    watchTimer_.start(kWatchPeriod, makeDelegate<&AudioRenderer::watchDevice>(this), true);
}

void AudioRenderer::stopOutput()
{
    outputDevice_->stop();
    playTimeBase_ = Time();
    anchor_ = {};
    offsets_ = {};
    if (std::exchange(deviceStarted_, false)) {
        watchTimer_.stop();
        startDiscardTimer();
    }
}

void AudioRenderer::startDiscardTimer()
{
    const auto discard = [this] {
        discardLateFrames();
        if (senderBlocked_ || !elementQueue_.empty())
            postStartOutput();
    };
    discardTimer_.start(kDiscardPeriod, discard, true);
}

void AudioRenderer::watchDevice()
{
    const std::int64_t now = timeProvider_->monotonic();
    const Duration silent = Duration::microseconds(now - lastRead_);
    if (silent <= kStallLimit)
        return;

    const bool report = !deviceStalled_ &&
                        (!stallReportedAt_ || Duration::microseconds(now - *stallReportedAt_) >= kStallReportInterval);
    if (report)
        stallReportedAt_ = now;
    CORVA_LOG(logger, report ? log::Level::Notice : log::Level::Debug,
              "%s The output device has not read for %s; its sound is dropped until it does", name_, silent);
    deviceStalled_ = true;

    // Started anew, it begins with nothing old in its buffer, and the sound that was due meanwhile is not played.
    stopOutput();
    discardLateFrames();
    postStartOutput();
}

void AudioRenderer::discardLateFrames()
{
    if (!renderClock_)
        return;

    const Time now = timeProvider_->now();
    for (dropLeadingStatuses(); !elementQueue_.empty(); dropLeadingStatuses()) {
        const DecodedFrame& block = *elementQueue_.front().frame;
        if (!isLate(block, now))
            break;
        CORVA_LOG(logger, Debug, "%s Discarding late frame %s, render time %s", name_, block.time,
                  renderClock_->getReferenceTime(block.time));
        popFront();
    }
}

bool AudioRenderer::isLate(const DecodedFrame& block, Time now) const
{
    // Nothing falls due during a pause. But a seek pauses the clock too, and the sound that leads up to its target must
    // not be able to hold back the picture that ends it.
    if (renderClock_->isPaused())
        return isQueueFull() && block.time < renderClock_->getTime();

    const Time due = renderClock_->getReferenceTime(block.time);
    return due != Time() && due < now;
}

} // namespace tervane
