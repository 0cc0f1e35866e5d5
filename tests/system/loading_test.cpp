/*
 * Runs a separate host program against a fresh simulated recorder for each scenario, and passes
 * when that process ends with 0, so that a crash while the DLL unloads or the process exits
 * becomes a failure.
 */
#include "tests/support/simulator.h"
#include "tests/support/windows_program.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

std::optional<DWORD> runLoadingHost(const std::string& scenario)
{
    const Simulator simulator;
    return WindowsProgram({"loading_host.exe", scenario, std::to_string(simulator.streamPort()),
                           std::to_string(simulator.apiPort()), Simulator::kUser, Simulator::kPassword})
        .wait();
}

TEST(Loading, AHostMayPlayAndUnloadOverAndOver)
{
    EXPECT_EQ(runLoadingHost("unload"), 0u);
}

TEST(Loading, AHostMayExitInTheMiddleOfPlay)
{
    EXPECT_EQ(runLoadingHost("exit"), 0u);
}

} // namespace
} // namespace tervane::test
