#pragma once

#include "tvcore/core/body_collector.h"
#include "tvcore/core/reactor.h"
#include "tvcore/web/web_client_request.h"

#include <memory>

namespace tervane {

/// Runs one request to its end and collects the body of its response, whatever the status. A body of more than
/// kMaxCollectedBodySize ends the exchange with BadFormat.
///
/// It must be held by shared pointer; releasing it earlier cancels the request. Event-loop thread only.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
    HttpExchange(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebClientRequest> request);
    ~HttpExchange();

    /// Sends the request with a copy of the body. `onComplete` is called once, and may release the exchange.
    void start(Delegate<void()> onComplete, StringSection body = {});

    /// Ends the exchange without a call of `onComplete`.
    void cancel();

    WebClientError error() const { return error_; }
    /// Empty when the request failed before a response.
    const std::shared_ptr<WebClientResponse>& response() const { return response_; }
    /// What has arrived of the body; null when that is nothing.
    const BufferChainPtr& body() const { return collector_.body(); }
    /// Tells a body that was too large from the other causes of BadFormat.
    bool overflowed() const { return collector_.overflowed(); }

private:
    void onResponse(std::shared_ptr<WebClientResponse> response);
    void onOverflow();
    void finish(WebClientError error);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<WebClientRequest> request_;
    std::shared_ptr<WebClientResponse> response_;
    ChainBodyCollector collector_;
    Delegate<void()> onComplete_;
    WebClientError error_ = WebClientError::NoError;
};

} // namespace tervane
