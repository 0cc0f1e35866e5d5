/*
 * Takes the newest frame from a source, uploads it to a texture and has a replaceable renderer
 * draw it. In a draw the target rectangle is latched, then setDevice, updateAndLayout and
 * drawFrame follow, and only the last runs inside a scene. mutex_ guards what other threads set
 * (source, current frame, target rectangle), while the device objects are used without it.
 */
#include "tvcore/windows/d3d_render_pane.h"

#include "tvcore/windows/d3d_plain_frame_renderer.h"

#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("d3drender");

} // namespace

D3dRenderPane::D3dRenderPane(D3DFORMAT displayFormat)
    : frameRenderer_(std::make_shared<D3dPlainFrameRenderer>()), texture_(displayFormat)
{}

bool D3dRenderPane::isFrameSupported(const DecodedFrame& frame) const
{
    return (frame.format == FrameFormat::Yuv420Planar && frame.planeCount == 3) ||
           (frame.format == FrameFormat::Yuyv422 && frame.planeCount == 1) || frame.format == FrameFormat::D3d9Surface;
}

void D3dRenderPane::setFrameSource(RenderFrameSource* source)
{
    // updateFrame calls the source under this mutex, so once this returns, no such call to the
    // former source is still running.
    const std::lock_guard lock(mutex_);
    frameSource_ = source;
}

void D3dRenderPane::dropCurrentFrame()
{
    const std::lock_guard lock(mutex_);
    currentFrame_.reset();
}

DecodedFrameRef D3dRenderPane::currentFrame() const
{
    const std::lock_guard lock(mutex_);
    return currentFrame_;
}

void D3dRenderPane::setTargetRect(const Rect& rect)
{
    const std::lock_guard lock(mutex_);
    targetRect_ = rect;
}

Rect D3dRenderPane::targetRect() const
{
    const std::lock_guard lock(mutex_);
    return targetRect_;
}

void D3dRenderPane::setDevice(IDirect3DDevice9& device)
{
    // Called in each draw; the early return keeps the texture and the renderer's resources while
    // the device stays the same.
    if (device_.Get() == &device)
        return;
    releaseDeviceResources();
    device_ = &device;
    frameRenderer_->createResources(device);
}

void D3dRenderPane::releaseDeviceResources()
{
    texture_.release();
    frameRenderer_->releaseResources();
    device_.Reset();
}

void D3dRenderPane::updateAndLayout()
{
    updateFrame();
    if (const DecodedFrameRef frame = currentFrame())
        frameRenderer_->layout(pictureSize(*frame), drawRect_);
}

void D3dRenderPane::updateFrame()
{
    std::unique_lock lock(mutex_);
    if (!frameSource_)
        return;
    // Without a new frame the former one stays current, so that it can be uploaded again after the
    // device was replaced.
    const DecodedFrameRef newFrame = frameSource_->getCurrentFrame();
    if (newFrame)
        currentFrame_ = newFrame;
    // A reference of our own, because another thread may drop the current frame during the upload.
    const DecodedFrameRef frame = currentFrame_;
    lock.unlock();

    const bool retry = std::exchange(retryUpload_, false);
    if (!frame)
        return;
    // Covers the first frame, a new size or format, and a texture released with its device; the
    // frame is then uploaded even if it is not new.
    if (!texture_.fits(*frame)) {
        if (!texture_.prepareTexture(*device_.Get(), frame->format, pictureSize(*frame)))
            return;
    } else if (!newFrame && !retry) {
        return;
    }
    texture_.uploadFrame(*device_.Get(), *frame);
}

void D3dRenderPane::drawFrame()
{
    // updateAndLayout does not look at this flag, so a hidden pane's texture keeps up with the
    // stream.
    if (!visible_)
        return;

    const DecodedFrameRef frame = currentFrame();
    IDirect3DTexture9* picture = texture_.picture();
    if (!frame || !picture) {
        CORVA_LOG(logger, Debug, "No current frame, leaving blank");
        // A paused stream sends no other frame. The retry waits for a scene since an upload that throws ends its draw
        // before Present, and only Present tells that the device is lost.
        retryUpload_ = frame != nullptr;
        return;
    }
    CORVA_LOG(logger, Debug, "Drawing frame %s %s", frame->time, drawRect_);
    frameRenderer_->drawTexture(*picture);
}

void D3dRenderPane::setFrameRenderer(std::shared_ptr<D3dFrameRenderer> renderer)
{
    frameRenderer_->releaseResources();
    frameRenderer_ = std::move(renderer);
    frameRenderer_->setStretchMode(stretchMode_);
    // setDevice would pass over the new renderer, since the pane's device has not changed.
    if (device_)
        frameRenderer_->createResources(*device_.Get());
}

void D3dRenderPane::setStretchMode(std::int32_t mode)
{
    stretchMode_ = mode;
    frameRenderer_->setStretchMode(mode);
}

} // namespace tervane
