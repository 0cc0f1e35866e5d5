#include "tvcore/web/client/net_http_client_request.h"

#include "tvcore/core/log.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/message/web_text.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("netclientrequest");

bool isIdempotentMethod(StringSection method)
{
    return method == "GET" || method == "PUT" || method == "HEAD" || method == "DELETE";
}

bool isSecureScheme(StringSection scheme)
{
    return scheme == "https" || scheme == "wss";
}

std::string connectionScheme(StringSection scheme)
{
    return scheme == "ws" ? "http" : scheme == "wss" ? "https" : scheme.toString();
}

bool isRedirect(std::uint32_t status)
{
    return status == HttpStatus::MovedPermanently || status == HttpStatus::Found || status == kTemporaryRedirect;
}

MessageHeaders makeHead(StringSection method, StringSection target, StringSection authority)
{
    MessageHeaders head(method, target, HttpHeader::Http11);
    head.addField(HttpHeader::Host, authority);
    return head;
}

} // namespace

NetHttpClientRequest::NetHttpClientRequest(Services services, StringSection method, StringSection scheme,
                                           StringSection authority, StringSection destination, StringSection path)
    : services_(std::move(services)), url_(Uri::build(scheme, authority, path)), destination_(destination),
      headers_(makeHead(method, path, authority)),
      bodySink_(std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&NetHttpClientRequest::onBodyData>(this))),
      waitTimer_(services_.reactor, makeDelegate<&NetHttpClientRequest::onWaitExpired>(this))
{}

NetHttpClientRequest::~NetHttpClientRequest()
{
    cancel();
    bodySink_->setDataCallback({});
}

void NetHttpClientRequest::setCloseConnection()
{
    if (std::exchange(closeConnection_, true))
        return;
    headers_.addField(HttpHeader::Connection, "close");
    if (HttpClientConnection* connection = activeConnection())
        connection->setCloseConnection();
}

void NetHttpClientRequest::send(const void* body, std::size_t length)
{
    requireNew();
    if (length != 0) {
        body_ = std::make_shared<const std::string>(static_cast<const char*>(body), length);
        headers_.addField(HttpHeader::ContentLength, std::to_string(length));
    }
    start(BodyKind::InMemory);
}

void NetHttpClientRequest::startStreaming()
{
    requireNew();
    if (headers_.findField(HttpHeader::ContentLength))
        return start(BodyKind::StreamedWithLength);
    headers_.addField(HttpHeader::TransferEncoding, "chunked");
    start(BodyKind::Chunked);
}

void NetHttpClientRequest::cancel()
{
    if (HttpClientConnection* connection = activeConnection())
        connection->abort();
    leaveConnection();
    waitTimer_.stop();
    token_.renew();
}

void NetHttpClientRequest::requireNew() const
{
    if (state_ != State::New)
        throw std::logic_error("Unexpected call");
}

void NetHttpClientRequest::start(BodyKind bodyKind)
{
    authorizationAtStart_ = static_cast<bool>(headers_.findField(HttpHeader::Authorization));
    std::string authorization;
    if (!authorizationAtStart_ && services_.authenticator &&
        services_.authenticator->getAuthorization(method(), url_.text(), authorization)) {
        CORVA_LOG(logger, Debug, "Adding auth header");
        headers_.addField(HttpHeader::Authorization, authorization);
    }
    if (services_.cookieStore) {
        CORVA_LOG(logger, Debug, "Adding cookies");
        services_.cookieStore->addRequestCookies(url_, headers_, isSecureScheme(url_.scheme()));
    }
    bodyKind_ = bodyKind;
    requestConnection();
}

void NetHttpClientRequest::requestConnection()
{
    leaveConnection();
    state_ = State::WaitingForConnection;
    CORVA_LOG(logger, Debug, "Requesting a connection to %s", destination_);
    waitTimer_.start(responseTimeout_);
    services_.pool->requestConnection(token_, connectionScheme(url_.scheme()), destination_, ownConnection_,
                                      makeDelegate<&NetHttpClientRequest::onConnection>(this));
}

