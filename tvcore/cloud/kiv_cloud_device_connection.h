/*
 * Declares a device connection that keeps one login session and one web client for life, while the
 * ICE client and the waiting callers belong to a single attempt. Callbacks hold a bare pointer to
 * this object, so its end relies on attempt_ expiring and on the link's callback being cleared.
 */
#pragma once

#include "tvcore/cloud/cloud_device_connection.h"
#include "tvcore/cloud/waiting_callers.h"

#include <memory>
#include <string>

namespace tervane {

class HttpClient;
class IceConnectClient;
class IceConnectClientFactory;
class Reactor;
struct RelayLoginInfo;

/// Connects with a relay login followed by one ICE attempt. Once ICE has found no path, it is not tried again.
class KivCloudDeviceConnection final : public CloudDeviceConnection {
public:
    KivCloudDeviceConnection(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                             std::shared_ptr<CloudDeviceLoginSession> loginSession,
                             std::shared_ptr<IceConnectClientFactory> iceFactory, bool iceAllowed);
    ~KivCloudDeviceConnection() override;

    void connect(LivenessGuard guard, Completion completion) override;
    void disconnect() override;
    ConnectionKind getConnectionKind() const override;
    std::shared_ptr<WebServiceClient> getWebServiceClient() const override { return deviceClient_; }
    std::shared_ptr<PeerToPeerLink> getPeerToPeerLink() const override;
    std::shared_ptr<CloudDeviceLoginSession> getLoginSession() const override { return loginSession_; }
    std::string getDeviceName() const override;

private:
    void startAttempt();
    void onLoginComplete(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo);
    void startIce();
    void onIceResult(CloudError error, std::shared_ptr<PeerToPeerLink> link);
    void onLinkDown();
    void postCompletion(CloudError error);
    void complete(CloudError error);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<CloudDeviceLoginSession> loginSession_;
    const std::shared_ptr<IceConnectClientFactory> iceFactory_;
    // Built from reactor_ and loginSession_, so it must be declared after both.
    const std::shared_ptr<WebServiceClient> deviceClient_;
    const bool iceAllowed_;
    // Set by IceSessionFailed and cleared when a held link is dropped. Without a link it outlasts
    // disconnect().
    bool iceFailed_ = false;
    std::shared_ptr<PeerToPeerLink> link_;

    // True from connect() until complete(), even when a link is already up.
    bool inProgress_ = false;
    WaitingCallers<Completion> waiting_;
    // onIceResult() only queues complete(), which releases the client, so the client is not
    // destroyed inside its own callback.
    std::shared_ptr<IceConnectClient> iceClient_;
    /// Lasts for one attempt, so that what is left of it cannot end the next.
    LivenessToken attempt_;
};

} // namespace tervane
