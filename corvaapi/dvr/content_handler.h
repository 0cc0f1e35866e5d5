#pragma once

#include "corvaapi/dvr/http_exchange.h"
#include "corvaapi/result.h"
#include "tvcore/core/delegate.h"
#include "tvcore/core/json/json_mapping.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"

#include <memory>
#include <utility>

namespace tervane::corvaapi {

/// The envelope of every reply of a recorder's web API.
template <typename Content>
struct Reply {
    Content content{};
};

template <typename Content>
void readJson(JsonValue json, Reply<Content>& reply)
{
    json.required("content", reply.content);
}

/// Turns the outcome of an exchange into a result and the reply's content, and delivers both on the loop's next turn.
/// A reply that cannot be read is a failure, and after any failure the content is a default one.
template <typename Content>
class ContentHandler final : public HttpExchange::ResponseHandler {
public:
    using Completion = Delegate<void(CorvaResult, const Content&)>;

    ContentHandler(std::shared_ptr<Reactor> reactor, Completion completion)
        : reactor_(std::move(reactor)), completion_(completion)
    {}

    void onResponse(StringSection body) override
    {
        if (Reply<Content> reply; fromJson(body, reply))
            deliver(CORVA_OK, std::move(reply.content));
        else
            deliver(CORVA_ERR_HTTP_STATUS);
    }

    void onHttpError(const MessageHeaders& headers) override { deliver(httpStatusToResult(headers.status())); }
    void onFailure(WebClientError error) override { deliver(webErrorToResult(error)); }

private:
    void deliver(CorvaResult result, Content content = {})
    {
        reactor_->post(token_, [this, result, content = std::move(content)] { completion_(result, content); });
    }

    const std::shared_ptr<Reactor> reactor_;
    const Completion completion_;
    LivenessToken token_;
};

} // namespace tervane::corvaapi
