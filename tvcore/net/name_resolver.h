#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/string_section.h"
#include "tvcore/net/socket_address.h"

#include <functional>
#include <vector>

namespace tervane {

/// Turns a host and a service into the addresses to try.
class NameResolver {
public:
    using Callback = std::function<void(const std::vector<SocketAddress>& addresses)>;

    virtual ~NameResolver() = default;

    /// Returns at once. The callback runs later on the event loop, once, with an empty list if the look-up failed; it
    /// does not run if the guard has expired or the resolver is gone by then.
    ///
    /// The service is a name, a port number or empty (port 0). A host of the form "host:service" brings its own.
    virtual void resolve(LivenessGuard guard, StringSection host, StringSection service, Callback callback) = 0;
};

} // namespace tervane
