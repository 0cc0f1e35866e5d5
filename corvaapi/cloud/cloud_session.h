#pragma once

#include "corvaapi/handle_object.h"
#include "tvcore/cloud/cloud_client_factory.h"
#include "tvcore/web/auth/credentials.h"

#include <memory>
#include <string>

namespace tervane {

class CookieStore;

namespace corvaapi {

class AsyncOperation;

/// An account on a cloud service. Recorders that were connected through it hold what they need, and outlive it. Made
/// and used under the loop's lock.
///
/// It has two HTTP clients, each with cookies of its own. The service's checks its peer and alone knows the password.
/// The relays' can do neither, because a relay may be the recorder itself, with a self-signed certificate.
class CloudSession final : public HandleObject {
public:
    /// Sends nothing. Without a STUN server, no peer-to-peer link is ever tried.
    CloudSession(const std::shared_ptr<CorvaContext>& context, const std::string& serviceUrl,
                 const std::string& stunServer, Credentials credentials);

    /// Each call makes a login and a connection of its own, also to a device that is already connected.
    std::shared_ptr<AsyncOperation> startConnectDvr(const std::string& tenantId, const std::string& deviceId,
                                                    CorvaConnectCallback callback, void* user);

private:
    std::shared_ptr<HttpClient> createRelayClient() const;
    std::shared_ptr<WebServiceClient> createServiceClient(const std::string& serviceUrl) const;

    const Credentials credentials_;
    /// The relays'. The relay login stores their cookies here, and the requests to the devices send them.
    const std::shared_ptr<CookieStore> cookies_;
    const std::shared_ptr<HttpClient> relayClient_;
    const CloudClientFactory clientFactory_;
};

} // namespace corvaapi
} // namespace tervane
