#pragma once

#include "tvcore/cloud/cloud_service_login_session.h"
#include "tvcore/cloud/waiting_callers.h"
#include "tvcore/core/uri.h"

#include <memory>
#include <string>

namespace tervane {

class HttpClient;
class HttpExchange;
class Reactor;

/// Asks the service for a bearer token, and for a session id when the token came without one.
///
/// Without credentials of its own it leaves the service's challenge to the HTTP client's authenticator.
class HttpCloudServiceLoginSession final : public CloudServiceLoginSession {
public:
    HttpCloudServiceLoginSession(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                 std::string baseUrl);

    void login(LivenessGuard guard, LoginCallback callback) override;
    bool setCredentials(const Credentials& credentials) override;
    bool hasSessionId() const override;
    void reset() override;
    std::shared_ptr<ServiceLoginInfo> getLoginInfo() const override { return loginInfo_; }
    std::string getName() const override { return baseUrl_.text(); }

    /// Takes over a login that was made elsewhere.
    void restoreLogin(const std::string& token, const std::string& sessionId);

private:
    void startLogin();
    void onLoginResponse();
    bool readToken();
    void dropLogin(CloudError error);
    void completeLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const Uri baseUrl_;
    Credentials credentials_;
    WaitingCallers<LoginCallback> waiting_;
    std::shared_ptr<HttpExchange> exchange_;
    std::shared_ptr<ServiceLoginInfo> loginInfo_ = std::make_shared<ServiceLoginInfo>();
};

} // namespace tervane
