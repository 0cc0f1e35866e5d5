#include "tvcore/cloud/cloud_service_request.h"

#include "tvcore/core/log.h"
#include "tvcore/web/http_client.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/message/web_text.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("cloudservicerequest");

} // namespace

CloudServiceRequest::CloudServiceRequest(HttpClient& httpClient, std::shared_ptr<CloudServiceLoginSession> loginSession,
                                         StringSection method, const Uri& baseUrl, StringSection path,
                                         bool requiresLogin)
    : loginSession_(std::move(loginSession)), requiresLogin_(requiresLogin), headers_(method, path, HttpHeader::Http11)
{
    const Uri uri = Uri::build(baseUrl.scheme(), baseUrl.authority(), joinWithSeparator(baseUrl.path(), path, '/'));
    CORVA_LOG(logger, Debug, "Creating request to %s", withoutQuery(uri.text()));
    inner_ = httpClient.createRequest(method, uri.scheme(), uri.authority(), uri.pathAndQuery());
    inner_->setResponseTimeout(kDefaultResponseTimeout);
    inner_->setFollowRedirects(false);
    inner_->setResponseHandler(makeDelegate<&CloudServiceRequest::onWebResponse>(this));
    inner_->setCompletionHandler(makeDelegate<&CloudServiceRequest::forwardCompletion>(this));
}

CloudServiceRequest::~CloudServiceRequest()
{
    inner_->cancel();
}

void CloudServiceRequest::send(const void* body, std::size_t length)
{
    start(StringSection(static_cast<const char*>(body), length).toString());
}

void CloudServiceRequest::cancel()
{
    token_.renew();
    inner_->cancel();
}

void CloudServiceRequest::start(std::optional<std::string> body)
{
    if (std::exchange(started_, true))
        throw std::logic_error("Unexpected call");
    body_ = std::move(body);
    reusesToken_ = requiresLogin_ && !loginSession_->getLoginInfo()->token.empty();

    if (!requiresLogin_ || loginSession_->hasSessionId())
        return onLogin(CloudError::NoError, loginSession_->getLoginInfo());
    loginSession_->login(token_, makeDelegate<&CloudServiceRequest::onLogin>(this));
    waitingForLogin_ = true;
}

void CloudServiceRequest::onLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo)
{
    waitingForLogin_ = false;
    if (requiresLogin_ && (error != CloudError::NoError || !loginInfo)) {
        CORVA_LOG(logger, Debug, "Cloud service login failed: %s", error);
        return forwardCompletion(error == CloudError::AuthFailed ? kRefused : kServiceFailed);
    }

    headers_.copyFieldsTo(inner_->headers());
    if (loginInfo)
        addLoginFields(*loginInfo);
    sentWith_ = std::move(loginInfo);
    if (body_)
        inner_->send(body_->empty() ? nullptr : body_->data(), body_->size());
    else
        inner_->startStreaming();
}

void CloudServiceRequest::addLoginFields(const ServiceLoginInfo& loginInfo)
{
    if (requiresLogin_ && !loginInfo.token.empty()) {
        CORVA_LOG(logger, Debug, "Adding bearer authorization");
        const std::string suffix = bearerSuffix.empty() ? "" : ";" + bearerSuffix;
        inner_->headers().addField(HttpHeader::Authorization, "X-Bearer " + loginInfo.token + suffix);
    }
    for (const auto& [name, value] : loginInfo.sessionHeaders)
        inner_->headers().addField(name, value);
}

void CloudServiceRequest::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    if (head.status() == HttpStatus::Ok) {
        if (responseHandler_)
            responseHandler_(std::move(response));
        return;
    }

    CORVA_LOG(logger, Notice, "Response error: %s", head.reason());
    const bool refused = head.status() == HttpStatus::Unauthorized;
    // A failure in the body that nobody reads would end this request a second time.
    inner_->cancel();

    // When another request has been refused first, a reset would cancel the login that is to replace the old one.
    if (refused && sentWith_ == loginSession_->getLoginInfo()) {
        const auto guard = token_.guard();
        std::shared_ptr(loginSession_)->reset();
        if (guard.expired())
            return;
    }
    forwardCompletion(refused ? kRefused : kServiceFailed);
}

void CloudServiceRequest::forwardCompletion(WebClientError error)
{
    if (completionHandler_)
        completionHandler_(error);
}

} // namespace tervane
