#pragma once

#include "tvcore/cloud/relay_login_client.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <string>

namespace tervane {

class HttpClient;
class WebServiceClient;

/// Asks the cloud service for a login to a device, and presents the token of its reply to the relay that it names.
/// When the service's own login turns out to have expired, it asks once more.
class HttpRelayLoginClient final : public RelayLoginClient {
public:
    static constexpr std::size_t kMaxReplySize = 524288;

    /// `httpClient` is the one that talks to relays, and is given their cookies.
    HttpRelayLoginClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                         std::shared_ptr<WebServiceClient> serviceClient);
    ~HttpRelayLoginClient() override;

    void login(const std::string& tenantId, const std::string& deviceId, const Credentials& credentials,
               Completion completion) override;

private:
    void requestLogin();
    void send(std::shared_ptr<WebClientRequest> request, WebClientRequest::ResponseHandler onResponse);
    void onLoginResponse(std::shared_ptr<WebClientResponse> response);
    void onLoginData();
    void onLoginDataEnd(WebClientError error);
    void presentToken();
    void onDeviceResponse(std::shared_ptr<WebClientResponse> response);
    void onWebError(WebClientError error);
    void dropRequest();
    void complete(CloudError error, std::shared_ptr<RelayLoginInfo> loginInfo = nullptr);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const std::shared_ptr<WebServiceClient> serviceClient_;
    std::string tenantId_;
    Credentials credentials_;
    std::string loginPath_;
    bool askedAgain_ = false;
    /// First to the service, then to the relay.
    std::shared_ptr<WebClientRequest> request_;
    std::shared_ptr<WebClientResponse> response_;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> sink_;
    std::string body_;
    std::shared_ptr<RelayLoginInfo> loginInfo_;
    Completion completion_;
};

class HttpRelayLoginClientFactory final : public RelayLoginClientFactory {
public:
    HttpRelayLoginClientFactory(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                std::shared_ptr<WebServiceClient> serviceClient);

    std::shared_ptr<RelayLoginClient> create() override;

private:
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<HttpClient> httpClient_;
    const std::shared_ptr<WebServiceClient> serviceClient_;
};

} // namespace tervane
