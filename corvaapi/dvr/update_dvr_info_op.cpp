#include "corvaapi/dvr/update_dvr_info_op.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"

#include <algorithm>

namespace tervane::corvaapi {

UpdateDvrInfoOp::UpdateDvrInfoOp(const std::shared_ptr<DvrConnection>& connection)
    : AsyncOperation(connection->context()), connection_(connection),
      cameraHandler_(context()->reactor(), makeDelegate<&UpdateDvrInfoOp::onCameras>(this)),
      timeZoneHandler_(context()->reactor(), makeDelegate<&UpdateDvrInfoOp::onTimeZone>(this)),
      camerasExchange_(connection), timeZoneExchange_(connection)
{}

void UpdateDvrInfoOp::start(Completion completion)
{
    completion_ = std::move(completion);
    camerasExchange_.start("cameras", cameraHandler_);
    timeZoneExchange_.start("system/tzinfo", timeZoneHandler_);
}

void UpdateDvrInfoOp::onCameras(CorvaResult result, const CameraList& list)
{
    if (result == CORVA_OK)
        connection_->updateCameras(list.cameras);
    camerasResult_ = result;
    completeIfDone();
}

void UpdateDvrInfoOp::onTimeZone(CorvaResult result, const TimeZoneDef& zone)
{
    if (result == CORVA_OK)
        connection_->setTimeZone(makeTimeZone(zone));
    timeZoneResult_ = result;
    completeIfDone();
}

void UpdateDvrInfoOp::completeIfDone()
{
    if (!camerasResult_ || !timeZoneResult_)
        return;
    unfile();
    completion_(std::max(*camerasResult_, *timeZoneResult_));
}

} // namespace tervane::corvaapi
