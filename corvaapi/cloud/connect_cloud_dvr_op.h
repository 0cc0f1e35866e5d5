#pragma once

#include "corvaapi/dvr/connect_dvr_op.h"
#include "tvcore/cloud/cloud_device_connection.h"

#include <memory>

namespace tervane::corvaapi {

/// Connects to a recorder through the cloud.
class ConnectCloudDvrOp final : public ConnectOp {
public:
    ConnectCloudDvrOp(std::shared_ptr<CorvaContext> context, std::shared_ptr<CloudDeviceConnection> device,
                      CorvaConnectCallback callback, void* user);

    void start();

private:
    void onDeviceConnected(CloudError error);

    const std::shared_ptr<CloudDeviceConnection> device_;
    LivenessToken token_;
};

} // namespace tervane::corvaapi
