#include "tvcore/cloud/http_cloud_device_login_session.h"

#include "tvcore/core/log.h"

namespace tervane {

namespace {

const Logger logger = getLogger("clouddevicelogin");

void logOutcome(const std::string& deviceId, CloudError error)
{
    if (error == CloudError::NoError)
        CORVA_LOG(logger, Notice, "%s: Login succeeded", deviceId);
    else
        CORVA_LOG(logger, Notice, "%s: Login failed with error %s", deviceId, error);
}

} // namespace

HttpCloudDeviceLoginSession::HttpCloudDeviceLoginSession(std::shared_ptr<Reactor> reactor,
                                                         std::shared_ptr<RelayLoginClientFactory> relayFactory,
                                                         std::string tenantId, std::string deviceId,
                                                         Credentials credentials)
    : reactor_(std::move(reactor)), relayFactory_(std::move(relayFactory)), tenantId_(std::move(tenantId)),
      deviceId_(std::move(deviceId)), credentials_(std::move(credentials))
{}

bool HttpCloudDeviceLoginSession::setCredentials(const Credentials& credentials)
{
    return std::exchange(credentials_, credentials) != credentials;
}

void HttpCloudDeviceLoginSession::login(LivenessGuard guard, LoginCallback callback)
{
    if (loginInfo_) {
        CORVA_LOG(logger, Debug, "%s: Already logged in", deviceId_);
        return postAnswer(std::move(guard), std::move(callback), CloudError::NoError);
    }
    if (!relayLogin_) {
        // The caller is told why the attempt that it repeats failed: a refused password is not a network fault.
        if (isThrottled())
            return postAnswer(std::move(guard), std::move(callback), lastAttempt_->error);
        startRelayLogin();
    }
    waiting_.add(std::move(guard), std::move(callback));
}

void HttpCloudDeviceLoginSession::reset()
{
    loginInfo_.reset();
    lastAttempt_.reset();
    if (relayLogin_)
        onRelayLogin(CloudError::Canceled, nullptr);
}

bool HttpCloudDeviceLoginSession::isThrottled() const
{
    if (!lastAttempt_)
        return false;
    const Duration elapsed = Duration::microseconds(reactor_->timeProvider()->monotonic() - lastAttempt_->endTime);
    if (elapsed >= kReauthenticationInterval)
        return false;
    CORVA_LOG(logger, Info, "%s: Last auth was only %s ago, not re-authenticating", deviceId_, elapsed);
    return true;
}

void HttpCloudDeviceLoginSession::startRelayLogin()
{
    CORVA_LOG(logger, Info, "%s: Logging in with username %s, tenant id %s", deviceId_, credentials_.userName,
              tenantId_);
    auto client = relayFactory_->create();
    client->login(tenantId_, deviceId_, credentials_, makeDelegate<&HttpCloudDeviceLoginSession::onRelayLogin>(this));
    relayLogin_ = std::move(client);
}

// By the time the answer runs there may have been a reset and another login, so it touches nothing of the session.
void HttpCloudDeviceLoginSession::postAnswer(LivenessGuard guard, LoginCallback callback, CloudError error)
{
    reactor_->post(std::move(guard), [callback = std::move(callback), error, info = loginInfo_, id = deviceId_] {
        logOutcome(id, error);
        callback(error, info);
    });
}

void HttpCloudDeviceLoginSession::onRelayLogin(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo)
{
    logOutcome(deviceId_, error);
    if (error == CloudError::NoError)
        loginInfo_ = loginInfo;
    if (error != CloudError::Canceled)
        lastAttempt_ = Attempt{reactor_->timeProvider()->monotonic(), error};
    relayLogin_.reset();
    waiting_.complete(error, std::move(loginInfo));
}

} // namespace tervane
