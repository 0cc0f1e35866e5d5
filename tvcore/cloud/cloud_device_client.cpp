#include "tvcore/cloud/cloud_device_client.h"

#include "tvcore/cloud/cloud_device_request.h"

namespace tervane {

CloudDeviceClient::CloudDeviceClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                     std::shared_ptr<CloudDeviceLoginSession> loginSession)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), loginSession_(std::move(loginSession))
{}

std::string CloudDeviceClient::getHost() const
{
    const auto loginInfo = loginSession_->getLoginInfo();
    return loginInfo ? loginInfo->host : std::string();
}

std::shared_ptr<WebClientRequest> CloudDeviceClient::createRequest(StringSection method, StringSection path)
{
    return std::make_shared<CloudDeviceRequest>(reactor_, httpClient_, loginSession_, method, path);
}

} // namespace tervane
