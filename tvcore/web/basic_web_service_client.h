#pragma once

#include "tvcore/core/uri.h"
#include "tvcore/web/http_client.h"
#include "tvcore/web/web_service_client.h"

#include <memory>
#include <string>

namespace tervane {

/// A service that is reached directly at a base URL, against which the paths of its requests are resolved.
class BasicWebServiceClient final : public WebServiceClient {
public:
    BasicWebServiceClient(std::shared_ptr<HttpClient> httpClient, Uri baseUrl);

    std::string getHost() const override;
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path) override;
    std::string getApiPath() const override;
    const HeaderList& getSessionHeaders() const override;

private:
    std::shared_ptr<HttpClient> httpClient_;
    Uri baseUrl_;
};

} // namespace tervane
