/*
 * Brings up a connection in steps: a login, then one try at a direct link, unless the host is
 * local or ICE is not allowed or has already failed. Callers that ask meanwhile join the attempt
 * under way and are answered together. Every result but a cancel goes through postCompletion(),
 * which queues complete() on the reactor under the attempt's guard. An ICE try that ends in
 * IceSessionFailed still counts as success, because the relay login stands.
 */
#include "tvcore/cloud/kiv_cloud_device_connection.h"

#include "tvcore/cloud/cloud_device_client.h"
#include "tvcore/cloud/cloud_device_login_session.h"
#include "tvcore/core/log.h"
#include "tvcore/p2p/ice_connect_client.h"
#include "tvcore/p2p/peer_to_peer_link.h"

namespace tervane {

namespace {

const Logger logger = getLogger("cloudconn");

} // namespace

KivCloudDeviceConnection::KivCloudDeviceConnection(std::shared_ptr<Reactor> reactor,
                                                   std::shared_ptr<HttpClient> httpClient,
                                                   std::shared_ptr<CloudDeviceLoginSession> loginSession,
                                                   std::shared_ptr<IceConnectClientFactory> iceFactory, bool iceAllowed)
    : reactor_(std::move(reactor)), loginSession_(std::move(loginSession)), iceFactory_(std::move(iceFactory)),
      deviceClient_(std::make_shared<CloudDeviceClient>(reactor_, std::move(httpClient), loginSession_)),
      iceAllowed_(iceAllowed)
{}

KivCloudDeviceConnection::~KivCloudDeviceConnection()
{
    // The link is shared and may outlive this object, which its callback points to.
    if (link_)
        link_->setLinkDownCallback({});
}

void KivCloudDeviceConnection::connect(LivenessGuard guard, Completion completion)
{
    if (getPeerToPeerLink()) {
        CORVA_LOG(logger, Debug, "%s: Already have an ICE link, not re-connecting", getDeviceName());
        postCompletion(CloudError::NoError);
    } else if (inProgress_) {
        CORVA_LOG(logger, Debug, "%s: Connection in progress, not starting a new one", getDeviceName());
    } else {
        startAttempt();
    }
    // postCompletion() only queues, so the caller can be added after it. Run at once, it would
    // find no one waiting, and inProgress_ would then be set with nothing left to clear it.
    inProgress_ = true;
    waiting_.add(std::move(guard), completion);
}

void KivCloudDeviceConnection::disconnect()
{
    onLinkDown();
    // Callbacks run by the session's reset could end this attempt, start another or destroy this
    // object. The guard tells, so it is tested before the member inProgress_. The copied pointer
    // keeps the session alive through its own reset.
    const auto attempt = attempt_.guard();
    std::shared_ptr(loginSession_)->reset();
    if (!attempt.expired() && inProgress_)
        complete(CloudError::Canceled);
}

CloudDeviceConnection::ConnectionKind KivCloudDeviceConnection::getConnectionKind() const
{
    if (link_)
        return ConnectionKind::PeerToPeer;
    const auto loginInfo = loginSession_->getLoginInfo();
    if (!loginInfo)
        return ConnectionKind::NotConnected;
    return loginInfo->local ? ConnectionKind::Local : ConnectionKind::Relayed;
}

std::shared_ptr<PeerToPeerLink> KivCloudDeviceConnection::getPeerToPeerLink() const
{
    return link_ && link_->isUp() ? link_ : nullptr;
}

std::string KivCloudDeviceConnection::getDeviceName() const
{
    return loginSession_->getDeviceId();
}

void KivCloudDeviceConnection::startAttempt()
{
    if (loginSession_->isLoggedIn()) {
        CORVA_LOG(logger, Debug, "%s: Already logged in, completing request", getDeviceName());
        onLoginComplete(CloudError::NoError, loginSession_->getLoginInfo());
    } else {
        CORVA_LOG(logger, Debug, "%s: Starting new login attempt", getDeviceName());
        loginSession_->login(attempt_, makeDelegate<&KivCloudDeviceConnection::onLoginComplete>(this));
    }
}

void KivCloudDeviceConnection::onLoginComplete(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo)
{
    if (error != CloudError::NoError || !loginInfo) {
        CORVA_LOG(logger, Notice, "Login complete result %s", error);
        postCompletion(error);
    } else if (iceFailed_ || loginInfo->local || !iceAllowed_) {
        postCompletion(CloudError::NoError);
    } else {
        startIce();
    }
}

void KivCloudDeviceConnection::startIce()
{
    try {
        iceClient_ = iceFactory_->create(deviceClient_);
        iceClient_->connect(makeDelegate<&KivCloudDeviceConnection::onIceResult>(this));
    } catch (const std::exception& exception) {
        // Nothing else would ever end this attempt, and the relay works.
        CORVA_LOG(logger, Notice, "ICE attempt could not be started: %s", exception.what());
        // iceFailed_ is still false here, so the next attempt may try ICE again.
        iceClient_.reset();
        postCompletion(CloudError::NoError);
    }
}

void KivCloudDeviceConnection::onIceResult(CloudError error, std::shared_ptr<PeerToPeerLink> link)
{
    if (error == CloudError::NoError && link) {
        // One that went down before it had our callback may still be held.
        onLinkDown();
        link_ = std::move(link);
        link_->setLinkDownCallback(makeDelegate<&KivCloudDeviceConnection::onLinkDown>(this));
        return postCompletion(CloudError::NoError);
    }

    CORVA_LOG(logger, Notice, "ICE attempt failed with code %s", error);
    // After IceSessionFailed the callers get NoError and use the relay, and later attempts stop
    // after the login. Other errors reach the callers unchanged and leave ICE open for the next
    // attempt.
    iceFailed_ = error == CloudError::IceSessionFailed;
    postCompletion(iceFailed_ ? CloudError::NoError : error);
}

void KivCloudDeviceConnection::onLinkDown()
{
    if (!link_)
        return;
    link_->setLinkDownCallback({});
    // This may run inside the link's own callback, so our reference goes to the reactor instead of
    // being dropped here.
    delayRelease(*reactor_, std::exchange(link_, nullptr));
    iceFailed_ = false;
}

void KivCloudDeviceConnection::postCompletion(CloudError error)
{
    reactor_->post(attempt_, [this, error] { complete(error); });
}

void KivCloudDeviceConnection::complete(CloudError error)
{
    // Renewing comes first, so that a completion still queued for this attempt is dropped. The
    // callers are answered last, since one may call connect() again or destroy this object.
    attempt_.renew();
    inProgress_ = false;
    iceClient_.reset();
    waiting_.complete(error);
}

} // namespace tervane
