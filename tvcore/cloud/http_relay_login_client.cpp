#include "tvcore/cloud/http_relay_login_client.h"

#include "tvcore/cloud/cloud_service_request.h"
#include "tvcore/cloud/control_bytes.h"
#include "tvcore/core/log.h"
#include "tvcore/web/http_client.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/path_segment.h"
#include "tvcore/web/web_service_client.h"

#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("relaylogin");

CloudError errorOfStatus(std::uint32_t status)
{
    return status == HttpStatus::Unauthorized ? CloudError::AuthFailed : CloudError::BadResponse;
}

} // namespace

HttpRelayLoginClient::HttpRelayLoginClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                           std::shared_ptr<WebServiceClient> serviceClient)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), serviceClient_(std::move(serviceClient))
{}

HttpRelayLoginClient::~HttpRelayLoginClient()
{
    dropRequest();
}

void HttpRelayLoginClient::login(const std::string& tenantId, const std::string& deviceId,
                                 const Credentials& credentials, Completion completion)
{
    CORVA_LOG(logger, Debug, "Start relay login");
    // The device's id goes into the path of a request that carries the user's bearer token, so it must not be able to
    // name another of the service's paths.
    if (tenantId.empty() || hasControlByte(tenantId) || namesAnotherPath(deviceId))
        throw std::invalid_argument("Tenant ID or device ID not supplied or not usable");
    completion_ = completion;
    tenantId_ = tenantId;
    credentials_ = credentials;
    loginPath_ = "/api/device/login/" + encodePathSegment(deviceId) + "?rhttpl=1&v=2";
    requestLogin();
}

void HttpRelayLoginClient::requestLogin()
{
    CORVA_LOG(logger, Debug, "Requesting login from: %s", loginPath_);
    auto request = serviceClient_->createRequest("GET", loginPath_);

    auto* const serviceRequest = dynamic_cast<CloudServiceRequest*>(request.get());
    if (serviceRequest)
        serviceRequest->bearerSuffix = tenantId_;
    const bool getsBearer = serviceRequest && serviceRequest->requiresLogin();
    if (!getsBearer && !credentials_.userName.empty())
        request->headers().addField(HttpHeader::Authorization, makeBasicAuthorization(credentials_));

    request->setFollowRedirects(true);
    send(std::move(request), makeDelegate<&HttpRelayLoginClient::onLoginResponse>(this));
}

void HttpRelayLoginClient::send(std::shared_ptr<WebClientRequest> request, WebClientRequest::ResponseHandler onResponse)
{
    dropRequest();
    request_ = std::move(request);
    request_->setResponseHandler(onResponse);
    request_->setCompletionHandler(makeDelegate<&HttpRelayLoginClient::onWebError>(this));
    request_->send(nullptr, 0);
}

void HttpRelayLoginClient::onLoginResponse(std::shared_ptr<WebClientResponse> response)
{
    const std::uint32_t status = response->headers().status();
    if (status != HttpStatus::Ok) {
        CORVA_LOG(logger, Notice, "Got login response code %u", status);
        return complete(errorOfStatus(status));
    }

    response_ = std::move(response);
    sink_ = std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&HttpRelayLoginClient::onLoginData>(this));
    connectSourceToSink(response_->getBodySource(), sink_, reactor_);
    response_->setCompletionHandler(makeDelegate<&HttpRelayLoginClient::onLoginDataEnd>(this));
}

void HttpRelayLoginClient::onLoginData()
{
    if (!sink_->hasElement())
        return;
    const BufferChainPtr chain = sink_->take();
    if (const std::size_t total = body_.size() + chain->size(); total > kMaxReplySize) {
        CORVA_LOG(logger, Notice, "Login response too big: %u", total);
        return complete(CloudError::BadResponse);
    }
    appendBufferChain(chain, body_);
}

void HttpRelayLoginClient::onLoginDataEnd(WebClientError error)
{
    if (error != WebClientError::NoError) {
        CORVA_LOG(logger, Debug, "Login request failed: %s", error);
        return complete(CloudError::RequestFailed);
    }

    loginInfo_ = RelayLoginInfo::parse(body_);
    if (!loginInfo_) {
        // Not the reply itself, which holds the token and the cookies.
        CORVA_LOG(logger, Notice, "Failed to parse login info:\n%u bytes", body_.size());
        return complete(CloudError::BadResponse);
    }
    presentToken();
}

void HttpRelayLoginClient::presentToken()
{
    const RelayLoginInfo& relay = *loginInfo_;
    for (const auto& [name, value] : relay.cookies)
        httpClient_->storeSessionCookie(relay.host, name, value);

    auto request = httpClient_->createRequest("GET", relay.protocol, relay.host, "/?ssotkp=" + relay.ssoToken);
    for (const auto& [name, value] : serviceClient_->getSessionHeaders())
        request->headers().addField(name, value);
    // Every request to the device waits for this login, and a relay that has gone silent would hold the presentation
    // behind the host's requests to it for their whole response time-outs.
    request->setOwnConnection();
    send(std::move(request), makeDelegate<&HttpRelayLoginClient::onDeviceResponse>(this));
}

void HttpRelayLoginClient::onDeviceResponse(std::shared_ptr<WebClientResponse> response)
{
    const std::uint32_t status = response->headers().status();
    if (status >= HttpStatus::BadRequest.code) {
        CORVA_LOG(logger, Notice, "Got device response code %u", status);
        return complete(errorOfStatus(status));
    }

    try {
        complete(CloudError::NoError, loginInfo_);
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Error, "Login callback threw exception: %s", exception.what());
    }
}

void HttpRelayLoginClient::onWebError(WebClientError error)
{
    // The refusal has ended the service's login, so asking again makes a new one. Only its refusal is the account's.
    const auto* const serviceRequest = dynamic_cast<CloudServiceRequest*>(request_.get());
    if (error == CloudServiceRequest::kRefused && serviceRequest && serviceRequest->reusesToken() &&
        !std::exchange(askedAgain_, true)) {
        CORVA_LOG(logger, Info, "Service login expired, trying to re-establish");
        return requestLogin();
    }

    CORVA_LOG(logger, Notice, "Login request failed: %s", static_cast<std::uint32_t>(error));
    complete(error == CloudServiceRequest::kRefused ? CloudError::AuthFailed : CloudError::RequestFailed);
}

void HttpRelayLoginClient::dropRequest()
{
    if (const auto request = std::move(request_))
        request->cancel();
    response_.reset();
    sink_.reset();
    body_.clear();
}

void HttpRelayLoginClient::complete(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo)
{
    dropRequest();
    completion_(error, std::move(loginInfo));
}

HttpRelayLoginClientFactory::HttpRelayLoginClientFactory(std::shared_ptr<Reactor> reactor,
                                                         std::shared_ptr<HttpClient> httpClient,
                                                         std::shared_ptr<WebServiceClient> serviceClient)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), serviceClient_(std::move(serviceClient))
{}

std::shared_ptr<RelayLoginClient> HttpRelayLoginClientFactory::create()
{
    return std::make_shared<HttpRelayLoginClient>(reactor_, httpClient_, serviceClient_);
}

} // namespace tervane
