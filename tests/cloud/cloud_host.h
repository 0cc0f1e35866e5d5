#pragma once

#include "tests/cloud/cloud_simulator.h"
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace tervane::test {

/// A host that reaches its recorders through the cloud. It keeps the library's log at its fullest, and fails the test
/// if a secret turns up there.
class CloudHost : public testing::Test {
protected:
    CloudHost();
    ~CloudHost() override;

    CorvaHandle createSession(const std::string& serviceUrl, const std::string& stunServer = {},
                              const char* password = Simulator::kPassword);
    const Completion& startConnect(CorvaHandle session, const char* device = CloudSimulator::kDevice);
    /// Throws when the connect fails.
    CorvaHandle connect(CorvaHandle session, const char* device = CloudSimulator::kDevice);

    /// Returns the stream once it has shown a picture. From then on the log is sparing: what follows repeats itself,
    /// and on a busy machine a line for every buffer makes play fall behind.
    CorvaHandle playLive(CorvaHandle dvr, const char* camera);

    /// Waits for live pictures from after that time, and compares them with the camera's own.
    static void expectLivePictures(Simulator& simulator, CorvaHandle stream, const char* camera, CorvaTime after = 0);

private:
    // They outlive the loop, so that a second callback is noticed whenever it comes.
    std::list<Completion> connects_;

protected:
    Host host;
};

} // namespace tervane::test
