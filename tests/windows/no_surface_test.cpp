/*
 * Asks a host for a render surface, first with a null window and then with an address, and checks
 * both refusals, the single log line and the handle that stays invalid.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

TEST(WithoutDirect3d, SurfaceIsRefusedAndTheLogSaysWhy)
{
    captureLog();
    Host host;
    int window = 0;
    CorvaHandle surface = 0;
    EXPECT_EQ(corvaCreateRenderSurface(host.context(), nullptr, 320, 180, &surface), CORVA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(corvaCreateRenderSurface(host.context(), &window, 320, 180, &surface), CORVA_ERR_UNEXPECTED);
    EXPECT_EQ(logLines("Render surfaces need Direct3D").size(), 1u);
    EXPECT_EQ(corvaDrawRenderSurface(surface), CORVA_ERR_INVALID_HANDLE);
}

} // namespace
} // namespace tervane::test
