#include "corvaapi/playback/corva_stream.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"
#include "corvaapi/result.h"
#include "tvcore/media/ffmpeg/ffmpeg_frame_converter.h"
#include "tvcore/media/generic_stream_controller.h"
#include "tvcore/render/audio_renderer.h"
#include "tvcore/render/generic_render_controller.h"
#include "tvcore/render/multi_video_player.h"
#include "tvcore/render/user_display.h"
#include "tvcore/render/video_renderer.h"

#include <stdexcept>

namespace tervane::corvaapi {

namespace {

// The same for every stream, so that all streams of a player follow one clock.
constexpr std::uint64_t kSyncId = 0;

std::shared_ptr<GenericStreamController> createController(DvrConnection& connection, const char* cameraId,
                                                          CorvaStreamType type)
{
    if (!cameraId)
        throw std::logic_error("Camera ID may not be null");
    const CameraStreamDef stream = connection.selectStream(cameraId, type);
    auto retriever = connection.createStreamRetriever(cameraId, stream.logicalName, stream.streamUrl);
    return std::make_shared<GenericStreamController>(connection.context()->reactor(), std::move(retriever), kSyncId);
}

FrameFormat toFrameFormat(CorvaFrameFormat format)
{
    switch (format) {
    case CORVA_FRAME_RGB24: return FrameFormat::Rgb24;
    case CORVA_FRAME_YUYV422: return FrameFormat::Yuyv422;
    case CORVA_FRAME_YUV420P: return FrameFormat::Yuv420Contiguous;
    default: throw CorvaException(CORVA_ERR_INVALID_ARGUMENT);
    }
}

} // namespace

CorvaStream::CorvaStream(std::shared_ptr<DvrConnection> connection, const char* cameraId, CorvaStreamType type)
    : HandleObject(connection->context()), connection_(std::move(connection)),
      controller_(createController(*connection_, cameraId, type))
{
    if (const AudioOutputFactory& createAudioOutput = context()->audioOutputFactory()) {
        audioRenderer_ = std::make_shared<AudioRenderer>(context()->reactor(), createAudioOutput());
        audioRenderer_->setEnabled(false);
        addRenderer(MediaType::Audio, audioRenderer_);
    }
}

void CorvaStream::addRenderer(MediaType mediaType, std::shared_ptr<Renderer> renderer)
{
    auto renderController = std::make_shared<GenericRenderController>(context()->reactor(), std::move(renderer),
                                                                      context()->decoderFactory());
    controller_->addRenderController(mediaType, std::move(renderController));
}

void CorvaStream::showOn(const std::shared_ptr<VideoDisplay>& display)
{
    addRenderer(MediaType::Video, std::make_shared<VideoRenderer>(context()->reactor(), display));
    videoOwner_ = display;
}

bool CorvaStream::isShownOn(const VideoDisplay& display) const
{
    return videoOwner_.lock().get() == &display;
}

void CorvaStream::hideFrom(const VideoDisplay& display)
{
    if (!isShownOn(display))
        return;
    videoOwner_.reset();
    controller_->removeRenderController(MediaType::Video);
}

void CorvaStream::enableAudio(bool enable)
{
    if (audioRenderer_)
        audioRenderer_->setEnabled(enable);
}

void CorvaStream::enableUserRendering()
{
    if (userDisplay_)
        return;
    auto display = std::make_shared<UserDisplay>(std::make_shared<FfmpegFrameConverter>());
    showOn(display);
    userDisplay_ = std::move(display);
    frameIsNew_ = false;
}

void CorvaStream::disableUserRendering()
{
    if (!userDisplay_)
        return;
    hideFrom(*userDisplay_);
    userDisplay_.reset();
}

CorvaResult CorvaStream::getCurrentFrame(bool newFrameOnly, CorvaFrameFormat format, CorvaFrameInfo* outInfo,
                                         void* buffer, int bufferSize, int* outRequiredSize)
{
    if (!userDisplay_)
        return CORVA_ERR_NO_FRAME;
    frameIsNew_ |= userDisplay_->fetchCurrentFrame();
    if (newFrameOnly && !frameIsNew_)
        return CORVA_ERR_NO_NEW_FRAME;
    if (!userDisplay_->hasCurrentFrame())
        return CORVA_ERR_NO_FRAME;

    const FrameFormat frameFormat = toFrameFormat(format);
    const std::uint64_t required = userDisplay_->getFrameBufferSize(frameFormat);
    if (outRequiredSize)
        *outRequiredSize = static_cast<int>(required);
    if (std::cmp_less(bufferSize, required))
        return CORVA_ERR_BUFFER_TOO_SMALL;
    requireArgument(buffer);

    UserDisplay::FrameInfo info;
    userDisplay_->copyCurrentFrame(frameFormat, info, static_cast<std::uint8_t*>(buffer), required);
    frameIsNew_ = false;
    if (outInfo)
        *outInfo = {info.time.count(), static_cast<std::int32_t>(info.width), static_cast<std::int32_t>(info.height)};
    return CORVA_OK;
}

void CorvaStream::join(const std::shared_ptr<MultiVideoPlayer>& player)
{
    const auto previous = player_.lock();
    requireArgument(!previous || previous == player || !previous->hasStreamController(*controller_));
    // First, because a stream that cannot begin its seek stays in the player although the call throws.
    player_ = player;
    player->addStreamController(controller_);
}

void CorvaStream::leave(MultiVideoPlayer& player)
{
    player.removeStreamController(*controller_);
}

} // namespace tervane::corvaapi
