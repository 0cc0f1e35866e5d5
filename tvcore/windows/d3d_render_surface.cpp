/*
 * Runs the drawing of a window: each draw latches the changes requested by other threads, makes a
 * device if there is none, lets the panes upload and lay out, then draws them in one scene and
 * presents it. Requests only change fields under lock_ or panesMutex_; the device and the list of
 * drawn panes belong to the drawing thread, so the slow work needs no lock. A lost device is
 * released, and the next draw finds device_ empty and makes another.
 */
#include "tvcore/windows/d3d_render_surface.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("d3drender");

constexpr D3DCOLOR kOpaqueBlack = 0xff000000;

D3DPRESENT_PARAMETERS presentParameters(HWND window, FrameSize size)
{
    D3DPRESENT_PARAMETERS parameters{};
    // For a size of 0, Direct3D takes that of the window's client area.
    parameters.BackBufferWidth = size.width;
    parameters.BackBufferHeight = size.height;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.BackBufferCount = 1;
    // Discard leaves the back buffer undefined after Present, so drawScene has to clear it and
    // draw the panes again each time.
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    // Hosts pace their drawing loop by the wait for the retrace.
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    return parameters;
}

// A new device starts with Direct3D's defaults, so createDevice sets these again for each one.
void setFixedStates(IDirect3DDevice9& device)
{
    device.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device.SetRenderState(D3DRS_LIGHTING, FALSE);
    device.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Outside 0 to 1 the sampler returns the border colour, by default transparent black, and the
    // blending above then leaves the background as it was.
    device.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    device.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
}

/// A 9Ex device is hardly ever "lost": it reports a reset or an update of the driver with the other two codes.
bool isDeviceLost(HRESULT result)
{
    return result == D3DERR_DEVICELOST || result == D3DERR_DEVICEHUNG || result == D3DERR_DEVICEREMOVED;
}

} // namespace

D3dRenderSurface::D3dRenderSurface(std::shared_ptr<Reactor> reactor, HWND window, FrameSize size,
                                   const Direct3dLoader& direct3d)
    : reactor_(std::move(reactor)), direct3d_(direct3d), window_(window), displayFormat_(direct3d.displayFormat()),
      requestedSize_(size)
{}

D3dRenderSurface::~D3dRenderSurface()
{
    // A host may hold panes longer than the surface, and each of them can have its own reference
    // to the device.
    releaseDevice();
}

std::shared_ptr<D3dRenderPane> D3dRenderSurface::createPane()
{
    auto pane = std::make_shared<D3dRenderPane>(displayFormat_);
    const std::lock_guard lock(panesMutex_);
    panes_.push_back(pane);
    return pane;
}

void D3dRenderSurface::removePane(const std::shared_ptr<D3dRenderPane>& pane)
{
    const std::lock_guard lock(panesMutex_);
    std::erase(panes_, pane);
}

void D3dRenderSurface::resize(FrameSize size)
{
    const std::lock_guard lock(lock_);
    requestedSize_ = size;
}

void D3dRenderSurface::requestDeviceReset()
{
    const std::lock_guard lock(lock_);
    resetRequested_ = true;
}

void D3dRenderSurface::draw()
{
    const bool reset = latchChanges();
    adoptLatchedPanes();
    if (reset) {
        CORVA_LOG(logger, Debug, "Resetting device");
        releaseDevice();
    }
    if (!device_ && !createDevice())
        return;

    // The uploads come before BeginScene, so one that throws leaves no scene open.
    for (const auto& pane : drawnPanes_) {
        pane->setDevice(*device_.Get());
        pane->updateAndLayout();
    }
    if (drawScene())
        present();
}

/// The only part of a draw under the lock. Returns whether the device has to be made anew.
bool D3dRenderSurface::latchChanges()
{
    const std::lock_guard lock(lock_);
    {
        const std::lock_guard panesLock(panesMutex_);
        // Copied so that the panes' own mutexes are taken after this one is released.
        latchedPanes_ = panes_;
    }
    for (const auto& pane : latchedPanes_)
        pane->latchTargetRect();

    // From 640x360 to 1280x720, exchange returns the old size and stores the new one; the two
    // differ, so a new device is due.
    const bool resized = std::exchange(deviceSize_, requestedSize_) != requestedSize_;
    // The flag stands on the left so that it is cleared even after a resize; otherwise the next
    // draw would reset once more.
    return std::exchange(resetRequested_, false) || resized;
}

void D3dRenderSurface::adoptLatchedPanes()
{
    if (latchedPanes_ != drawnPanes_) {
        for (const auto& pane : drawnPanes_) {
            // After the swap releaseDevice no longer reaches a removed pane, so its hold on the
            // device has to end here.
            if (std::ranges::find(latchedPanes_, pane) == latchedPanes_.end())
                pane->releaseDeviceResources();
        }
        drawnPanes_.swap(latchedPanes_);
    }
    latchedPanes_.clear();
}

bool D3dRenderSurface::createDeviceAtRequestedSize()
{
    // The result does not matter, as the device is released in any case.
    latchChanges();
    adoptLatchedPanes();
    releaseDevice();
    return createDevice();
}

bool D3dRenderSurface::createDevice()
{
    CORVA_LOG(logger, Debug, "Creating new device of size %dx%d", deviceSize_.width, deviceSize_.height);
    device_ = direct3d_.createDevice(presentParameters(window_, deviceSize_));
    if (!device_)
        return false;

    setFixedStates(*device_.Get());
    CORVA_LOG(logger, Info, "Created new device, initializing panes");
    for (const auto& pane : drawnPanes_)
        pane->setDevice(*device_.Get());
    return true;
}

void D3dRenderSurface::releaseDevice()
{
    // The panes let go first, because their textures, renderers and device references each keep
    // the device alive.
    for (const auto& pane : drawnPanes_)
        pane->releaseDeviceResources();
    device_.Reset();
}

bool D3dRenderSurface::drawScene()
{
    if (!succeededOrLog(device_->BeginScene(), logger, "BeginScene failed (0x%08x)"))
        return false;

    // Clear covers only the viewport, so the whole one has to be back in force for the next scene.
    D3DVIEWPORT9 viewport{};
    const bool viewportSaved = SUCCEEDED(device_->GetViewport(&viewport));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kOpaqueBlack, 1.0f, 0);

    for (const auto& pane : drawnPanes_) {
        // Caught per pane, so the others are still drawn and EndScene is reached.
        try {
            pane->drawFrame();
        } catch (const std::exception& error) {
            CORVA_LOG(logger, Notice, "Failed to render pane: %s", error.what());
        }
    }

    if (viewportSaved)
        device_->SetViewport(&viewport);
    device_->EndScene();
    return true;
}

void D3dRenderSurface::present()
{
    const HRESULT result = device_->Present(nullptr, nullptr, nullptr, nullptr);
    if (isDeviceLost(result)) {
        CORVA_LOG(logger, Notice, "Device lost, resetting");
        releaseDevice();
    } else {
        succeededOrLog(result, logger, "Present failed (0x%08x)");
    }
}

} // namespace tervane
