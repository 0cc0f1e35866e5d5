#include "tvcore/cloud/cloud_service_client.h"

#include "tvcore/cloud/cloud_service_request.h"

namespace tervane {

CloudServiceClient::CloudServiceClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                       std::shared_ptr<CloudServiceLoginSession> loginSession, std::string baseUrl,
                                       bool requiresLogin)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), loginSession_(std::move(loginSession)),
      baseUrl_(std::move(baseUrl)), requiresLogin_(requiresLogin)
{}

std::shared_ptr<WebClientRequest> CloudServiceClient::createRequest(StringSection method, StringSection path)
{
    return std::make_shared<CloudServiceRequest>(*httpClient_, loginSession_, method, baseUrl_, path, requiresLogin_);
}

void CloudServiceClient::setSessionHeader(StringSection name, StringSection value)
{
    loginSession_->getLoginInfo()->setSessionHeader(name, value);
}

void CloudServiceClient::login(CloudServiceLoginSession::LoginCallback callback, const Credentials& credentials)
{
    token_.renew();
    loginCallback_ = std::move(callback);
    if (loginSession_->hasSessionId()) {
        reactor_->post(token_, [this, info = loginSession_->getLoginInfo()] { onLogin(CloudError::NoError, info); });
        return;
    }
    if (!credentials.userName.empty())
        loginSession_->setCredentials(credentials);
    loginSession_->login(token_, makeDelegate<&CloudServiceClient::onLogin>(this));
}

void CloudServiceClient::onLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo)
{
    if (const auto callback = std::exchange(loginCallback_, nullptr))
        callback(error, std::move(loginInfo));
}

} // namespace tervane
