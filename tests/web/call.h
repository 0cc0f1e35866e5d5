#pragma once

#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/web/auth/web_client_authenticator.h"
#include "tvcore/web/web_client_request.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane::test {

/// Plays the owner of one request and records what it is told.
class Call {
public:
    Call(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebClientRequest> request);

    void send(std::string_view content = {}) { request->send(content.data(), content.size()); }
    /// Starts a streamed body. Its pieces are queued and offered as the request takes them.
    void startStreaming();
    void push(BufferChain piece);
    void endBody();

    /// While paused, a piece of the response's body stays in the sink.
    void pause(bool paused);

    bool hasEnded() const { return !ends.empty(); }
    /// "200" after a success, else the error's name. Anything but exactly one end, told the right way, shows too.
    std::string outcome() const;

    std::shared_ptr<WebClientRequest> request;
    std::shared_ptr<WebClientResponse> response;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> sink;
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> source;
    std::string body;
    int responses = 0;
    std::vector<WebClientError> ends;

    /// Called last in the handler in question.
    std::function<void()> afterResponse;
    std::function<void()> afterData;
    std::function<void()> afterEnd;

private:
    void onResponse(std::shared_ptr<WebClientResponse> received);
    void onData();
    void onEnd(WebClientError error);
    void pumpBody();

    std::shared_ptr<Reactor> reactor_;
    std::vector<BufferChainPtr> queued_;
    bool bodyEnds_ = false;
    bool paused_ = false;
};

/// Answers Basic challenges with one user's credentials.
std::shared_ptr<WebClientAuthenticator> basicAuthenticator(const std::string& userName, const std::string& password);

/// Bytes of all values in which a shift or a repeat shows.
std::string patternBytes(std::size_t size);

} // namespace tervane::test
