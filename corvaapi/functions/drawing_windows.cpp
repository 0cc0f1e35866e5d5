#include "corvaapi/functions/guard.h"
#include "corvaapi/output/corva_render_pane.h"
#include "corvaapi/output/corva_render_surface.h"
#include "corvaapi/playback/corva_stream.h"

#include <utility>

using namespace tervane::corvaapi;

CorvaResult corvaCreateRenderSurface(CorvaHandle context, HWND window, unsigned width, unsigned height,
                                     CorvaHandle* outSurface)
{
    return withLocked<CorvaContext>(__func__, context, [&](CorvaContext& c) {
        requireArgument(window && outSurface && std::in_range<int>(width) && std::in_range<int>(height));
        *outSurface = HandleRegistry::insert<CorvaRenderSurface>(
            std::make_shared<CorvaRenderSurface>(c.shared_from_this(), window, tervane::FrameSize{width, height}));
    });
}

CorvaResult corvaDestroyRenderSurface(CorvaHandle surface)
{
    return withLocked<CorvaRenderSurface>(
        __func__, surface, [&](CorvaRenderSurface&) { HandleRegistry::eraseAndRemember<CorvaRenderSurface>(surface); });
}

CorvaResult corvaResizeRenderSurface(CorvaHandle surface, int width, int height)
{
    return withUnlocked<CorvaRenderSurface>(__func__, surface, [&](CorvaRenderSurface& s) {
        requireArgument(width >= 0 && height >= 0);
        s.resize({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    });
}

CorvaResult corvaDrawRenderSurface(CorvaHandle surface)
{
    return withUnlocked<CorvaRenderSurface>(__func__, surface, [](CorvaRenderSurface& s) { s.draw(); });
}

CorvaResult corvaLockRenderSurface(CorvaHandle surface)
{
    return withUnlocked<CorvaRenderSurface>(__func__, surface, [](CorvaRenderSurface& s) { s.lock(); });
}

CorvaResult corvaUnlockRenderSurface(CorvaHandle surface)
{
    return guarded(__func__, [&] {
        // A draw may still be waiting for the lock of a surface that has been destroyed under it.
        const auto filed = HandleRegistry::lookup<CorvaRenderSurface>(surface);
        requireFound(filed ? filed : HandleRegistry::lookupRemembered<CorvaRenderSurface>(surface))->unlock();
    });
}

CorvaResult corvaCreateRenderPane(CorvaHandle surface, const CorvaRect* rect, CorvaHandle* outPane)
{
    return withUnlocked<CorvaRenderSurface>(__func__, surface, [&](CorvaRenderSurface& s) {
        requireArgument(rect && outPane);
        *outPane =
            HandleRegistry::insert<CorvaRenderPane>(std::make_shared<CorvaRenderPane>(s.shared_from_this(), *rect));
    });
}

CorvaResult corvaDestroyRenderPane(CorvaHandle pane)
{
    return withLocked<CorvaRenderPane>(__func__, pane, [&](CorvaRenderPane& p) {
        p.detach();
        HandleRegistry::erase<CorvaRenderPane>(pane);
    });
}

CorvaResult corvaMoveRenderPane(CorvaHandle pane, const CorvaRect* rect)
{
    return withUnlocked<CorvaRenderPane>(__func__, pane, [&](CorvaRenderPane& p) {
        requireArgument(rect);
        p.move(*rect);
    });
}

CorvaResult corvaAttachStreamToPane(CorvaHandle pane, CorvaHandle stream)
{
    return withLocked<CorvaRenderPane>(__func__, pane, [&](CorvaRenderPane& p) {
        auto s = lookupBeside<CorvaStream>(p, stream);
        requireArgument(s != nullptr);
        p.attach(std::move(s));
    });
}

CorvaResult corvaDetachPane(CorvaHandle pane)
{
    return withLocked<CorvaRenderPane>(__func__, pane, [](CorvaRenderPane& p) { p.detach(); });
}

CorvaResult corvaGetPaneStream(CorvaHandle pane, CorvaHandle* outStream)
{
    return withLocked<CorvaRenderPane>(__func__, pane, [&](CorvaRenderPane& p) {
        requireArgument(outStream);
        *outStream = p.streamHandle();
    });
}
