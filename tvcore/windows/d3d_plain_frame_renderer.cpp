/*
 * Draws a video texture as a fixed unit quad on a Direct3D 9 device. createResources fills the
 * vertex buffer once; layout turns frame size, target and source region into an output rectangle
 * and a projection, and drawTexture applies both. A changed region or stretch mode reaches the
 * screen only through the next layout.
 */
#include "tvcore/windows/d3d_plain_frame_renderer.h"

#include <bit>
#include <cstring>

namespace tervane {

namespace {

const Logger logger = getLogger("d3drender");

struct Vertex {
    float x, y, z;
    float u, v;
};

// Has to describe Vertex exactly: three position floats, then one pair of texture coordinates, 20
// bytes in all.
constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_TEX1;

/// A strip of two triangles, on which position and texture coordinate are the same.
constexpr Vertex kQuad[] = {{0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 0, 1}, {1, 1, 1, 1, 1}};

void setTransform(IDirect3DDevice9& device, D3DTRANSFORMSTATETYPE state, const Matrix& matrix)
{
    // bit_cast compiles only if Matrix has the very size of D3DMATRIX, 16 floats.
    const auto transform = std::bit_cast<D3DMATRIX>(matrix);
    device.SetTransform(state, &transform);
}

D3DVIEWPORT9 toViewport(const Rect& rect)
{
    return {.X = static_cast<DWORD>(rect.left),
            .Y = static_cast<DWORD>(rect.top),
            .Width = static_cast<DWORD>(rect.width()),
            .Height = static_cast<DWORD>(rect.height()),
            .MinZ = 0,
            .MaxZ = 1};
}

} // namespace

void D3dPlainFrameRenderer::createResources(IDirect3DDevice9& device)
{
    // Lets go of the former device's buffer first, so a failure below leaves none of it behind.
    releaseResources();
    device_ = &device;
    const HRESULT result = device.CreateVertexBuffer(sizeof kQuad, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kVertexFormat,
                                                     D3DPOOL_DEFAULT, &vertexBuffer_, nullptr);
    if (succeededOrLog(result, logger, "Failed to create vertex buffer (0x%x)"))
        fillVertexBuffer();
}

void D3dPlainFrameRenderer::fillVertexBuffer()
{
    void* vertices = nullptr;
    const HRESULT result = vertexBuffer_->Lock(0, 0, &vertices, D3DLOCK_DISCARD);
    if (!succeededOrLog(result, logger, "Failed to lock vertex buffer (0x%x)"))
        return;
    std::memcpy(vertices, kQuad, sizeof kQuad);
    vertexBuffer_->Unlock();
}

void D3dPlainFrameRenderer::releaseResources()
{
    vertexBuffer_.Reset();
    device_.Reset();
}

void D3dPlainFrameRenderer::layout(FrameSize frame, const Rect& target)
{
    const FrameLayout layout = stretchMode_ != 0 ? stretchSourceRegion(frame, target, sourceRegion_)
                                                 : fitSourceRegion(frame, target, sourceRegion_);
    outputRect_ = layout.output;
    // An empty rectangle keeps the old projection, which is not used because drawTexture then
    // returns early.
    if (!outputRect_.isEmpty())
        projection_ = sourceProjection(frame, layout.source);
}

void D3dPlainFrameRenderer::drawTexture(IDirect3DTexture9& texture)
{
    if (!device_ || outputRect_.isEmpty())
        return;

    setTransform(*device_.Get(), D3DTS_VIEW, view_);
    setTransform(*device_.Get(), D3DTS_PROJECTION, projection_);
    // A refused viewport leaves the former one in force, and this picture would cover another pane's.
    const D3DVIEWPORT9 viewport = toViewport(outputRect_);
    if (FAILED(device_->SetViewport(&viewport)))
        return;

    device_->SetStreamSource(0, vertexBuffer_.Get(), 0, sizeof(Vertex));
    device_->SetFVF(kVertexFormat);
    device_->SetTexture(0, &texture);
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);

    // The device holds references to what is bound, so unbinding lets the texture and the buffer
    // go when their owners release them.
    device_->SetStreamSource(0, nullptr, 0, 0);
    device_->SetFVF(0);
    device_->SetTexture(0, nullptr);
}

} // namespace tervane
