#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/core/recursive_mutex.h"
#include "tvcore/windows/d3d_render_pane.h"
#include "tvcore/windows/direct3d_loader.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tervane {

/// Covers a window of the host with a Direct3D device, and draws panes on it.
///
/// The host calls `draw` over and over, from one thread at a time; the other operations may be called from any thread.
/// A device is never reset: after a resize or a loss, the next draw makes a new one.
class D3dRenderSurface {
public:
    /// The loader must outlive the surface. The device is made by the first draw.
    D3dRenderSurface(std::shared_ptr<Reactor> reactor, HWND window, FrameSize size,
                     const Direct3dLoader& direct3d = getDirect3d());
    ~D3dRenderSurface();

    /// The new pane is drawn over all earlier ones.
    std::shared_ptr<D3dRenderPane> createPane();

    /// A running draw may still use the pane, so its device resources are released by the next one.
    void removePane(const std::shared_ptr<D3dRenderPane>& pane);

    void resize(FrameSize size);
    void requestDeviceReset();

    /// Keeps draws on other threads from starting, so that several changes appear together. The lock is recursive, and
    /// an unlock by a thread that does not hold it does nothing.
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    bool isLockedByThisThread() const { return lock_.isHeldByThisThread(); }

    /// Draws and presents one frame, which waits for the retrace. Failures of the device are logged, and the next draw
    /// tries again. Throws when a pane cannot upload its frame.
    void draw();

    /// Makes the device ahead of the first draw. Drawing thread only.
    bool createDeviceAtRequestedSize();

private:
    using PaneList = std::vector<std::shared_ptr<D3dRenderPane>>;

    bool latchChanges();
    void adoptLatchedPanes();
    bool createDevice();
    void releaseDevice();
    bool drawScene();
    void present();

    /// Keeps the loop, to which the panes' frame sources post, alive.
    const std::shared_ptr<Reactor> reactor_;
    const Direct3dLoader& direct3d_;
    const HWND window_;
    const D3DFORMAT displayFormat_;

    RecursiveMutex lock_;
    FrameSize requestedSize_;
    bool resetRequested_ = false;

    // Apart from `lock_`, because panes are removed under the loop's lock, for which a host that holds `lock_` may be
    // waiting. Nothing is locked under it.
    std::mutex panesMutex_;
    PaneList panes_;

    // Drawing thread only.
    FrameSize deviceSize_;
    ComPtr<IDirect3DDevice9> device_;
    /// The copy of `panes_` that a draw starts with; a member only for its capacity.
    PaneList latchedPanes_;
    /// The panes that may hold resources of the device.
    PaneList drawnPanes_;
};

} // namespace tervane
