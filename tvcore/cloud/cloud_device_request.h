#pragma once

#include "tvcore/cloud/cloud_device_login_session.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <optional>
#include <string>

namespace tervane {

class HttpClient;

/// A request to a device, carried by whichever relay the device's login names. It waits for that login for as long as
/// its response time-out, and fails with ProxyAuthFailed when there is none to be had, or ResponseTimeout when none
/// comes in time.
///
/// When the relay says that the login has expired, the request logs in and is sent once more. One with a streamed body
/// cannot be, so it hands the relay's 401 on and leaves the login to the next request.
class CloudDeviceRequest final : public WebClientRequest {
public:
    CloudDeviceRequest(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                       std::shared_ptr<CloudDeviceLoginSession> loginSession, StringSection method, StringSection path);
    ~CloudDeviceRequest() override;

    void setResponseHandler(ResponseHandler handler) override { responseHandler_ = handler; }
    void setCompletionHandler(CompletionHandler handler) override { completionHandler_ = handler; }
    void setResponseTimeout(Duration timeout) override;
    void setBodyTimeout(Duration timeout) override;
    MessageHeaders& headers() override { return headers_; }
    void setCloseConnection() override;
    void setOwnConnection() override;
    void setEndlessResponse() override;
    void setFollowRedirects(bool follow) override;
    void send(const void* body, std::size_t length) override;
    void startStreaming() override { start(std::nullopt); }
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> getBodySink() override { return bodySink_; }
    State getState() const override;
    void cancel() override;

private:
    void start(std::optional<std::string> body);
    void sendWhenLoggedIn();
    void onLoginTimeout();
    void onLoginResult(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo);
    void sendInner();
    void applySettings();
    void forwardBody();
    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void fail(WebClientError error);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const std::shared_ptr<CloudDeviceLoginSession> loginSession_;
    const std::string method_;
    const std::string path_;
    ResponseHandler responseHandler_;
    CompletionHandler completionHandler_;
    Duration responseTimeout_ = kDefaultResponseTimeout;
    std::optional<Duration> bodyTimeout_;
    MessageHeaders headers_;
    bool closeConnection_ = false;
    bool ownConnection_ = false;
    bool endlessResponse_ = false;
    bool followRedirects_ = false;

    /// Absent when the body is streamed: then it passes through the following two, one piece at a time.
    std::optional<std::string> body_;
    const std::shared_ptr<DataSinkImpl<BufferChainPtr>> bodySink_;
    const std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource_;

    bool started_ = false;
    bool waitingForLogin_ = false;
    bool resent_ = false;
    std::shared_ptr<RelayLoginInfo> sentWith_;
    std::shared_ptr<WebClientRequest> inner_;
    /// Runs from the first wait for a login to the inner request, across the resets of the device's login between.
    ReactorTimer loginTimer_;
    LivenessToken token_;
};

} // namespace tervane
