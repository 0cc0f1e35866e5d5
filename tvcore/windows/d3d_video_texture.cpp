/*
 * Brings decoded frames into a render target texture of the display format, in one of two ways.
 * Software frames are copied into an offscreen surface in their own YUV format, and StretchRect
 * converts them into the texture. Hardware frames already sit in a surface of the decoder's
 * device, which opens the texture through a shared handle and copies into it there. The caller
 * checks fits, calls prepareTexture if that is false, and only then uploadFrame, which relies on
 * the objects made before.
 */
#include "tvcore/windows/d3d_video_texture.h"

#include "tvcore/media/ffmpeg/ffmpeg_api.h"
#include "tvcore/windows/frame_copy.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("d3drender");

constexpr std::uint32_t kYuyvBytesPerPixel = 2;

/// Which data pointer of an AV_PIX_FMT_DXVA2_VLD frame is its surface.
constexpr int kDxvaSurfaceIndex = 3;

class SurfaceLock {
public:
    explicit SurfaceLock(IDirect3DSurface9& surface) : surface_(surface)
    {
        // When this throws, the destructor does not run, so a surface that was never locked is not
        // unlocked.
        if (FAILED(surface_.LockRect(&locked_, nullptr, 0)))
            throw std::runtime_error("Failed to lock surface");
    }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    ~SurfaceLock() { surface_.UnlockRect(); }

    std::uint8_t* bits() const { return static_cast<std::uint8_t*>(locked_.pBits); }
    // Bytes from one row to the next, which may be more than the pixels take: a YUYV row of 1920
    // pixels has 3840 bytes, and the driver may pad it.
    std::int32_t pitch() const { return locked_.Pitch; }

private:
    IDirect3DSurface9& surface_;
    D3DLOCKED_RECT locked_{};
};

RECT croppedRect(const DecodedFrame& frame)
{
    return {static_cast<LONG>(frame.cropLeft), static_cast<LONG>(frame.cropTop),
            static_cast<LONG>(frame.width - frame.cropRight), static_cast<LONG>(frame.height - frame.cropBottom)};
}

} // namespace

FrameSize surfaceSize(IDirect3DSurface9& surface)
{
    D3DSURFACE_DESC description{};
    // A failed query gives a default FrameSize in place of an error.
    return SUCCEEDED(surface.GetDesc(&description)) ? FrameSize{description.Width, description.Height} : FrameSize();
}

