#pragma once

#include "corvaapi/dvr/async_operation.h"
#include "corvaapi/dvr/content_handler.h"

#include <memory>

namespace tervane::corvaapi {

/// Reads the recorder's clock.
class GetSystemTimeOp final : public AsyncOperation {
public:
    /// The callback may be null.
    GetSystemTimeOp(const std::shared_ptr<DvrConnection>& connection, CorvaSystemTimeCallback callback, void* user);

    void start();

private:
    void complete(CorvaResult result, CorvaTime time);

    const CorvaSystemTimeCallback callback_;
    void* const user_;
    ContentHandler<CorvaTime> handler_;
    HttpExchange exchange_;
};

} // namespace tervane::corvaapi