void NetHttpClientRequest::onWaitExpired()
{
    if (connection_ || state_ == State::Failed)
        return;
    CORVA_LOG(logger, Notice, "No connection to %s came within the response timeout, for %s", destination_,
              headers_.uriPath());
    // Takes the request out of the pool's queue.
    token_.renew();
    onRequestError(WebClientError::ResponseTimeout);
}

void NetHttpClientRequest::onConnection(std::shared_ptr<HttpClientConnection> connection)
{
    waitTimer_.stop();
    if (!connection->isUsable()) {
        CORVA_LOG(logger, Notice, "Got connection in unexpected state %u for %s, %s", connection->getState(),
                  destination_, headers_.uriPath());
        connection->abort();
        return onRequestError(WebClientError::ConnectFailed);
    }

    connection_ = std::move(connection);
    exchangeId_ = connection_->exchangeId();
    if (closeConnection_ || endlessResponse_)
        connection_->setCloseConnection();

    if (connection_->getState() == HttpClientConnection::State::Connected) {
        CORVA_LOG(logger, Debug, "Got an already connected connection for %s, %s", destination_, headers_.uriPath());
        onConnectResult(WebClientError::NoError);
    } else {
        CORVA_LOG(logger, Debug, "Got a not yet connected connection for %s, %s", destination_, headers_.uriPath());
        connection_->connect(makeDelegate<&NetHttpClientRequest::onConnectResult>(this), responseTimeout_);
    }
}

void NetHttpClientRequest::onConnectResult(WebClientError result)
{
    const bool connected = result == WebClientError::NoError;
    CORVA_LOG(logger, Debug, "Connection to %s %s", destination_, connected ? "succeeded" : "failed");
    if (!connected)
        return onRequestError(result == WebClientError::BadHostName ? result : WebClientError::ConnectFailed);

    addProxyAuthorization();
    if (bodyKind_ == BodyKind::InMemory) {
        state_ = State::Sent;
    } else {
        state_ = State::Sending;
        bodySource_ =
            std::make_shared<DataSourceImpl<BufferChainPtr>>(makeDelegate<&NetHttpClientRequest::onBodyData>(this));
        connectSourceToSink(bodySource_, connection_->getBodySink(), services_.reactor);
    }
    connection_->startRequest(shared_from_this(), body_, bodyKind_ == BodyKind::Chunked, responseTimeout_,
                              bodyTimeout_);
}

void NetHttpClientRequest::addProxyAuthorization()
{
    const auto authenticator = connection_->getProxyAuthenticator();
    std::string authorization;
    if (connection_->isUsingProxy() && authenticator &&
        authenticator->getAuthorization(method(), connection_->getProxyUrl(), authorization)) {
        CORVA_LOG(logger, Debug, "Adding proxy auth header");
        setAuthorizationHeader(true, authorization);
    }
}

// Runs when the caller has put something into the body sink, and when the connection has room again.
void NetHttpClientRequest::onBodyData()
{
    if (bodySink_->hasElement() && bodySource_ && bodySource_->canOffer()) {
        bodyConsumed_ = true;
        bodySource_->offer(bodySink_->take());
    }
    if (bodySink_->hasElement() || !bodySink_->hasEnded())
        return;
    if (state_ == State::WaitingForConnection || state_ == State::Sending)
        state_ = State::Sent;
    if (bodySource_ && !bodySource_->isClosed())
        bodySource_->close();
}

bool NetHttpClientRequest::onResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    if (services_.cookieStore)
        services_.cookieStore->storeResponseCookies(url_, head);

    if (answerChallenge(head)) {
        CORVA_LOG(logger, Debug, "Authentication challenge answer sent");
        connection_->setCloseConnection();
        requestConnection();
        return false;
    }
    if (followRedirects_ && isRedirect(head.status()) && followRedirect(head))
        return false;

    responseHandedOver_ = true;
    if (responseHandler_)
        responseHandler_(std::move(response));
    return true;
}

