#pragma once

#include "tvcore/cloud/cloud_service_login_session.h"
#include "tvcore/core/uri.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <optional>
#include <string>

namespace tervane {

class HttpClient;

/// A request to the cloud service that waits for the login and carries its token and session fields.
///
/// Only a 200 answer reaches the response handler. Nothing is sent twice: a 401 makes the session forget its login, so
/// that the next request logs in again.
class CloudServiceRequest final : public WebClientRequest {
public:
    /// The service answered 401, to this request or to the login before it.
    static constexpr WebClientError kRefused{13};
    /// The service answered with any other status but 200, or the login failed for another reason.
    static constexpr WebClientError kServiceFailed{14};

    CloudServiceRequest(HttpClient& httpClient, std::shared_ptr<CloudServiceLoginSession> loginSession,
                        StringSection method, const Uri& baseUrl, StringSection path, bool requiresLogin);
    ~CloudServiceRequest() override;

    /// Whether the request is going to get an Authorization field from the login.
    bool requiresLogin() const { return requiresLogin_; }
    /// Whether it relies on a token from before its start. A refusal may then only mean that the token has expired.
    bool reusesToken() const { return reusesToken_; }

    void setResponseHandler(ResponseHandler handler) override { responseHandler_ = handler; }
    void setCompletionHandler(CompletionHandler handler) override { completionHandler_ = handler; }
    void setResponseTimeout(Duration timeout) override { inner_->setResponseTimeout(timeout); }
    void setBodyTimeout(Duration timeout) override { inner_->setBodyTimeout(timeout); }
    MessageHeaders& headers() override { return headers_; }
    void setCloseConnection() override { inner_->setCloseConnection(); }
    void setOwnConnection() override { inner_->setOwnConnection(); }
    void setEndlessResponse() override { inner_->setEndlessResponse(); }
    void setFollowRedirects(bool follow) override { inner_->setFollowRedirects(follow); }
    void send(const void* body, std::size_t length) override;
    void startStreaming() override { start(std::nullopt); }
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> getBodySink() override { return inner_->getBodySink(); }
    State getState() const override { return waitingForLogin_ ? State::WaitingForConnection : inner_->getState(); }
    void cancel() override;

    /// Follows the token in the Authorization field, behind a ";". The service expects the tenant there.
    std::string bearerSuffix;

private:
    void start(std::optional<std::string> body);
    void onLogin(CloudError error, std::shared_ptr<ServiceLoginInfo> loginInfo);
    void addLoginFields(const ServiceLoginInfo& loginInfo);
    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void forwardCompletion(WebClientError error);

    const std::shared_ptr<CloudServiceLoginSession> loginSession_;
    const bool requiresLogin_;
    ResponseHandler responseHandler_;
    CompletionHandler completionHandler_;
    MessageHeaders headers_;
    /// Absent when the body is streamed.
    std::optional<std::string> body_;
    bool started_ = false;
    bool reusesToken_ = false;
    bool waitingForLogin_ = false;
    std::shared_ptr<ServiceLoginInfo> sentWith_;
    std::shared_ptr<WebClientRequest> inner_;
    LivenessToken token_;
};

} // namespace tervane
