#include "tvcore/media/ffmpeg/ffmpeg_handles.h"

#include "tvcore/media/ffmpeg/ffmpeg_api.h"

#include <mutex>

namespace tervane {

namespace {

/// A decoder's frames hold buffers of its pools, and FFmpeg frees a pool on whichever thread lets go of it last: the
/// decoder's, as it closes, or one that drops a frame. The library orders the two by an atomic count that the thread
/// sanitizer cannot see into, so without more it takes the pool's end for a race with the frame's. Freeing frames and
/// decoders under one lock shows it the order; the lock is held for one free at a time, and nothing else takes it.
std::mutex& freeingLock()
{
    // Never destroyed: a context that the host has left open drops its frames while the static objects go away.
    static auto* const lock = new std::mutex;
    return *lock;
}

} // namespace

void FfmpegRelease::operator()(AVBufferRef* buffer) const
{
    av_buffer_unref(&buffer);
}

void FfmpegRelease::operator()(AVCodecContext* context) const
{
    const std::lock_guard lock(freeingLock());
    avcodec_free_context(&context);
}

void FfmpegRelease::operator()(AVFrame* frame) const
{
    const std::lock_guard lock(freeingLock());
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
