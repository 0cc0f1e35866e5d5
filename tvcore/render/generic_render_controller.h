#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/decoder.h"
#include "tvcore/media/render_controller.h"
#include "tvcore/render/pending_event_queue.h"
#include "tvcore/render/rate_meter.h"
#include "tvcore/render/renderer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class RenderState;

/// Drives one track from its sink through a decoder to a renderer. Event-loop thread only.
///
/// Back-pressure runs the other way: a frame that the renderer refuses stays in the decoder, a sample that the decoder
/// refuses stays in the sink, and an occupied sink blocks the track's buffer.
///
/// The status callback and the completion of a step may reset or destroy the controller.
class GenericRenderController final : public RenderController, public DecodeHandler, public RenderHandler {
public:
    GenericRenderController(std::shared_ptr<Reactor> reactor, std::shared_ptr<Renderer> renderer,
                            std::shared_ptr<DecoderFactory> decoderFactory);
    ~GenericRenderController() override;

    std::shared_ptr<StreamElementSink> getDataSink() override { return sink_; }
    void setRenderClock(std::shared_ptr<RenderClock> clock) override;
    void setTimingReporter(std::shared_ptr<RenderTimingReporter> reporter) override;
    void setFrameTransform(std::shared_ptr<FrameTransform> transform) override;
    mediastat::MediaStatus getMediaStatus() const override { return mediaStatus_; }
    Time getCurrentTime() const override;
    Time getMediaStatusTime() const override { return mediaStatusTime_; }
    void setStatusCallback(Delegate<void()> callback) override { statusCallback_ = callback; }
    AudioInfo getAudioInfo() const override { return audioInfo_; }
    VideoInfo getVideoInfo() const override { return videoInfo_; }
    CodecType getCodec() const override;
    const RateMeter& getRateMeter() const override { return rateMeter_; }
    bool isLive() const override { return live_; }
    void step(Time target, dir::Direction stepDir, dir::Direction streamDir, bool strict,
              StepCompletion completion) override;
    void clearPending() override;
    void reset() override;
    void setGeneration(std::int32_t generation) override { generation_ = generation; }
    void onClockChanged() override;
    void setName(const std::string& name) override;

    void onFrameDecoded() override;
    void unblockDecode() override;
    void onDecodeError() override;

    void unblockRender() override;
    void onFrameRendered(Time renderedAt, Time frameTime, std::int32_t generation) override;
    void reportMediaStatus(mediastat::MediaStatus status, Time time) override;

private:
    void processInput();
    bool handleElement(const StreamPipelineElement& element);
    bool handleSample(const SampleHandle& handle);
    void handleNoMoreData();
    void handleError(streamerror::StreamError error);
    void handleLiveStatus(const LiveStatusUpdate& update);
    void createDecoder(const TrackInfo& info);
    bool feedDecoder(const SampleRef& sample);

    // These call the render state, and so perhaps a step's completion. They return false when that has cleared or
    // destroyed the controller, which must then not be touched again.
    template <typename Call>
    bool callState(Call call);
    bool handlePendingEvents();
    void handleEvent(RenderState& state, const PendingEventQueue::Event& event);

    /// Returns true when a frame has left the decoder and the next may be tried.
    bool tryNextFrame();
    bool isLeftBehind(const DecodedFrame& frame) const;
    bool offerFrame(const DecodedFrameRef& frame);
    void reportDecodeTime(const DecodedFrame& frame);
    void checkStepComplete();
    void setMediaStatus(mediastat::MediaStatus status, Time time);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<Renderer> renderer_;
    const std::shared_ptr<DecoderFactory> decoderFactory_;
    const std::shared_ptr<StreamElementSink> sink_;
    const std::uint32_t id_;
    std::string logPrefix_;

    std::shared_ptr<RenderState> renderState_;
    std::shared_ptr<Decoder> decoder_;
    std::shared_ptr<FrameTransform> frameTransform_;
    std::shared_ptr<RenderClock> renderClock_;
    std::weak_ptr<RenderTimingReporter> timingReporter_;
    PendingEventQueue pendingEvents_;
    std::int32_t generation_ = 0;
    /// Keeps a frame that is offered several times from being reported more than once.
    bool decodeTimeReported_ = false;
    /// Where the player has last put the clock, since the retrieval began.
    Time playsFrom_;

    AudioInfo audioInfo_;
    VideoInfo videoInfo_;
    RateMeter rateMeter_;
    bool live_ = true;
    mediastat::MediaStatus mediaStatus_ = mediastat::MediaStatus::Idle;
    Time mediaStatusTime_;
    Delegate<void()> statusCallback_;

    /// Renewed by `clearPending`.
    LivenessToken token_;
};

} // namespace tervane
