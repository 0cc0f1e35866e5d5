#pragma once

#include "tvcore/web/web_service_client.h"

#include <memory>
#include <string>

namespace tervane {

class CloudDeviceLoginSession;
class HttpClient;

/// The web API of a device behind the cloud's relay. Its requests are CloudDeviceRequests. Event-loop thread only.
class CloudDeviceClient final : public WebServiceClient {
public:
    CloudDeviceClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                      std::shared_ptr<CloudDeviceLoginSession> loginSession);

    /// The relay of the current login, with its port if it has one; empty while there is no login.
    std::string getHost() const override;
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path) override;
    std::string getApiPath() const override { return "/apix"; }
    const HeaderList& getSessionHeaders() const override { return noHeaders_; }

private:
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const std::shared_ptr<CloudDeviceLoginSession> loginSession_;
    const HeaderList noHeaders_;
};

} // namespace tervane
