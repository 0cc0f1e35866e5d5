#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/cloud_error.h"
#include "tvcore/web/auth/credentials.h"
#include "tvcore/web/web_service_client.h"

#include <functional>
#include <memory>
#include <string>

namespace tervane {

/// What every request to the cloud service carries after the login.
struct ServiceLoginInfo {
    /// Replaces the value of the first field of that name, in any letter case, or appends a field.
    void setSessionHeader(StringSection name, StringSection value);

    /// Empty while there is none.
    std::string token;
    WebServiceClient::HeaderList sessionHeaders;
};

/// One account's login to the cloud service, shared by all requests to it. Event-loop thread only.
class CloudServiceLoginSession {
public:
    using LoginCallback = std::function<void(CloudError, std::shared_ptr<ServiceLoginInfo>)>;

    virtual ~CloudServiceLoginSession() = default;

    /// Starts a login, joins the one in flight, or answers with the one at hand; never from inside this call.
    virtual void login(LivenessGuard guard, LoginCallback callback) = 0;

    /// Returns whether they differ from the previous ones. The login stays as it is.
    virtual bool setCredentials(const Credentials& credentials) = 0;

    /// Whether both a token and a session id are held.
    virtual bool hasSessionId() const = 0;

    /// Forgets the login. Callers that wait for one get Canceled at once.
    virtual void reset() = 0;

    /// Never null. A login that is forgotten is replaced by a new object, so the pointer identifies the login.
    virtual std::shared_ptr<ServiceLoginInfo> getLoginInfo() const = 0;

    virtual std::string getName() const = 0;
};

} // namespace tervane
