#pragma once

#include "tvcore/cloud/cloud_service_login_session.h"
#include "tvcore/core/uri.h"
#include "tvcore/web/web_service_client.h"

#include <memory>
#include <string>

namespace tervane {

class HttpClient;
class Reactor;

/// The cloud service's web API. Its requests are CloudServiceRequests. Event-loop thread only.
class CloudServiceClient final : public WebServiceClient {
public:
    CloudServiceClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                       std::shared_ptr<CloudServiceLoginSession> loginSession, std::string baseUrl, bool requiresLogin);

    std::string getHost() const override { return baseUrl_.host().toString(); }
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path) override;
    std::string getApiPath() const override { return "/api"; }
    /// The list goes when the login does, so copy it before anything can reset that.
    const HeaderList& getSessionHeaders() const override { return loginSession_->getLoginInfo()->sessionHeaders; }

    bool setCredentials(const Credentials& credentials) { return loginSession_->setCredentials(credentials); }
    void setToken(const std::string& token) { loginSession_->getLoginInfo()->token = token; }
    void setSessionHeader(StringSection name, StringSection value);

    /// Logs in without making a request, with these credentials unless their user name is empty. Only the latest
    /// callback is answered.
    void login(CloudServiceLoginSession::LoginCallback callback, const Credentials& credentials);

private:
    void onLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const std::shared_ptr<CloudServiceLoginSession> loginSession_;
    const Uri baseUrl_;
    const bool requiresLogin_;
    CloudServiceLoginSession::LoginCallback loginCallback_;
    LivenessToken token_;
};

} // namespace tervane
