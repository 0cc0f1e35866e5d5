#include "corvaapi/dvr/direct_dvr_connection.h"

#include "corvaapi/corva_context.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/zel/web_socket_zel_connect_client.h"

namespace tervane::corvaapi {

DirectDvrConnection::DirectDvrConnection(const std::shared_ptr<CorvaContext>& context, const DvrAddress& address)
    : DvrConnection(context), address_(address),
      apiClient_(std::make_shared<BasicWebServiceClient>(context->httpClient(),
                                                         Uri::build("https", address.apiAuthority(), "/")))
{}

std::shared_ptr<ZelConnectClient> DirectDvrConnection::createConnectClient()
{
    const CorvaContext& services = *context();
    return std::make_shared<WebSocketZelConnectClient>(services.reactor(), services.httpClient(), services.bufferPool(),
                                                       services.samplePool(), services.randomSource(),
                                                       address_.streamAuthority(), /*useTls=*/false);
}

} // namespace tervane::corvaapi
