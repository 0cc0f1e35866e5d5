#pragma once

#include "tests/cloud/cloud_simulator.h"
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace tervane::test {

/// A host that reaches its recorders through the cloud. It keeps the library's whole log, and fails the test if a
/// secret turns up there.
class CloudHost : public testing::Test {
protected:
    CloudHost();
    ~CloudHost() override;

    CorvaHandle createSession(const std::string& serviceUrl, const std::string& stunServer = {},
                              const char* password = Simulator::kPassword);
    const Completion& startConnect(CorvaHandle session, const char* device = CloudSimulator::kDevice);
    /// Throws when the connect fails.
    CorvaHandle connect(CorvaHandle session, const char* device = CloudSimulator::kDevice);

    /// Waits for live pictures that are newer than this call, and compares them with the camera's own.
    static void expectLivePictures(Simulator& simulator, CorvaHandle stream, const char* camera);

private:
    // They outlive the loop, so that a second callback is noticed whenever it comes.
    std::list<Completion> connects_;

protected:
    Host host;
};

} // namespace tervane::test
