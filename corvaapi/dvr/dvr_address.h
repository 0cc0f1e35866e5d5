#pragma once

#include <string>

namespace tervane::corvaapi {

/// Where a direct recorder is. A port of 0 means the default of its scheme.
struct DvrAddress {
    std::string host;
    int streamPort = 0;
    int apiPort = 0;

    std::string streamAuthority() const { return authority(streamPort); }
    std::string apiAuthority() const { return authority(apiPort); }

    /// Whether the ports exist and the host can stand in a URL without changing what it names.
    bool isValid() const;

private:
    std::string authority(int port) const;
};

} // namespace tervane::corvaapi
