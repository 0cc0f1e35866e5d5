#include "corvaapi/output/corva_render_pane.h"

#include "corvaapi/output/corva_render_surface.h"
#include "corvaapi/playback/corva_stream.h"

#include <utility>

namespace tervane::corvaapi {

CorvaRenderPane::CorvaRenderPane(std::shared_ptr<CorvaRenderSurface> surface, const CorvaRect& rect)
    : HandleObject(surface->context()), surface_(std::move(surface)), pane_(surface_->createPane())
{
    move(rect);
}

CorvaRenderPane::~CorvaRenderPane()
{
    surface_->removePane(pane_);
}

void CorvaRenderPane::move(const CorvaRect& rect)
{
    pane_->setTargetRect({rect.left, rect.top, rect.right, rect.bottom});
}

void CorvaRenderPane::attach(std::shared_ptr<CorvaStream> stream)
{
    if (stream->isShownOn(*pane_))
        return;
    // First, because the end of the old renderer clears the pane's frame source, whoever that is by then.
    detach();
    stream->showOn(pane_);
    stream_ = std::move(stream);
}

void CorvaRenderPane::detach()
{
    if (const auto stream = std::exchange(stream_, nullptr))
        stream->hideFrom(*pane_);
    pane_->dropCurrentFrame();
}

CorvaHandle CorvaRenderPane::streamHandle() const
{
    return stream_ ? stream_->handle() : 0;
}

} // namespace tervane::corvaapi
