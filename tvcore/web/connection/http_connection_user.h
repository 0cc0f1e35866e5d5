#pragma once

#include "tvcore/core/uri.h"
#include "tvcore/web/web_client_response.h"

#include <memory>

namespace tervane {

/// A request, as far as the connection that carries it needs to know it.
class HttpConnectionUser {
public:
    virtual ~HttpConnectionUser() = default;

    virtual const MessageHeaders& requestHead() const = 0;
    virtual const Uri& url() const = 0;

    /// The head of the response is in. Returning false ends the exchange without the body, as for a redirect.
    virtual bool onResponse(std::shared_ptr<WebClientResponse> response) = 0;
    /// The exchange has failed, and is over by the time of the call.
    virtual void onRequestError(WebClientError error) = 0;
};

} // namespace tervane
