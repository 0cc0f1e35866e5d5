#pragma once

#include "tvcore/web/web_client_response.h"

#include <memory>

namespace tervane {

/// A response as a connection hands it out. It may outlive its exchange, and then has no way to the connection, which
/// may be serving another request by then.
class NetHttpClientResponse final : public WebClientResponse {
public:
    /// Throws `BadFormatError` unless the text is a response head.
    NetHttpClientResponse(StringSection head, std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource,
                          Delegate<TakenSocket()> takeSocket);

    void setCompletionHandler(CompletionHandler handler) override { completionHandler_ = handler; }
    const MessageHeaders& headers() const override { return headers_; }
    bool isComplete() const override { return complete_; }
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> getBodySource() override { return bodySource_; }
    TakenSocket takeSocket() override;

    /// Marks the response complete and calls its handler, if it has one. The caller keeps the response alive.
    void complete(WebClientError result);
    /// The exchange is over.
    void detach() { takeSocket_ = {}; }

private:
    MessageHeaders headers_;
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource_;
    Delegate<TakenSocket()> takeSocket_;
    CompletionHandler completionHandler_;
    bool complete_ = false;
};

} // namespace tervane
