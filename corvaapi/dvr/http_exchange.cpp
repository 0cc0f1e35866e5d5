#include "corvaapi/dvr/http_exchange.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"
#include "tvcore/core/body_collector.h"
#include "tvcore/core/log.h"
#include "tvcore/web/message/http_status.h"

#include <utility>

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("httpop");

} // namespace

HttpExchange::HttpExchange(std::shared_ptr<DvrConnection> connection)
    : connection_(std::move(connection)),
      bodySink_(std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&HttpExchange::onWebData>(this)))
{}

HttpExchange::~HttpExchange()
{
    if (request_)
        request_->cancel();
}

void HttpExchange::start(StringSection path, ResponseHandler& handler)
{
    handler_ = &handler;
    request_ = connection_->createRequest("GET", path);
    request_->setResponseHandler(makeDelegate<&HttpExchange::onWebResponse>(this));
    request_->setCompletionHandler(makeDelegate<&HttpExchange::onWebError>(this));
    request_->send(nullptr, 0);
}

void HttpExchange::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    if (!isSuccessStatus(response->headers().status())) {
        if (ResponseHandler* handler = std::exchange(handler_, nullptr))
            handler->onHttpError(response->headers());
        return;
    }
    response_ = std::move(response);
    connectSourceToSink(response_->getBodySource(), bodySink_, connection_->context()->reactor());
    response_->setCompletionHandler(makeDelegate<&HttpExchange::onWebDataEnd>(this));
}

void HttpExchange::onWebData()
{
    if (!bodySink_->hasElement())
        return;
    const BufferChainPtr piece = bodySink_->take();
    const std::size_t size = body_.size() + piece->size();
    if (size <= kMaxCollectedBodySize) {
        appendBufferChain(piece, body_);
        return;
    }
    CORVA_LOG(logger, Notice, "HTTP response too big: %u", size);
    request_->cancel();
    onWebError(WebClientError::BadFormat);
}

void HttpExchange::onWebDataEnd(WebClientError error)
{
    if (error != WebClientError::NoError)
        onWebError(error);
    else if (ResponseHandler* handler = std::exchange(handler_, nullptr))
        handler->onResponse(body_);
}

void HttpExchange::onWebError(WebClientError error)
{
    if (ResponseHandler* handler = std::exchange(handler_, nullptr))
        handler->onFailure(error);
}

} // namespace tervane::corvaapi