bool NetHttpClientRequest::answerChallenge(const MessageHeaders& response)
{
    if (response.status() == kProxyAuthenticationRequired && !proxyChallengeAnswered_ && connection_->isUsingProxy()) {
        proxyChallengeAnswered_ = true;
        return challenge(response, connection_->getProxyAuthenticator().get(), connection_->getProxyUrl(), true);
    }
    if (response.status() == HttpStatus::Unauthorized && !serverChallengeAnswered_ && !authorizationAtStart_ &&
        !leftTls_) {
        serverChallengeAnswered_ = true;
        return challenge(response, services_.authenticator.get(), url_.text(), false);
    }
    return false;
}

bool NetHttpClientRequest::challenge(const MessageHeaders& response, WebClientAuthenticator* authenticator,
                                     const std::string& url, bool proxy)
{
    CORVA_LOG(logger, Debug, "Start authentication challenge");
    if (!authenticator) {
        CORVA_LOG(logger, Debug, "No authenticator, challenge failed");
        return false;
    }
    if (!authenticator->challengeFrom(response, proxy ? HttpHeader::ProxyAuthenticate : HttpHeader::WwwAuthenticate,
                                      url)) {
        CORVA_LOG(logger, Debug, "No authentication challenge succeeded");
        return false;
    }
    if (bodyConsumed_) {
        // The authenticator has learnt from the challenge, so the caller's next request will get through.
        CORVA_LOG(logger, Debug, "Streamed body cannot be sent again, challenge not answered");
        return false;
    }
    std::string authorization;
    if (!authenticator->getAuthorization(method(), url, authorization)) {
        CORVA_LOG(logger, Debug, "Could not get authorization string");
        return false;
    }
    setAuthorizationHeader(proxy, authorization);
    return true;
}

void NetHttpClientRequest::setAuthorizationHeader(bool proxy, const std::string& value)
{
    const char* const name = proxy ? HttpHeader::ProxyAuthorization : HttpHeader::Authorization;
    MessageHeaders rebuilt(headers_.method(), headers_.uri(), headers_.version());
    for (const auto& field : headers_.fields()) {
        if (field.name() != name)
            rebuilt.addField(field.name(), field.value());
    }
    rebuilt.addField(name, value);
    headers_ = std::move(rebuilt);
}

bool NetHttpClientRequest::followRedirect(const MessageHeaders& response)
{
    if (headers_.method() != "GET" || redirectsLeft_ == 0)
        return false;
    --redirectsLeft_;
    const auto location = response.findField(HttpHeader::Location);
    if (!location)
        return false;
    const Uri target = Uri::resolve(url_, location.value());
    if ((target.scheme() != "http" && target.scheme() != "https") || target.authority().empty())
        return false;

    if (isSecureScheme(url_.scheme()) && !isSecureScheme(target.scheme()))
        leftTls_ = true;
    url_ = Uri::build(target.scheme(), target.authority(), requestTarget(target));
    destination_ = url_.authority();
    headers_ = makeHead("GET", url_.pathAndQuery(), url_.authority());
    body_.reset();
    bodyConsumed_ = false;
    start(BodyKind::InMemory);
    return true;
}

void NetHttpClientRequest::onRequestError(WebClientError error)
{
    if (error == WebClientError::ConnectionLost && retriesDone_ < kMaxRetries &&
        isIdempotentMethod(headers_.method()) && !responseHandedOver_ && !bodyConsumed_) {
        CORVA_LOG(logger, Notice, "Connection to %s lost, retrying request", destination_);
        ++retriesDone_;
        return requestConnection();
    }

    const auto self = shared_from_this();
    leaveConnection();
    waitTimer_.stop();
    state_ = State::Failed;
    if (completionHandler_)
        completionHandler_(error);
    bodySink_->fail();
}

// A connection whose exchange has ended may be serving another request by now.
HttpClientConnection* NetHttpClientRequest::activeConnection() const
{
    return connection_ && connection_->exchangeId() == exchangeId_ ? connection_.get() : nullptr;
}

void NetHttpClientRequest::leaveConnection()
{
    connection_.reset();
    bodySource_.reset();
}

} // namespace tervane
