#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/time.h"

#include <string>

namespace tervane {

/// Fetches the token that a recorder wants to see before it streams one camera. Event-loop thread only.
class StreamTokenRequester {
public:
    enum class Outcome {
        Granted,
        /// The web API answered, but gave no token: it may keep doing so for as long as the camera's rights stand.
        Refused,
        /// The web API could not be asked or gave no answer, as while it is starting or a relay cannot reach it, or it
        /// failed in itself.
        Unreached,
    };

    /// A validity of zero means that the recorder named none. Unless granted, the token is empty.
    using Callback = Delegate<void(Outcome outcome, const std::string& token, Duration validity)>;

    virtual ~StreamTokenRequester() = default;

    /// The callback runs once, on a later turn of the loop, unless the guard has expired or another request has been
    /// made by then. It may ask again or destroy the requester.
    virtual void requestToken(LivenessGuard guard, Callback callback) = 0;
};

} // namespace tervane
