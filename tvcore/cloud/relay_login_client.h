#pragma once

#include "tvcore/cloud/relay_login_info.h"
#include "tvcore/core/delegate.h"
#include "tvcore/p2p/cloud_error.h"
#include "tvcore/web/auth/credentials.h"

#include <memory>
#include <string>

namespace tervane {

/// One attempt to be let in to a device. Event-loop thread only.
class RelayLoginClient {
public:
    /// The login comes with NoError only.
    using Completion = Delegate<void(CloudError, std::shared_ptr<RelayLoginInfo>)>;

    virtual ~RelayLoginClient() = default;

    /// The completion runs once, never inside this call and never after the client is gone. It may release the client.
    /// Throws `std::invalid_argument` for an empty id, and for a tenant id with a control character.
    virtual void login(const std::string& tenantId, const std::string& deviceId, const Credentials& credentials,
                       Completion completion) = 0;
};

class RelayLoginClientFactory {
public:
    virtual ~RelayLoginClientFactory() = default;

    virtual std::shared_ptr<RelayLoginClient> create() = 0;
};

} // namespace tervane
