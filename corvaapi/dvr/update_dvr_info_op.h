#pragma once

#include "corvaapi/dvr/async_operation.h"
#include "corvaapi/dvr/camera_def.h"
#include "corvaapi/dvr/content_handler.h"
#include "corvaapi/dvr/time_zone_def.h"

#include <functional>
#include <memory>
#include <optional>

namespace tervane::corvaapi {

using CameraResponseHandler = ContentHandler<CameraList>;
using TimeZoneResponseHandler = ContentHandler<TimeZoneDef>;

/// Fetches a recorder's cameras and time zone side by side, and stores each that arrives in the connection.
class UpdateDvrInfoOp final : public AsyncOperation {
public:
    /// Told the larger of the two results, once both are in.
    using Completion = std::function<void(CorvaResult)>;

    explicit UpdateDvrInfoOp(const std::shared_ptr<DvrConnection>& connection);

    void start(Completion completion);

private:
    void onCameras(CorvaResult result, const CameraList& list);
    void onTimeZone(CorvaResult result, const TimeZoneDef& zone);
    void completeIfDone();

    const std::shared_ptr<DvrConnection> connection_;
    CameraResponseHandler cameraHandler_;
    TimeZoneResponseHandler timeZoneHandler_;
    HttpExchange camerasExchange_;
    HttpExchange timeZoneExchange_;
    Completion completion_;
    std::optional<CorvaResult> camerasResult_;
    std::optional<CorvaResult> timeZoneResult_;
};

} // namespace tervane::corvaapi
