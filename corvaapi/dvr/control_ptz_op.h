#pragma once

#include "corvaapi/dvr/async_operation.h"
#include "corvaapi/dvr/content_handler.h"

#include <memory>

namespace tervane::corvaapi {

/// Asks the recorder to move a camera. What the numbers mean is the recorder's business.
class ControlPtzOp final : public AsyncOperation {
public:
    /// The callback may be null.
    ControlPtzOp(const std::shared_ptr<DvrConnection>& connection, CorvaOpCallback callback, void* user);

    // One of these two is called, once.
    void panTilt(const char* cameraId, double pan, double tilt);
    void zoom(const char* cameraId, double zoom);

private:
    void complete(CorvaResult result, bool accepted);

    const CorvaOpCallback callback_;
    void* const user_;
    ContentHandler<bool> handler_;
    HttpExchange exchange_;
};

} // namespace tervane::corvaapi
