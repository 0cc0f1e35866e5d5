#pragma once

#include "corvaapi/dvr/dvr_address.h"
#include "corvaapi/dvr/dvr_connection.h"

namespace tervane::corvaapi {

/// A recorder that is reached by its own address: the web API over HTTPS, the streams without encryption.
class DirectDvrConnection final : public DvrConnection {
public:
    DirectDvrConnection(const std::shared_ptr<CorvaContext>& context, const DvrAddress& address);

private:
    std::shared_ptr<WebServiceClient> apiClient() const override { return apiClient_; }
    std::shared_ptr<ZelConnectClient> createConnectClient() override;

    const DvrAddress address_;
    const std::shared_ptr<WebServiceClient> apiClient_;
};

} // namespace tervane::corvaapi
