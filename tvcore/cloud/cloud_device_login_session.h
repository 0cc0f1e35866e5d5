#pragma once

#include "tvcore/cloud/relay_login_info.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/cloud_error.h"
#include "tvcore/web/auth/credentials.h"

#include <functional>
#include <memory>
#include <string>

namespace tervane {

/// The login to one device, shared by its connection and all requests to it. Event-loop thread only.
class CloudDeviceLoginSession {
public:
    using LoginCallback = std::function<void(CloudError, std::shared_ptr<RelayLoginInfo>)>;

    virtual ~CloudDeviceLoginSession() = default;

    virtual std::string getDeviceId() const = 0;

    /// Null while not logged in. Each login has an object of its own.
    virtual std::shared_ptr<RelayLoginInfo> getLoginInfo() const = 0;
    virtual bool isLoggedIn() const = 0;

    /// Returns whether they differ from the previous ones. The login stays as it is.
    virtual bool setCredentials(const Credentials& credentials) = 0;

    /// Starts a login, joins the one in flight, or answers with the one at hand; never from inside this call. When it
    /// throws, nothing has changed.
    virtual void login(LivenessGuard guard, LoginCallback callback) = 0;

    /// Forgets the login and any failure. Callers that wait for a login get Canceled at once.
    virtual void reset() = 0;
};

} // namespace tervane
