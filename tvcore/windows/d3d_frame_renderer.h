#pragma once

#include "tvcore/windows/frame_layout.h"

#include <cstdint>

struct IDirect3DDevice9;
struct IDirect3DTexture9;

namespace tervane {

/// Draws a pane's video texture into a rectangle of the render target. Drawing thread only.
class D3dFrameRenderer {
public:
    virtual ~D3dFrameRenderer() = default;

    /// Keeps the device until `releaseResources`.
    virtual void createResources(IDirect3DDevice9& device) = 0;
    virtual void releaseResources() = 0;

    /// Works out, before the scene, what the next `drawTexture` shows and where.
    virtual void layout(FrameSize frame, const Rect& target) = 0;

    /// Called inside a scene. It leaves the viewport changed.
    virtual void drawTexture(IDirect3DTexture9& texture) = 0;

    /// With 0 the picture keeps its proportions; with anything else it is stretched over the whole rectangle.
    virtual void setStretchMode(std::int32_t mode) = 0;
    virtual std::int32_t stretchMode() const = 0;

    virtual void setSourceRegion(const SourceRegion& region) = 0;
    virtual SourceRegion sourceRegion() const = 0;

    /// Where the last layout put the picture.
    virtual Rect targetRect() const = 0;
};

} // namespace tervane
