#include "corvaapi/functions/guard.h"

#include <stdexcept>
#include <utility>

using namespace tervane::corvaapi;

CorvaResult corvaCreateRenderSurface(CorvaHandle context, HWND window, unsigned width, unsigned height,
                                     CorvaHandle* outSurface)
{
    return withUnlocked<CorvaContext>(__func__, context, [&](CorvaContext&) {
        requireArgument(window && outSurface && std::in_range<int>(width) && std::in_range<int>(height));
        throw std::runtime_error(
            "Render surfaces need Direct3D, which only Windows has; enable user rendering instead");
    });
}

// Since no surface can be made, no handle of a surface or a pane is ever valid.

CorvaResult corvaDestroyRenderSurface(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaResizeRenderSurface(CorvaHandle, int, int)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaDrawRenderSurface(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaLockRenderSurface(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaUnlockRenderSurface(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaCreateRenderPane(CorvaHandle, const CorvaRect*, CorvaHandle*)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaDestroyRenderPane(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaMoveRenderPane(CorvaHandle, const CorvaRect*)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaAttachStreamToPane(CorvaHandle, CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaDetachPane(CorvaHandle)
{
    return CORVA_ERR_INVALID_HANDLE;
}

CorvaResult corvaGetPaneStream(CorvaHandle, CorvaHandle*)
{
    return CORVA_ERR_INVALID_HANDLE;
}
