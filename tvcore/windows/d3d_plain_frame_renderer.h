#pragma once

#include "tvcore/windows/com.h"
#include "tvcore/windows/d3d_frame_renderer.h"

#include <d3d9.h>

namespace tervane {

/// Draws the picture as one flat quad. The quad never changes: zoom is done by the projection, and placing by the
/// viewport.
class D3dPlainFrameRenderer final : public D3dFrameRenderer {
public:
    void createResources(IDirect3DDevice9& device) override;
    void releaseResources() override;
    void layout(FrameSize frame, const Rect& target) override;
    void drawTexture(IDirect3DTexture9& texture) override;
    void setStretchMode(std::int32_t mode) override { stretchMode_ = mode; }
    std::int32_t stretchMode() const override { return stretchMode_; }
    void setSourceRegion(const SourceRegion& region) override { sourceRegion_ = region; }
    SourceRegion sourceRegion() const override { return sourceRegion_; }
    Rect targetRect() const override { return outputRect_; }

private:
    void fillVertexBuffer();

    ComPtr<IDirect3DDevice9> device_;
    ComPtr<IDirect3DVertexBuffer9> vertexBuffer_;
    Matrix projection_ = orthoOffCenterMatrix(0, 1, 1, 0, 0, 1);
    const Matrix view_ = identityMatrix();
    SourceRegion sourceRegion_;
    Rect outputRect_;
    std::int32_t stretchMode_ = 0;
};

} // namespace tervane
