#include "corvaapi/cloud/connect_cloud_dvr_op.h"

#include "corvaapi/cloud/cloud_dvr_connection.h"
#include "corvaapi/result.h"

namespace tervane::corvaapi {

ConnectCloudDvrOp::ConnectCloudDvrOp(std::shared_ptr<CorvaContext> context,
                                     std::shared_ptr<CloudDeviceConnection> device, CorvaConnectCallback callback,
                                     void* user)
    : ConnectOp(std::move(context), callback, user), device_(std::move(device))
{}

void ConnectCloudDvrOp::start()
{
    device_->connect(token_, makeDelegate<&ConnectCloudDvrOp::onDeviceConnected>(this));
}

void ConnectCloudDvrOp::onDeviceConnected(CloudError error)
{
    if (error != CloudError::NoError)
        return fail(error == CloudError::AuthFailed ? CORVA_ERR_NOT_AUTHORIZED : CORVA_ERR_CLOUD_CONNECT_FAILED);
    try {
        finishWith(std::make_shared<CloudDvrConnection>(context(), device_));
    } catch (const std::exception& exception) {
        // The function that started the operation has long returned, and the host is waiting for its callback.
        fail(mapExceptionToResult(exception, "corvaStartConnectCloudDvr"));
    }
}

} // namespace tervane::corvaapi
