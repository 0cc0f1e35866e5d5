#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/time.h"

#include <string>

namespace tervane {

/// Fetches the token that a recorder wants to see before it streams one camera. Event-loop thread only.
class StreamTokenRequester {
public:
    /// A validity of zero means that the recorder named none. On failure the token is empty.
    using Callback = Delegate<void(bool ok, const std::string& token, Duration validity)>;

    virtual ~StreamTokenRequester() = default;

    /// The callback runs once, on a later turn of the loop, unless the guard has expired or another request has been
    /// made by then. It may ask again or destroy the requester.
    virtual void requestToken(LivenessGuard guard, Callback callback) = 0;
};

} // namespace tervane
