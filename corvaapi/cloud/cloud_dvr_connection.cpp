/*
 * Connects a recorder's web API and its streams to one cloud device connection. The device
 * supplies the web service client for API calls and for the transport beneath the multiplex
 * client, which is built once, at construction. Stream clients created later all share that device
 * and that multiplex client.
 */
#include "corvaapi/cloud/cloud_dvr_connection.h"

#include "corvaapi/corva_context.h"
#include "tvcore/cloud/cloud_device_connection.h"
#include "tvcore/cloud/cloud_zel_connect_client.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/http_zel_client_transport.h"

namespace tervane::corvaapi {

namespace {

std::shared_ptr<ZelMultiplexClient> createMultiplexClient(const CorvaContext& context,
                                                          std::shared_ptr<WebServiceClient> relay)
{
    auto transport = std::make_shared<HttpZelClientTransport>(context.reactor(), std::move(relay), context.bufferPool(),
                                                              context.randomSource());
    return std::make_shared<GenericZelMultiplexClient>(context.reactor(), std::move(transport), context.bufferPool(),
                                                       context.samplePool());
}

} // namespace

// The device must not be null, since its web service client is fetched here. device_ has to stay
// declared before multiplexClient_, whose initializer reads it; the parameter has been moved from
// by then.
CloudDvrConnection::CloudDvrConnection(const std::shared_ptr<CorvaContext>& context,
                                       std::shared_ptr<CloudDeviceConnection> device)
    : DvrConnection(context), device_(std::move(device)),
      multiplexClient_(createMultiplexClient(*context, device_->getWebServiceClient()))
{}

std::shared_ptr<WebServiceClient> CloudDvrConnection::apiClient() const
{
    return device_->getWebServiceClient();
}

// Each call makes a new client but passes the same multiplexClient_, which lets separate streams
// become channels of one session instead of opening a session each.
std::shared_ptr<ZelConnectClient> CloudDvrConnection::createConnectClient()
{
    return std::make_shared<CloudZelConnectClient>(context()->reactor(), context()->samplePool(), device_,
                                                   multiplexClient_, /*relayAllowed=*/true);
}

} // namespace tervane::corvaapi
