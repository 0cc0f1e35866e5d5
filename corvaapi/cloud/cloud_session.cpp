/*
 * Holds what connections to the recorders of one cloud account have in common, and starts those
 * connections. Two HTTP clients are kept apart: one for the relays, and one for the service that
 * carries the account's credentials, each with its own cookie store. The constructor puts both
 * into a client factory, which then supplies the device login session and the ICE clients for each
 * connection that is started.
 */
#include "corvaapi/cloud/cloud_session.h"

#include "corvaapi/cloud/connect_cloud_dvr_op.h"
#include "corvaapi/corva_context.h"
#include "tvcore/cloud/cloud_service_client.h"
#include "tvcore/cloud/http_cloud_service_login_session.h"
#include "tvcore/cloud/kiv_cloud_device_connection.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/cookies/memory_cookie_store.h"

namespace tervane::corvaapi {

// Members are initialized in the order of their declaration, and the helpers called here read
// members already set: createRelayClient needs cookies_, createServiceClient needs credentials_,
// and clientFactory_ takes relayClient_. Declaring one of these later than its user would hand
// over an unconstructed object.
CloudSession::CloudSession(const std::shared_ptr<CorvaContext>& context, const std::string& serviceUrl,
                           const std::string& stunServer, Credentials credentials)
    : HandleObject(context), credentials_(std::move(credentials)),
      cookies_(std::make_shared<MemoryCookieStore>(context->timeProvider())), relayClient_(createRelayClient()),
      clientFactory_({.reactor = context->reactor(),
                      .socketFactory = context->socketFactory(),
                      .httpClient = relayClient_,
                      .serviceClient = createServiceClient(serviceUrl),
                      .bufferPool = context->bufferPool(),
                      .nameResolver = context->nameResolver(),
                      .localNetworkInfo = context->localNetworkInfo(),
                      .random = context->randomSource()},
                     stunServer)
{}

std::shared_ptr<HttpClient> CloudSession::createRelayClient() const
{
    // No credentials provider is passed, so this client is not given the account's name and
    // password.
    auto client = context()->createHttpClient(context()->tlsSocketFactory(), nullptr);
    client->setCookieStore(cookies_);
    return client;
}

std::shared_ptr<WebServiceClient> CloudSession::createServiceClient(const std::string& serviceUrl) const
{
    const auto reactor = context()->reactor();
    auto tls = std::make_shared<AsyncSslSocketFactory>(reactor, context()->socketFactory(), /*verifyPeer=*/true,
                                                       /*allowTls11=*/false);
    // Has to come before the factory is moved into the client below, which leaves this pointer
    // null.
    tls->loadSystemTrustStore();

    auto account = std::make_shared<SingleUserCredentialsProvider>(credentials_.userName, credentials_.password);
    const auto client = context()->createHttpClient(std::move(tls), std::move(account));
    // Not the relays' store: a relay may be named under the service, whose cookies would then go to it unchecked.
    client->setCookieStore(std::make_shared<MemoryCookieStore>(context()->timeProvider()));

    // Login and service calls go through the same client, so cookies set at login are there for
    // the calls that follow.
    auto login = std::make_shared<HttpCloudServiceLoginSession>(reactor, client, serviceUrl);
    return std::make_shared<CloudServiceClient>(reactor, client, std::move(login), serviceUrl, /*requiresLogin=*/true);
}

// Each call builds its own device connection and login session, even for a device asked for
// before, while relayClient_ and its cookies are shared by all of them. The operation is already
// started when it is returned.
std::shared_ptr<AsyncOperation> CloudSession::startConnectDvr(const std::string& tenantId, const std::string& deviceId,
                                                              CorvaConnectCallback callback, void* user)
{
    auto device = std::make_shared<KivCloudDeviceConnection>(
        context()->reactor(), relayClient_, clientFactory_.createDeviceLoginSession(tenantId, deviceId, credentials_),
        clientFactory_.iceConnectClientFactory(), /*iceAllowed=*/true);
    auto operation = std::make_shared<ConnectCloudDvrOp>(context(), std::move(device), callback, user);
    operation->start();
    return operation;
}

} // namespace tervane::corvaapi
