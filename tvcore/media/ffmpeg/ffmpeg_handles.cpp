#include "tvcore/media/ffmpeg/ffmpeg_handles.h"

#include "tvcore/media/ffmpeg/ffmpeg_api.h"

namespace tervane {

void FfmpegRelease::operator()(AVBufferRef* buffer) const
{
    av_buffer_unref(&buffer);
}

void FfmpegRelease::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}

void FfmpegRelease::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void FfmpegRelease::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

void FfmpegRelease::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

} // namespace tervane
