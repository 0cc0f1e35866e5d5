#include "tvcore/web/connection/http_client_connection.h"

#include "tvcore/core/enum_names.h"
#include "tvcore/core/log.h"
#include "tvcore/net/socket_options.h"
#include "tvcore/web/message/web_text.h"

#include <sstream>

namespace tervane {

namespace {

const Logger logger = getLogger("httpclient");

constexpr int kReceiveBufferSize = 768 * 1024;

constexpr EnumName<HttpClientConnection::State> kStateNames[] = {
    {HttpClientConnection::State::NotConnected, "NotConnected"},
    {HttpClientConnection::State::Connecting, "Connecting"},
    {HttpClientConnection::State::Connected, "Connected"},
    {HttpClientConnection::State::Failed, "Failed"}};

std::string makeLogName(const void* connection, AsyncSocket* socket)
{
    std::ostringstream name;
    name << '[' << connection;
    if (socket)
        name << ": " << socket->localAddress() << "->" << socket->peerAddress();
    name << ']';
    return name.str();
}

} // namespace

HttpClientConnection::HttpClientConnection(std::shared_ptr<Reactor> reactor,
                                           std::shared_ptr<BufferChainAllocator> bufferPool,
                                           std::shared_ptr<HttpConnector> connector, std::string scheme,
                                           std::string destination)
    : reactor_(std::move(reactor)), bufferPool_(std::move(bufferPool)), scheme_(std::move(scheme)),
      destination_(std::move(destination)), logName_(makeLogName(this, nullptr)), connector_(std::move(connector)),
      requestTimer_(reactor_, makeDelegate<&HttpClientConnection::onRequestTimeout>(this)),
      idleTimer_(reactor_, makeDelegate<&HttpClientConnection::onIdleTimeout>(this))
{
    resetExchange();
}

HttpClientConnection::~HttpClientConnection()
{
    abandonSocket();
    detachExchange();
}

bool HttpClientConnection::isUsingProxy() const
{
    return connector_ && connector_->isUsingProxy();
}

std::shared_ptr<WebClientAuthenticator> HttpClientConnection::getProxyAuthenticator() const
{
    return connector_ ? connector_->getProxyAuthenticator() : nullptr;
}

std::string HttpClientConnection::getProxyUrl() const
{
    return connector_ ? connector_->getProxyUrl() : std::string();
}

void HttpClientConnection::connect(ConnectHandler handler, Duration timeout)
{
    CORVA_LOG(logger, Debug, "%s Connecting to %s://%s...", logName_, scheme_, destination_);
    state_ = State::Connecting;
    exchange_.connectHandler = handler;
    requestTimer_.start(timeout);
    try {
        connector_->connect(token_, scheme_, destination_, makeDelegate<&HttpClientConnection::onConnected>(this));
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "%s Cannot connect to %s://%s: %s", logName_, scheme_, destination_, error.what());
        reactor_->post(token_, [this] { failConnect(WebClientError::ConnectFailed); });
    }
}

void HttpClientConnection::onConnected(WebClientError result, std::shared_ptr<AsyncSocket> socket)
{
    if (result != WebClientError::NoError)
        return failConnect(result);

    requestTimer_.stop();
    socket_ = std::move(socket);
    state_ = State::Connected;
    logName_ = makeLogName(this, socket_.get());
    CORVA_LOG(logger, Debug, "%s Connection to %s://%s succeeded", logName_, scheme_, destination_);
    try {
        setReceiveBufferSize(*socket_, kReceiveBufferSize);
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Debug, "%s Keeping the default receive buffer: %s", logName_, error.what());
    }

    runStep([this] {
        if (const ConnectHandler handler = std::exchange(exchange_.connectHandler, {}))
            handler(WebClientError::NoError);
        if (socket_)
            startReceive();
    });
}

void HttpClientConnection::failConnect(WebClientError error)
{
    const ConnectHandler handler = exchange_.connectHandler;
    state_ = State::Failed;
    abort();
    if (handler)
        handler(error);
}

void HttpClientConnection::onRequestTimeout()
{
    if (state_ == State::Connecting) {
        CORVA_LOG(logger, Notice, "%s Connecting to %s://%s timed out", logName_, scheme_, destination_);
        return failConnect(WebClientError::ConnectFailed);
    }
    const auto request = exchange_.request.lock();
    CORVA_LOG(logger, Notice, "Request timed out: %s", request ? request->requestHead().uriPath() : "(unknown)");
    failRequest(WebClientError::ResponseTimeout);
}

void HttpClientConnection::onIdleTimeout()
{
    CORVA_LOG(logger, Debug, "%s Connection idle timeout, releasing", logName_);
    abort();
}

