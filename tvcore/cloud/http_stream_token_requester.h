#pragma once

#include "tvcore/core/body_collector.h"
#include "tvcore/web/web_client_error.h"
#include "tvcore/zel/stream_token_requester.h"

#include <memory>
#include <string>

namespace tervane {

class WebClientRequest;
class WebClientResponse;
class WebServiceClient;

/// Fetches a camera's stream token from the recorder's web API, directly or through the cloud. A failure says only
/// whether the web API answered; why is logged. Event-loop thread only.
class HttpStreamTokenRequester final : public StreamTokenRequester {
public:
    HttpStreamTokenRequester(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebServiceClient> serviceClient,
                             const std::string& cameraId);
    ~HttpStreamTokenRequester() override;

    void requestToken(LivenessGuard guard, Callback callback) override;

private:
    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void onWebError(WebClientError error);
    void onWebDataEnd();
    void onOverflow();
    void fail(Outcome outcome) { complete(outcome, {}, {}); }
    void complete(Outcome outcome, const std::string& token, Duration validity);
    void reset();

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<WebServiceClient> serviceClient_;
    std::string path_;
    std::shared_ptr<WebClientRequest> request_;
    LivenessGuard callerGuard_;
    Callback callback_;
    BodyCollector collector_;
};

} // namespace tervane
