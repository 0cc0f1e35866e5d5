#include "tvcore/web/connection/net_http_client_response.h"

namespace tervane {

NetHttpClientResponse::NetHttpClientResponse(StringSection head,
                                             std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource,
                                             Delegate<TakenSocket()> takeSocket)
    : headers_(MessageHeaders::parse(head.data(), head.size(), true)), bodySource_(std::move(bodySource)),
      takeSocket_(takeSocket)
{
    if (!headers_.isValid())
        throw BadFormatError("Bad HTTP response format");
}

TakenSocket NetHttpClientResponse::takeSocket()
{
    return takeSocket_ ? takeSocket_() : TakenSocket();
}

void NetHttpClientResponse::complete(WebClientError result)
{
    complete_ = true;
    if (const CompletionHandler handler = std::exchange(completionHandler_, {}))
        handler(result);
}

} // namespace tervane
