#pragma once

#include "tvcore/render/video_display.h"
#include "tvcore/windows/d3d_frame_renderer.h"
#include "tvcore/windows/d3d_video_texture.h"

#include <memory>
#include <mutex>

namespace tervane {

/// Shows one stream's video in a rectangle of a `D3dRenderSurface`.
///
/// The operations of `VideoDisplay` and the target rectangle may be used from any thread. Everything else belongs to
/// the thread that draws the surface.
class D3dRenderPane final : public VideoDisplay {
public:
    explicit D3dRenderPane(D3DFORMAT displayFormat);

    bool isFrameSupported(const DecodedFrame& frame) const override;
    void setFrameSource(RenderFrameSource* source) override;
    void dropCurrentFrame() override;

    /// Takes effect at the next `latchTargetRect`.
    void setTargetRect(const Rect& rect);
    Rect targetRect() const;

    // The steps of a draw, in their order.
    void latchTargetRect() { drawRect_ = targetRect(); }
    void setDevice(IDirect3DDevice9& device);
    /// Needs a device. Throws when the frame cannot be written into video memory.
    void updateAndLayout();
    void drawFrame();

    void releaseDeviceResources();

    void setFrameRenderer(std::shared_ptr<D3dFrameRenderer> renderer);
    void setStretchMode(std::int32_t mode);
    std::int32_t stretchMode() const { return stretchMode_; }
    void setSourceRegion(const SourceRegion& region) { frameRenderer_->setSourceRegion(region); }
    SourceRegion sourceRegion() const { return frameRenderer_->sourceRegion(); }
    void resetSourceRegion() { setSourceRegion({}); }
    void setVisible(bool visible) { visible_ = visible; }
    bool isVisible() const { return visible_; }

    /// The target rectangle of the current draw.
    Rect drawRect() const { return drawRect_; }
    /// The part of it that the picture covers.
    Rect rendererTargetRect() const { return frameRenderer_->targetRect(); }

private:
    DecodedFrameRef currentFrame() const;
    void updateFrame();

    ComPtr<IDirect3DDevice9> device_;
    std::shared_ptr<D3dFrameRenderer> frameRenderer_;
    D3dVideoTexture texture_;
    /// A scene has gone by without the picture, because its upload had failed.
    bool retryUpload_ = false;
    Rect drawRect_;
    std::int32_t stretchMode_ = 0;
    bool visible_ = true;

    // Taken after the loop's or the surface's lock, and before the mutex of the frame source. The surface's lock cannot
    // do this job: a renderer detaches under the loop's lock, for which a host that holds the surface's may be waiting.
    mutable std::mutex mutex_;
    RenderFrameSource* frameSource_ = nullptr;
    DecodedFrameRef currentFrame_;
    Rect targetRect_;
};

} // namespace tervane
