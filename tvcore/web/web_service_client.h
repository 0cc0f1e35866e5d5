#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tervane {

/// One web service, however it is reached. Event-loop thread only.
class WebServiceClient {
public:
    /// Pairs of name and value.
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    virtual ~WebServiceClient() = default;

    /// Without a port.
    virtual std::string getHost() const = 0;
    /// A request for a path of this service, not yet started.
    virtual std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path) = 0;
    /// The path prefix of the service's API.
    virtual std::string getApiPath() const = 0;
    /// The fields that the caller has to add to each request.
    virtual const HeaderList& getSessionHeaders() const = 0;
};

} // namespace tervane