FrameSize pictureSize(const DecodedFrame& frame)
{
    return {static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
}

bool D3dVideoTexture::fits(const DecodedFrame& frame) const
{
    // release keeps size_ and frameFormat_, so the texture itself has to be tested too.
    return texture_ && pictureSize(frame) == size_ && frame.format == frameFormat_;
}

void D3dVideoTexture::release()
{
    offscreenSurface_.Reset();
    texture_.Reset();
    // CreateTexture would take a handle left here as a request to open the old texture, not to
    // make a new one.
    sharedHandle_ = nullptr;
    isFilled_ = false;
}

bool D3dVideoTexture::prepareTexture(IDirect3DDevice9& device, FrameFormat format, FrameSize size)
{
    release();
    // Both helpers below read these fields, so they are set first.
    frameFormat_ = format;
    size_ = size;
    const bool isHardware = format == FrameFormat::D3d9Surface;
    // On failure texture_ stays empty, so fits is false and the pane's next update tries again.
    if (!isHardware && !createOffscreenSurface(device))
        return false;

    CORVA_LOG(logger, Debug, "Creating new texture of size %s", size);
    // A plain Direct3D 9 device refuses to make a shared texture, so ask for one only when it is needed.
    const HRESULT result = createTexture(device, texture_, isHardware ? &sharedHandle_ : nullptr);
    if (FAILED(result)) {
        CORVA_LOG(logger, Notice, "Failed to create texture of size %s, format %u (0x%x)", size,
                  static_cast<std::uint32_t>(displayFormat_), hresultCode(result));
    }
    return SUCCEEDED(result);
}

bool D3dVideoTexture::createOffscreenSurface(IDirect3DDevice9& device)
{
    CORVA_LOG(logger, Debug, "Creating new offscreen surface of size %s", size_);
    const std::uint32_t fourcc = fourccForFrameFormat(frameFormat_);
    const HRESULT result = device.CreateOffscreenPlainSurface(size_.width, size_.height, static_cast<D3DFORMAT>(fourcc),
                                                              D3DPOOL_DEFAULT, &offscreenSurface_, nullptr);
    if (FAILED(result)) {
        CORVA_LOG(logger, Notice, "Failed to create offscreen surface of size %s, format %u (0x%x)", size_, fourcc,
                  hresultCode(result));
    }
    return SUCCEEDED(result);
}

HRESULT D3dVideoTexture::createTexture(IDirect3DDevice9& device, ComPtr<IDirect3DTexture9>& texture,
                                       HANDLE* sharedHandle) const
{
    // StretchRect can write into a texture only if it is a render target. Size, usage and format
    // are the same for making and for opening, as a shared handle requires.
    return device.CreateTexture(size_.width, size_.height, 1, D3DUSAGE_RENDERTARGET, displayFormat_, D3DPOOL_DEFAULT,
                                &texture, sharedHandle);
}

bool D3dVideoTexture::uploadFrame(IDirect3DDevice9& device, const DecodedFrame& frame)
{
    const bool uploaded =
        frame.format == FrameFormat::D3d9Surface ? uploadDxvaFrame(frame) : uploadSoftwareFrame(device, frame);
    // A failed upload does not clear the flag, since the texture may still hold an earlier
    // picture; only release does.
    isFilled_ = isFilled_ || uploaded;
    return uploaded;
}

bool D3dVideoTexture::copyToOffscreenSurface(const DecodedFrame& frame)
{
    CORVA_LOG(logger, Debug, "Copying frame data to surface");
    // Held only until this function returns, because StretchRect, which the caller runs next,
    // refuses a locked source.
    const SurfaceLock lock(*offscreenSurface_.Get());
    switch (frame.format) {
    case FrameFormat::Yuv420Planar: copyYv12Frame(frame, lock.bits(), lock.pitch(), size_); return true;
    case FrameFormat::Yuyv422:
        copyPackedFrame(frame, lock.bits(), lock.pitch(), size_, kYuyvBytesPerPixel);
        return true;
    default: return false;
    }
}

bool D3dVideoTexture::uploadSoftwareFrame(IDirect3DDevice9& device, const DecodedFrame& frame)
{
    if (!copyToOffscreenSurface(frame))
        return false;

    ComPtr<IDirect3DSurface9> target;
    if (!succeededOrLog(texture_->GetSurfaceLevel(0, &target), logger,
                        "Failed to get level 0 surface for video texture (0x%x)"))
        return false;
    return succeededOrLog(device.StretchRect(offscreenSurface_.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE),
                          logger, "Failed to copy video frame to texture (0x%x)");
}

bool D3dVideoTexture::uploadDxvaFrame(const DecodedFrame& frame)
{
    const AVFrame* codecFrame = frame.codecFrame();
    // A borrowed pointer: the frame owns the surface, and the caller keeps the frame alive during
    // the upload.
    auto* source = codecFrame ? reinterpret_cast<IDirect3DSurface9*>(codecFrame->data[kDxvaSurfaceIndex]) : nullptr;
    if (!source) {
        CORVA_LOG(logger, Notice, "AVFrame does not have a surface pointer");
        return false;
    }

    // GetDevice adds a reference, which the ComPtr gives back.
    ComPtr<IDirect3DDevice9> decoderDevice;
    if (!succeededOrLog(source->GetDevice(&decoderDevice), logger, "Failed to get ffmpeg d3d device (0x%x)"))
        return false;

    // Given a handle that is already set, CreateTexture opens that texture on the other device.
    ComPtr<IDirect3DTexture9> opened;
    if (!succeededOrLog(createTexture(*decoderDevice.Get(), opened, &sharedHandle_), logger,
                        "Failed to create texture for DXVA surface (0x%x)"))
        return false;

    ComPtr<IDirect3DSurface9> target;
    if (!succeededOrLog(opened->GetSurfaceLevel(0, &target), logger, "Failed to get DXVA texture surface level (0x%x)"))
        return false;

    const RECT visible = croppedRect(frame);
    // A device copies only between its own surfaces, so the decoder's device does the work, with
    // its own opening of the shared texture as the target.
    return succeededOrLog(decoderDevice->StretchRect(source, &visible, target.Get(), nullptr, D3DTEXF_NONE), logger,
                          "Failed to copy DXVA video frame to texture (0x%x)");
}

} // namespace tervane