void HttpClientConnection::finishExchange()
{
    const auto response = exchange_.response.lock();
    const auto source = bodySource_;

    // Whatever is left of either message would be taken for a part of the next exchange.
    const bool surplus = !exchange_.bytesAfterHead.empty() || (buffers_->parser && buffers_->parser->hasSurplus());
    if (exchange_.closeConnection || surplus || !exchange_.requestSent)
        abort();
    else
        keepAlive();

    if (response)
        response->complete(WebClientError::NoError);
    source->close();
}

void HttpClientConnection::failRequest(WebClientError error)
{
    const auto request = exchange_.request.lock();
    abort();
    if (request)
        request->onRequestError(error);
}

void HttpClientConnection::failResponse(WebClientError error)
{
    const auto response = exchange_.response.lock();
    abort();
    if (response)
        response->complete(error);
}

// For failures found inside a call from the request's owner, who does not expect its handlers to run there.
void HttpClientConnection::failRequestLater(WebClientError error)
{
    setCloseConnection();
    reactor_->post(token_, [this, error] { failRequest(error); });
}

void HttpClientConnection::keepAlive()
{
    // The read notices a close by the server, or else receives the next response.
    resetExchange();
    notifyRelease(false);
    startReceive();
    idleTimer_.start(kIdleTimeout);
}

void HttpClientConnection::abort()
{
    if (std::exchange(givenUp_, true))
        return;
    connector_.reset();
    abandonSocket();
    idleTimer_.stop();
    resetExchange();
    notifyRelease(true);
}

void HttpClientConnection::resetExchange()
{
    detachExchange();
    ++exchangeId_;
    token_.renew();
    requestTimer_.stop();
    exchange_ = {};
    buffers_->requestHead.reset();
    buffers_->requestBody.reset();
    buffers_->sendChain.reset();
    buffers_->parser.reset();
    bodySource_ =
        std::make_shared<DataSourceImpl<BufferChainPtr>>(makeDelegate<&HttpClientConnection::onBodySourceReady>(this));
    bodySink_ = std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&HttpClientConnection::sendContent>(this));
}

// Others may keep the response and the pipes of an exchange for as long as they like.
void HttpClientConnection::detachExchange()
{
    if (const auto response = exchange_.response.lock())
        response->detach();
    if (bodySource_)
        bodySource_->setReadyCallback({});
    if (bodySink_)
        bodySink_->setDataCallback({});
}

void HttpClientConnection::notifyRelease(bool close)
{
    if (releaseHandler_)
        releaseHandler_(*this, close);
}

// The system may go on using the buffers of a cancelled operation for a while.
std::shared_ptr<AsyncSocket> HttpClientConnection::abandonSocket()
{
    if (!socket_)
        return nullptr;
    if (writing_ || receiving_)
        socket_->holdReference(std::exchange(buffers_, std::make_shared<Buffers>()));
    writing_ = receiving_ = false;
    socket_->cancel();
    return std::move(socket_);
}

void HttpClientConnection::getDiagnostics(JsonBuilder json) const
{
    json.addMember("protocol", scheme_);
    json.addMember("destination", destination_);
    writeEnum(state_, json.addMember("state"), kStateNames);
    json.addMember("closeConnection", exchange_.closeConnection);
    TimeText timeout;
    json.addMember("responseTimeout", exchange_.responseTimeout.toString(timeout));
    if (socket_) {
        json.addMember("socketAddr", socket_->localAddress().toString());
        json.addMember("socketPeer", socket_->peerAddress().toString());
    }
    if (const auto request = exchange_.request.lock())
        json.addMember("requestHeaders", withoutSecrets(request->requestHead().text()));
    if (const auto response = exchange_.response.lock())
        json.addMember("responseHeaders", withoutSecrets(response->headers().text()));

    JsonBuilder send = json.addMember("sendState");
    send.addMember("chunkedSend", exchange_.chunkedSend);
    send.addMember("expectMoreData", expectsMoreData());
    send.addMember("sendingHeaders", exchange_.sendingHeaders);
    send.addMember("sendBufferChainSize", buffers_->sendChain ? buffers_->sendChain->size() : 0);
    send.addMember("sentEndMarker", exchange_.sentEndMarker);

    JsonBuilder receive = json.addMember("receiveState");
    receive.addMember("headerBuf", withoutSecrets({buffers_->headerBuf.data(), exchange_.headerBytes}));
    receive.addMember("receivedHeaders", exchange_.receivedHeaders);
    receive.addMember("expectResponseBody", exchange_.expectResponseBody);
    receive.addMember("chunkedResponse", exchange_.chunkedResponse);
    receive.addMember("rspContentLength", exchange_.rspContentLength);
    receive.addMember("haveRspContentLength", exchange_.haveRspContentLength);
    receive.addMember("totalReceived", exchange_.totalReceived);
    receive.addMember("receiving", receiving_);
}

} // namespace tervane
