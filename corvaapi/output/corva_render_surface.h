#pragma once

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_object.h"
#include "tvcore/windows/d3d_render_surface.h"

#include <memory>

namespace tervane::corvaapi {

/// The Direct3D surface on one window of the host. It touches nothing of the event loop's, so it is used, and may be
/// destroyed, without the loop's lock.
class CorvaRenderSurface final : public HandleObject, public std::enable_shared_from_this<CorvaRenderSurface> {
public:
    /// Throws when Direct3D cannot be started.
    CorvaRenderSurface(std::shared_ptr<CorvaContext> owner, HWND window, FrameSize size)
        : HandleObject(std::move(owner)), surface_(context()->reactor(), window, size)
    {}

    void resize(FrameSize size) { surface_.resize(size); }
    void draw() { surface_.draw(); }
    void lock() { surface_.lock(); }
    void unlock() { surface_.unlock(); }

    std::shared_ptr<D3dRenderPane> createPane() { return surface_.createPane(); }
    void removePane(const std::shared_ptr<D3dRenderPane>& pane) { surface_.removePane(pane); }

private:
    D3dRenderSurface surface_;
};

} // namespace tervane::corvaapi
