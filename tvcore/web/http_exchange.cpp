#include "tvcore/web/http_exchange.h"

namespace tervane {

HttpExchange::HttpExchange(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebClientRequest> request)
    : reactor_(std::move(reactor)), request_(std::move(request))
{
    collector_.setOverflowHandler(makeDelegate<&HttpExchange::onOverflow>(this));
}

HttpExchange::~HttpExchange()
{
    cancel();
}

void HttpExchange::start(Delegate<void()> onComplete, StringSection body)
{
    onComplete_ = onComplete;
    request_->setResponseHandler(makeDelegate<&HttpExchange::onResponse>(this));
    request_->setCompletionHandler(makeDelegate<&HttpExchange::finish>(this));
    request_->send(body.empty() ? nullptr : body.data(), body.size());
}

void HttpExchange::cancel()
{
    onComplete_ = {};
    request_->cancel();
}

void HttpExchange::onResponse(std::shared_ptr<WebClientResponse> response)
{
    response_ = std::move(response);
    if (response_->isComplete())
        return finish(WebClientError::NoError);
    connectSourceToSink(response_->getBodySource(), collector_.sink(), reactor_);
    response_->setCompletionHandler(makeDelegate<&HttpExchange::finish>(this));
}

void HttpExchange::onOverflow()
{
    request_->cancel();
    finish(WebClientError::BadFormat);
}

void HttpExchange::finish(WebClientError error)
{
    const Delegate<void()> onComplete = std::exchange(onComplete_, {});
    if (!onComplete)
        return;
    error_ = error;
    delayRelease(*reactor_, shared_from_this());
    onComplete();
}

} // namespace tervane
