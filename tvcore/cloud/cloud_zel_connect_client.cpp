#include "tvcore/cloud/cloud_zel_connect_client.h"

#include "tvcore/cloud/cloud_device_connection.h"
#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/p2p/peer_to_peer_link.h"
#include "tvcore/zel/socket_zel_connect_client.h"
#include "tvcore/zel/zel_multiplex_client.h"

namespace tervane {

namespace {

const Logger logger = getLogger("cloudconnect");

} // namespace

CloudZelConnectClient::CloudZelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<SamplePool> samplePool,
                                             std::shared_ptr<CloudDeviceConnection> device,
                                             std::shared_ptr<ZelMultiplexClient> fallback, bool relayAllowed)
    : reactor_(std::move(reactor)), samplePool_(std::move(samplePool)), device_(std::move(device)),
      fallback_(std::move(fallback)), relayAllowed_(relayAllowed), deviceName_(device_->getDeviceName())
{}

void CloudZelConnectClient::connect(ConnectCallback callback)
{
    token_.renew();
    callback_ = std::move(callback);
    device_->connect(token_, makeDelegate<&CloudZelConnectClient::onDeviceConnected>(this));
}

void CloudZelConnectClient::cancel()
{
    token_.renew();
    inner_.reset();
    if (callback_)
        onConnection(nullptr);
    std::shared_ptr(device_)->disconnect();
}

// The error does not matter: after a failed ICE attempt the relay may still be there.
void CloudZelConnectClient::onDeviceConnected(CloudError)
{
    CORVA_LOG(logger, Debug, "Cloud connection attempt completed for device %s", deviceName_);
    try {
        inner_ = chooseClient();
        if (inner_) {
            inner_->connect([this, attempt = token_.guard()](std::shared_ptr<ZelConnection> connection) {
                if (!attempt.expired())
                    onConnection(std::move(connection));
            });
        }
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Notice, "Failed to connect to device %s: %s", deviceName_, exception.what());
        inner_.reset();
    }
    if (!inner_)
        onConnection(nullptr);
}

std::shared_ptr<ZelConnectClient> CloudZelConnectClient::chooseClient() const
{
    using enum CloudDeviceConnection::ConnectionKind;
    const auto link = device_->getPeerToPeerLink();
    const auto kind = device_->getConnectionKind();
    if (link && kind == PeerToPeer) {
        CORVA_LOG(logger, Debug, "P2P connection established");
        const SocketAddress address(kFamilyPortOnly, "", kStreamPort);
        return std::make_shared<SocketZelConnectClient>(reactor_, link, samplePool_, address);
    }
    if (kind == NotConnected || (kind == Relayed && !relayAllowed_))
        return nullptr;
    CORVA_LOG(logger, Debug, "Non-P2P device connection established");
    return fallback_->createConnectClient();
}

void CloudZelConnectClient::onConnection(std::shared_ptr<ZelConnection> connection)
{
    reactor_->post(token_, [this, connection = std::move(connection)] {
        if (const ConnectCallback callback = std::exchange(callback_, nullptr))
            callback(connection);
    });
}

} // namespace tervane
