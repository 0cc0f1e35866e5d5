#pragma once

#include "tvcore/web/auth/web_client_authenticator.h"
#include "tvcore/web/connection/deadline_timer.h"
#include "tvcore/web/connection/http_connection_pool.h"
#include "tvcore/web/cookies/cookie_store.h"
#include "tvcore/web/web_client_request.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

/// A request of NetHttpClient. It makes as many attempts, each on a connection from the pool, as it takes to answer
/// one challenge of each kind, to follow redirects and to get over lost connections. Held by shared pointer.
class NetHttpClientRequest final : public WebClientRequest,
                                   public HttpConnectionUser,
                                   public std::enable_shared_from_this<NetHttpClientRequest> {
public:
    struct Services {
        std::shared_ptr<Reactor> reactor;
        std::shared_ptr<HttpConnectionPool> pool;
        /// These two may be empty.
        std::shared_ptr<WebClientAuthenticator> authenticator;
        std::shared_ptr<CookieStore> cookieStore;
    };

    static constexpr int kMaxRedirects = 10;
    static constexpr int kMaxRetries = 4;

    NetHttpClientRequest(Services services, StringSection method, StringSection scheme, StringSection authority,
                         StringSection destination, StringSection path);
    ~NetHttpClientRequest() override;

    void setResponseHandler(ResponseHandler handler) override { responseHandler_ = handler; }
    void setCompletionHandler(CompletionHandler handler) override { completionHandler_ = handler; }
    void setResponseTimeout(Duration timeout) override { responseTimeout_ = timeout; }
    void setBodyTimeout(Duration timeout) override { bodyTimeout_ = timeout; }
    MessageHeaders& headers() override { return headers_; }
    void setCloseConnection() override;
    void setOwnConnection() override { ownConnection_ = true; }
    void setEndlessResponse() override { ownConnection_ = endlessResponse_ = true; }
    void setFollowRedirects(bool follow) override { followRedirects_ = follow; }
    void send(const void* body, std::size_t length) override;
    void startStreaming() override;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> getBodySink() override { return bodySink_; }
    State getState() const override { return state_; }
    void cancel() override;

private:
    enum class BodyKind { InMemory, StreamedWithLength, Chunked };

    const MessageHeaders& requestHead() const override { return headers_; }
    const Uri& url() const override { return url_; }
    bool onResponse(std::shared_ptr<WebClientResponse> response) override;
    void onRequestError(WebClientError error) override;

    void requireNew() const;
    void start(BodyKind bodyKind);
    void requestConnection();
    void onWaitExpired();
    void onConnection(std::shared_ptr<HttpClientConnection> connection);
    void onConnectResult(WebClientError result);
    void addProxyAuthorization();
    void onBodyData();

    bool answerChallenge(const MessageHeaders& response);
    bool challenge(const MessageHeaders& response, WebClientAuthenticator* authenticator, const std::string& url,
                   bool proxy);
    void setAuthorizationHeader(bool proxy, const std::string& value);
    bool followRedirect(const MessageHeaders& response);

    HttpClientConnection* activeConnection() const;
    void leaveConnection();
    std::string method() const { return headers_.method().toString(); }

    const Services services_;
    Uri url_;
    std::string destination_;
    MessageHeaders headers_;
    ResponseHandler responseHandler_;
    CompletionHandler completionHandler_;
    Duration responseTimeout_ = kDefaultResponseTimeout;
    Duration bodyTimeout_ = kDefaultBodyTimeout;
    bool closeConnection_ = false;
    bool ownConnection_ = false;
    bool endlessResponse_ = false;
    bool followRedirects_ = false;

    BodyKind bodyKind_ = BodyKind::InMemory;
    std::shared_ptr<const std::string> body_;
    /// A streamed body passes from this sink through the source of the present attempt to its connection.
    const std::shared_ptr<DataSinkImpl<BufferChainPtr>> bodySink_;
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource_;
    /// A part of a streamed body has gone to a connection, and another attempt would send the body without it.
    bool bodyConsumed_ = false;

    State state_ = State::New;
    std::shared_ptr<HttpClientConnection> connection_;
    std::uint64_t exchangeId_ = 0;
    bool authorizationAtStart_ = false;
    bool serverChallengeAnswered_ = false;
    bool proxyChallengeAnswered_ = false;
    /// A redirect has led from TLS to plain HTTP, where a challenge would get the password in the clear.
    bool leftTls_ = false;
    bool responseHandedOver_ = false;
    int redirectsLeft_ = kMaxRedirects;
    int retriesDone_ = 0;
    /// Bounds the wait for a connection by the response time-out, since one that the limits hold back comes only
    /// when a request ahead of it is over, and that may be when the peer it waits for answers again.
    DeadlineTimer waitTimer_;
    LivenessToken token_;
};

} // namespace tervane
