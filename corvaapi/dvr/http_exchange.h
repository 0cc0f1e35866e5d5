#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <string>

namespace tervane::corvaapi {

class DvrConnection;

/// One GET of a recorder's web API, which has exactly one outcome. Destroying it cancels the request. Used under the
/// loop's lock.
class HttpExchange {
public:
    /// One of these is called on a later turn of the loop. None may destroy the exchange.
    class ResponseHandler {
    public:
        virtual ~ResponseHandler() = default;

        /// The whole body of a 2xx response, valid during the call.
        virtual void onResponse(StringSection body) = 0;
        /// Any other response, whose body is not read.
        virtual void onHttpError(const MessageHeaders& headers) = 0;
        /// A body of more than kMaxCollectedBodySize counts as BadFormat.
        virtual void onFailure(WebClientError error) = 0;
    };

    explicit HttpExchange(std::shared_ptr<DvrConnection> connection);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    /// To be called once, with a path below the API's prefix. The handler is not owned.
    void start(StringSection path, ResponseHandler& handler);

private:
    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void onWebData();
    void onWebDataEnd(WebClientError error);
    void onWebError(WebClientError error);

    const std::shared_ptr<DvrConnection> connection_;
    const std::shared_ptr<DataSinkImpl<BufferChainPtr>> bodySink_;
    std::shared_ptr<WebClientRequest> request_;
    std::shared_ptr<WebClientResponse> response_;
    std::string body_;
    /// Null once it has had its outcome.
    ResponseHandler* handler_ = nullptr;
};

} // namespace tervane::corvaapi
