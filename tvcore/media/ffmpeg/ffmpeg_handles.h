#pragma once

#include <memory>
#include <new>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tervane {

struct FfmpegRelease {
    void operator()(AVBufferRef* buffer) const;
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(SwsContext* context) const;
};

/// Owns one of FFmpeg's objects without needing FFmpeg's headers.
template <typename T>
using FfmpegPtr = std::unique_ptr<T, FfmpegRelease>;

/// Takes over what an FFmpeg allocation has returned, and throws `std::bad_alloc` when that is null.
template <typename T>
FfmpegPtr<T> ownOrThrow(T* object)
{
    if (!object)
        throw std::bad_alloc();
    return FfmpegPtr<T>(object);
}

} // namespace tervane
