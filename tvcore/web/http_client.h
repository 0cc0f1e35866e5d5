#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/web/web_client_request.h"

#include <memory>

namespace tervane {

/// Makes HTTP requests. Event-loop thread only.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    /// The scheme is "http", "https", "ws" or "wss"; the path includes the query. Nothing is sent yet.
    virtual std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection scheme,
                                                            StringSection authority, StringSection path) = 0;

    /// A request that names `authority` in its URL and Host field, but connects to `destination`.
    virtual std::shared_ptr<WebClientRequest> createRequestWithDestination(StringSection method, StringSection scheme,
                                                                           StringSection authority,
                                                                           StringSection destination,
                                                                           StringSection path) = 0;

    /// Makes later requests to the domain carry this cookie.
    virtual void storeSessionCookie(StringSection domain, StringSection name, StringSection value) = 0;
};

} // namespace tervane
