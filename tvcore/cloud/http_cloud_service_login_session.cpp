#include "tvcore/cloud/http_cloud_service_login_session.h"

#include "tvcore/cloud/control_bytes.h"
#include "tvcore/core/json/json_mapping.h"
#include "tvcore/core/log.h"
#include "tvcore/web/http_client.h"
#include "tvcore/web/http_exchange.h"
#include "tvcore/web/message/http_status.h"

#include <algorithm>

namespace tervane {

namespace {

const Logger logger = getLogger("cloudservicelogin");

constexpr const char* kSessionIdField = "X-Session-ID";

struct TokenReply {
    struct Content {
        std::string token;
    } content;
};

void readJson(JsonValue json, TokenReply::Content& content)
{
    json.required("token", content.token);
}

void readJson(JsonValue json, TokenReply& reply)
{
    json.required("content", reply.content);
}

void logCompletion(const std::shared_ptr<ServiceLoginInfo>& loginInfo)
{
    CORVA_LOG(logger, Debug, "Login completed. loginInfo: %p", static_cast<const void*>(loginInfo.get()));
}

} // namespace

HttpCloudServiceLoginSession::HttpCloudServiceLoginSession(std::shared_ptr<Reactor> reactor,
                                                           std::shared_ptr<HttpClient> httpClient, std::string baseUrl)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), baseUrl_(std::move(baseUrl))
{}

void HttpCloudServiceLoginSession::login(LivenessGuard guard, LoginCallback callback)
{
    if (hasSessionId()) {
        CORVA_LOG(logger, Debug, "Already logged in");
        // By the time this runs there may have been a reset and another login, which are none of its business.
        reactor_->post(std::move(guard), [callback = std::move(callback), loginInfo = loginInfo_] {
            logCompletion(loginInfo);
            callback(CloudError::NoError, loginInfo);
        });
        return;
    }
    if (!exchange_)
        startLogin();
    waiting_.add(std::move(guard), std::move(callback));
}

bool HttpCloudServiceLoginSession::setCredentials(const Credentials& credentials)
{
    return std::exchange(credentials_, credentials) != credentials;
}

bool HttpCloudServiceLoginSession::hasSessionId() const
{
    return !loginInfo_->token.empty() && std::ranges::any_of(loginInfo_->sessionHeaders, [](const auto& field) {
        return equalsIgnoreCase(field.first, kSessionIdField) && !field.second.empty();
    });
}

void HttpCloudServiceLoginSession::reset()
{
    loginInfo_ = std::make_shared<ServiceLoginInfo>();
    if (exchange_) {
        CORVA_LOG(logger, Debug, "Login session reset.");
        completeLogin(CloudError::Canceled, nullptr);
    }
}

void HttpCloudServiceLoginSession::restoreLogin(const std::string& token, const std::string& sessionId)
{
    loginInfo_->token = token;
    loginInfo_->setSessionHeader(kSessionIdField, sessionId);
}

void HttpCloudServiceLoginSession::startLogin()
{
    CORVA_LOG(logger, Info, "Logging in to %s", baseUrl_);
    const std::string& token = loginInfo_->token;
    const std::string path = joinWithSeparator(baseUrl_.path(), token.empty() ? "api/login/token" : "api/version", '/');
    const Uri uri = Uri::build(baseUrl_.scheme(), baseUrl_.authority(), path);

    auto request = httpClient_->createRequest("GET", uri.scheme(), uri.authority(), uri.pathAndQuery());
    if (!credentials_.userName.empty()) {
        request->headers().addField(HttpHeader::Authorization, makeBasicAuthorization(credentials_));
    } else if (!token.empty()) {
        request->headers().addField(HttpHeader::Authorization, "X-Bearer " + token);
        request->headers().addField(HttpHeader::Accept, "text/plain");
    }
    request->setFollowRedirects(true);

    auto exchange = std::make_shared<HttpExchange>(reactor_, std::move(request));
    exchange->start(makeDelegate<&HttpCloudServiceLoginSession::onLoginResponse>(this));
    exchange_ = std::move(exchange);
}

void HttpCloudServiceLoginSession::onLoginResponse()
{
    const WebClientError error = exchange_->error();
    if (!exchange_->response() || (error != WebClientError::NoError && !exchange_->overflowed())) {
        CORVA_LOG(logger, Notice, "Login request error: %s", error);
        return completeLogin(CloudError::RequestFailed, loginInfo_);
    }

    const MessageHeaders& head = exchange_->response()->headers();
    if (head.status() != HttpStatus::Ok) {
        CORVA_LOG(logger, Notice, "Bad response from cloud login request: %u %s", head.status(), head.reason());
        return dropLogin(head.status() == HttpStatus::Unauthorized ? CloudError::AuthFailed : CloudError::BadResponse);
    }
    if (exchange_->overflowed()) {
        CORVA_LOG(logger, Notice, "Failed to parse cloud login response: more than %u bytes", kMaxCollectedBodySize);
        return dropLogin(CloudError::BadResponse);
    }
    if (loginInfo_->token.empty() && !readToken())
        return dropLogin(CloudError::BadResponse);

    if (const auto field = head.findField(kSessionIdField))
        loginInfo_->setSessionHeader(kSessionIdField, field.value());
    completeLogin(CloudError::NoError, loginInfo_);
}

bool HttpCloudServiceLoginSession::readToken()
{
    std::string body;
    appendBufferChain(exchange_->body(), body);
    TokenReply reply;
    if (!fromJson(body, reply) || hasControlByte(reply.content.token)) {
        CORVA_LOG(logger, Notice, "Failed to parse cloud login response: %u bytes", body.size());
        return false;
    }
    CORVA_LOG(logger, Debug, "Received a token");
    loginInfo_->token = std::move(reply.content.token);
    return true;
}

void HttpCloudServiceLoginSession::dropLogin(CloudError error)
{
    loginInfo_ = std::make_shared<ServiceLoginInfo>();
    completeLogin(error, loginInfo_);
}

void HttpCloudServiceLoginSession::completeLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo)
{
    logCompletion(loginInfo);
    exchange_.reset();
    waiting_.complete(error, std::move(loginInfo));
}

} // namespace tervane
