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
    return withLocked<CorvaRenderSurface>(__func__, surface, [&](CorvaRenderSurface& s) {
        s.markDestroyed();
        HandleRegistry::eraseAndRemember<CorvaRenderSurface>(surface);
    });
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
    return withUnlocked<CorvaRenderSurface>(
        __func__, surface, [](CorvaRenderSurface& s) { return s.draw() ? CORVA_OK : CORVA_ERR_INVALID_HANDLE; });
}

CorvaResult corvaLockRenderSurface(CorvaHandle surface)
{
    return withUnlocked<CorvaRenderSurface>(__func__, surface, [](CorvaRenderSurface& s) { s.lock(); });
}

CorvaResult corvaUnlockRenderSurface(CorvaHandle surface)
{
    return guarded(__func__, [&] {
        if (const auto filed = HandleRegistry::lookup<CorvaRenderSurface>(surface)) {
            filed->unlock();
            return;
        }
        // A destroyed surface lives on for the thread that still holds its lock, until that thread's last unlock. For
        // every other thread, and after that, the handle is gone.
        const auto destroyed = HandleRegistry::lookupRemembered<CorvaRenderSurface>(surface);
        if (!destroyed || !destroyed->unlock())
            throw CorvaException(CORVA_ERR_INVALID_HANDLE);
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
