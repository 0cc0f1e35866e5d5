#pragma once

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_object.h"
#include "tvcore/windows/d3d_render_surface.h"

#include <atomic>
#include <memory>

namespace tervane::corvaapi {

/// The Direct3D surface on one window of the host. It touches nothing of the event loop's, so it is used, and may be
/// destroyed, without the loop's lock.
///
/// While the host holds its lock, the surface keeps itself alive, so that a handle destroyed meanwhile can still be
/// unlocked and the lock is never freed while it is held.
class CorvaRenderSurface final : public HandleObject, public std::enable_shared_from_this<CorvaRenderSurface> {
public:
    /// Throws when Direct3D cannot be started.
    CorvaRenderSurface(std::shared_ptr<CorvaContext> owner, HWND window, FrameSize size)
        : HandleObject(std::move(owner)), surface_(context()->reactor(), window, size)
    {}

    void resize(FrameSize size) { surface_.resize(size); }
    /// Returns false, without drawing, when the handle was destroyed while the draw waited for the lock.
    bool draw();
    void lock();
    /// Returns false when this thread does not hold the lock.
    bool unlock();

    /// From now on draws that were waiting for the lock do nothing.
    void markDestroyed() { destroyed_ = true; }

    std::shared_ptr<D3dRenderPane> createPane() { return surface_.createPane(); }
    void removePane(const std::shared_ptr<D3dRenderPane>& pane) { surface_.removePane(pane); }

private:
    D3dRenderSurface surface_;
    std::atomic<bool> destroyed_ = false;

    // Only the thread that holds the lock touches these.
    int hostLocks_ = 0;
    std::shared_ptr<CorvaRenderSurface> keptWhileLocked_;
};

inline bool CorvaRenderSurface::draw()
{
    surface_.lock();
    const bool destroyed = destroyed_;
    surface_.unlock();
    if (!destroyed)
        surface_.draw();
    return !destroyed;
}

inline void CorvaRenderSurface::lock()
{
    surface_.lock();
    if (hostLocks_++ == 0)
        keptWhileLocked_ = shared_from_this();
}

inline bool CorvaRenderSurface::unlock()
{
    if (!surface_.isLockedByThisThread() || hostLocks_ == 0)
        return false;
    // May be the last reference: it goes at the end, once the lock is free.
    std::shared_ptr<CorvaRenderSurface> last;
    if (--hostLocks_ == 0)
        last = std::move(keptWhileLocked_);
    surface_.unlock();
    return true;
}

} // namespace tervane::corvaapi
