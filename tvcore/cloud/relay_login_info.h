#pragma once

#include "tvcore/core/string_section.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tervane {

/// How a device is reached after a relay login.
struct RelayLoginInfo {
    /// Reads the service's reply: the host, then "key=value" lines up to the first empty line. Keys that begin with "$"
    /// are settings, all others cookies. Null when it is malformed, or holds something that would change a request.
    static std::shared_ptr<RelayLoginInfo> parse(StringSection reply);

    /// May have a port.
    std::string host;
    std::vector<std::pair<std::string, std::string>> cookies;
    /// The host is the device itself or close to it, so a peer-to-peer link would gain nothing.
    bool local = false;
    /// "http" or "https".
    std::string protocol = "https";
    /// Presented to the host once, to make the cookies valid.
    std::string ssoToken;
};

} // namespace tervane
