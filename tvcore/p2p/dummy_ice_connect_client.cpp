#include "tvcore/p2p/dummy_ice_connect_client.h"

namespace tervane {

DummyIceConnectClient::DummyIceConnectClient(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

void DummyIceConnectClient::connect(Completion completion)
{
    reactor_->post(token_, [completion] { completion(CloudError::IceSessionFailed, nullptr); });
}

DummyIceConnectClientFactory::DummyIceConnectClientFactory(std::shared_ptr<Reactor> reactor)
    : reactor_(std::move(reactor))
{}

std::shared_ptr<IceConnectClient> DummyIceConnectClientFactory::create(std::shared_ptr<WebServiceClient>)
{
    return std::make_shared<DummyIceConnectClient>(reactor_);
}

} // namespace tervane
