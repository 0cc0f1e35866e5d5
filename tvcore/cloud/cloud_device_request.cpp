#include "tvcore/cloud/cloud_device_request.h"

#include "tvcore/core/log.h"
#include "tvcore/web/http_client.h"
#include "tvcore/web/message/http_status.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("clouddevicerequest");

/// The field tells the relay's own refusal from one of the device.
bool saysLoginExpired(const MessageHeaders& response)
{
    return response.status() == HttpStatus::Unauthorized && response.fieldEquals("X-Relay", "true");
}

} // namespace

CloudDeviceRequest::CloudDeviceRequest(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                       std::shared_ptr<CloudDeviceLoginSession> loginSession, StringSection method,
                                       StringSection path)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), loginSession_(std::move(loginSession)),
      method_(method), path_(path), headers_(method, path, HttpHeader::Http11),
      bodySink_(std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&CloudDeviceRequest::forwardBody>(this))),
      bodySource_(
          std::make_shared<DataSourceImpl<BufferChainPtr>>(makeDelegate<&CloudDeviceRequest::forwardBody>(this))),
      loginTimer_(reactor_)
{}

CloudDeviceRequest::~CloudDeviceRequest()
{
    // The writer may hold the sink for longer.
    bodySink_->setDataCallback({});
    if (inner_)
        inner_->cancel();
}

void CloudDeviceRequest::setResponseTimeout(Duration timeout)
{
    responseTimeout_ = timeout;
    applySettings();
}

void CloudDeviceRequest::setBodyTimeout(Duration timeout)
{
    bodyTimeout_ = timeout;
    applySettings();
}

void CloudDeviceRequest::setCloseConnection()
{
    closeConnection_ = true;
    applySettings();
}

void CloudDeviceRequest::setOwnConnection()
{
    ownConnection_ = true;
    applySettings();
}

void CloudDeviceRequest::setEndlessResponse()
{
    endlessResponse_ = true;
    applySettings();
}

void CloudDeviceRequest::setFollowRedirects(bool follow)
{
    followRedirects_ = follow;
    applySettings();
}

void CloudDeviceRequest::send(const void* body, std::size_t length)
{
    start(StringSection(static_cast<const char*>(body), length).toString());
}

WebClientRequest::State CloudDeviceRequest::getState() const
{
    if (inner_)
        return inner_->getState();
    return waitingForLogin_ ? State::WaitingForConnection : State::New;
}

void CloudDeviceRequest::cancel()
{
    loginTimer_.stop();
    token_.renew();
    if (inner_)
        inner_->cancel();
}

void CloudDeviceRequest::start(std::optional<std::string> body)
{
    if (std::exchange(started_, true))
        throw std::logic_error("Unexpected call");
    body_ = std::move(body);
    sendWhenLoggedIn();
}

void CloudDeviceRequest::sendWhenLoggedIn()
{
    if (auto loginInfo = loginSession_->getLoginInfo())
        return onLoginResult(CloudError::NoError, std::move(loginInfo));
    if (!std::exchange(waitingForLogin_, true) && responseTimeout_ > Duration())
        loginTimer_.start(responseTimeout_, [this] { onLoginTimeout(); });
    loginSession_->login(token_, makeDelegate<&CloudDeviceRequest::onLoginResult>(this));
}

void CloudDeviceRequest::onLoginTimeout()
{
    CORVA_LOG(logger, Notice, "%s: No cloud device login within the response timeout", loginSession_->getDeviceId());
    // The login goes on for the device's other requests, but no longer calls this one back.
    token_.renew();
    waitingForLogin_ = false;
    fail(WebClientError::ResponseTimeout);
}

void CloudDeviceRequest::onLoginResult(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo)
{
    // Every stream that gives up its connection resets the device's login, which is no reason for the requests of other
    // streams, or of the host, to fail.
    if (error == CloudError::Canceled)
        return reactor_->post(token_, [this] { sendWhenLoggedIn(); });

    waitingForLogin_ = false;
    loginTimer_.stop();
    if (error != CloudError::NoError || !loginInfo) {
        CORVA_LOG(logger, Notice, "Cloud device login failed: %s", error);
        return fail(WebClientError::ProxyAuthFailed);
    }
    sentWith_ = std::move(loginInfo);
    sendInner();
}

void CloudDeviceRequest::sendInner()
{
    inner_ = httpClient_->createRequest(method_, sentWith_->protocol, sentWith_->host, path_);
    inner_->setResponseHandler(makeDelegate<&CloudDeviceRequest::onWebResponse>(this));
    inner_->setCompletionHandler(makeDelegate<&CloudDeviceRequest::fail>(this));
    headers_.copyFieldsTo(inner_->headers());
    applySettings();

    if (body_)
        return inner_->send(body_->empty() ? nullptr : body_->data(), body_->size());
    // The source's first ready callback moves on whatever has arrived in the meantime.
    connectSourceToSink(bodySource_, inner_->getBodySink(), reactor_);
    inner_->startStreaming();
}

void CloudDeviceRequest::applySettings()
{
    if (!inner_)
        return;
    inner_->setResponseTimeout(responseTimeout_);
    if (bodyTimeout_)
        inner_->setBodyTimeout(*bodyTimeout_);
    if (closeConnection_)
        inner_->setCloseConnection();
    if (ownConnection_)
        inner_->setOwnConnection();
    if (endlessResponse_)
        inner_->setEndlessResponse();
    inner_->setFollowRedirects(followRedirects_);
}

// Runs when the writer has offered a piece or closed, and when the inner request has room again.
void CloudDeviceRequest::forwardBody()
{
    if (bodySink_->hasElement() && bodySource_->canOffer()) {
        const auto guard = token_.guard();
        bodySource_->offer(bodySink_->take());
        if (guard.expired())
            return;
    }
    if (bodySink_->hasEnded() && !bodySink_->hasElement() && bodySource_->isLinked() && !bodySource_->isClosed())
        bodySource_->close();
}

void CloudDeviceRequest::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    const bool expired = !resent_ && saysLoginExpired(response->headers());
    if (expired) {
        CORVA_LOG(logger, Notice, "%s: Login session expired, trying to re-establish", loginSession_->getDeviceId());
        // When another request has had this answer first, a reset would cancel the login that it has started. While the
        // login is still the current one nobody waits for another, so the reset calls nothing back.
        if (sentWith_ == loginSession_->getLoginInfo())
            loginSession_->reset();
    }

    if (expired && body_) {
        resent_ = true;
        std::exchange(inner_, nullptr)->cancel();
        sendWhenLoggedIn();
    } else if (responseHandler_) {
        responseHandler_(std::move(response));
    }
}

void CloudDeviceRequest::fail(WebClientError error)
{
    bodySink_->fail();
    if (completionHandler_)
        completionHandler_(error);
}

} // namespace tervane
