#pragma once

#include "tvcore/media/decoded_frame.h"
#include "tvcore/windows/com.h"

#include <d3d9.h>

namespace tervane {

/// 0 by 0 when the surface's description cannot be read.
FrameSize surfaceSize(IDirect3DSurface9& surface);

FrameSize pictureSize(const DecodedFrame& frame);

/// The texture that a pane draws, and the ways of a frame into it. The device converts from YUV while it copies, so no
/// pixel is computed on the processor. Drawing thread only.
///
/// A call that returns false has logged the reason.
class D3dVideoTexture {
public:
    explicit D3dVideoTexture(D3DFORMAT displayFormat) : displayFormat_(displayFormat) {}

    /// Whether the texture exists and was made for frames like this one.
    bool fits(const DecodedFrame& frame) const;

    /// Replaces the texture by an empty one.
    bool prepareTexture(IDirect3DDevice9& device, FrameFormat format, FrameSize size);

    /// The frame must fit. After a failure the texture keeps what it had. Throws when the pixels cannot be written.
    bool uploadFrame(IDirect3DDevice9& device, const DecodedFrame& frame);

    /// The texture once a frame is in it, and null until then: a new one holds whatever was in video memory.
    IDirect3DTexture9* picture() const { return isFilled_ ? texture_.Get() : nullptr; }

    void release();

private:
    bool createOffscreenSurface(IDirect3DDevice9& device);
    HRESULT createTexture(IDirect3DDevice9& device, ComPtr<IDirect3DTexture9>& texture, HANDLE* sharedHandle) const;
    bool copyToOffscreenSurface(const DecodedFrame& frame);
    bool uploadSoftwareFrame(IDirect3DDevice9& device, const DecodedFrame& frame);
    bool uploadDxvaFrame(const DecodedFrame& frame);

    const D3DFORMAT displayFormat_;
    ComPtr<IDirect3DTexture9> texture_;
    /// Takes frames from system memory, in their own layout.
    ComPtr<IDirect3DSurface9> offscreenSurface_;
    /// Opens the texture on the device of a hardware decoder.
    HANDLE sharedHandle_ = nullptr;
    FrameSize size_;
    FrameFormat frameFormat_ = FrameFormat::None;
    bool isFilled_ = false;
};

} // namespace tervane
