#pragma once

#include "tvcore/cloud/cloud_device_login_session.h"
#include "tvcore/cloud/relay_login_client.h"
#include "tvcore/cloud/waiting_callers.h"
#include "tvcore/core/reactor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

/// Runs relay logins for one device and keeps their result.
class HttpCloudDeviceLoginSession final : public CloudDeviceLoginSession {
public:
    /// For this long after a failure, logins end with the error of that failure and the service is not asked.
    static constexpr Duration kReauthenticationInterval = Duration::minutes(1);

    HttpCloudDeviceLoginSession(std::shared_ptr<Reactor> reactor, std::shared_ptr<RelayLoginClientFactory> relayFactory,
                                std::string tenantId, std::string deviceId, Credentials credentials);

    std::string getDeviceId() const override { return deviceId_; }
    std::shared_ptr<RelayLoginInfo> getLoginInfo() const override { return loginInfo_; }
    bool isLoggedIn() const override { return loginInfo_ != nullptr; }
    bool setCredentials(const Credentials& credentials) override;
    void login(LivenessGuard guard, LoginCallback callback) override;
    void reset() override;

private:
    bool isThrottled() const;
    void startRelayLogin();
    void postAnswer(LivenessGuard guard, LoginCallback callback, CloudError error);
    void onRelayLogin(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<RelayLoginClientFactory> relayFactory_;
    const std::string tenantId_;
    const std::string deviceId_;
    Credentials credentials_;
    std::shared_ptr<RelayLoginInfo> loginInfo_;
    WaitingCallers<LoginCallback> waiting_;
    std::shared_ptr<RelayLoginClient> relayLogin_;
    struct Attempt {
        std::int64_t endTime; ///< monotonic
        CloudError error;
    };
    /// The last relay login that ended. Refusals do not move it, or a caller that keeps asking would never get through.
    std::optional<Attempt> lastAttempt_;
};

} // namespace tervane
