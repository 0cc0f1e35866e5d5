#include "tvcore/web/websocket/web_socket_connector.h"

#include "tvcore/core/log.h"
#include "tvcore/core/sha1.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/message/web_text.h"
#include "tvcore/web/websocket/web_socket.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("websocketclient");

constexpr std::string_view kKeyGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kKeySize = 16;
constexpr std::uint32_t kProtocolVersion = 13;

bool isHandshakeField(StringSection name)
{
    constexpr const char* kNames[] = {HttpHeader::Host, HttpHeader::Connection, HttpHeader::Upgrade,
                                      HttpHeader::SecWebSocketKey, HttpHeader::SecWebSocketVersion};
    return std::ranges::any_of(kNames, [name](const char* own) { return equalsIgnoreCase(name, own); });
}

std::string acceptValue(const std::string& key)
{
    Sha1 hash;
    hash.update(key);
    hash.update(kKeyGuid);
    return base64Encode(hash.finalize());
}

} // namespace

WebSocketConnector::WebSocketConnector(std::shared_ptr<Reactor> reactor, std::shared_ptr<HttpClient> httpClient,
                                       std::shared_ptr<RandomSource> random, Uri url)
    : reactor_(std::move(reactor)), httpClient_(std::move(httpClient)), random_(std::move(random)),
      url_(std::move(url)),
      request_(httpClient_->createRequest("GET", url_.scheme(), url_.authority(), requestTarget(url_)))
{}

WebSocketConnector::~WebSocketConnector()
{
    if (request_)
        request_->cancel();
}

std::string WebSocketConnector::getDestination() const
{
    return url_.text();
}

StringSection WebSocketConnector::loggedUrl() const
{
    return withoutQuery(url_.text());
}

WebClientRequest& WebSocketConnector::unsentRequest() const
{
    if (!request_ || !key_.empty())
        throw std::logic_error("Unexpected call");
    return *request_;
}

void WebSocketConnector::setExtraHeaders(const MessageHeaders& fields)
{
    MessageHeaders& head = unsentRequest().headers();
    MessageHeaders rebuilt(head.method(), head.uri(), head.version());
    if (const auto host = head.findField(HttpHeader::Host))
        rebuilt.addField(host.name(), host.value());
    for (const auto& field : fields.fields()) {
        if (!isHandshakeField(field.name()))
            rebuilt.addField(field.name(), field.value());
    }
    head = std::move(rebuilt);
}

void WebSocketConnector::connect(Callback callback)
{
    WebClientRequest& request = unsentRequest();
    std::array<std::uint8_t, kKeySize> nonce;
    random_->fill(nonce);
    key_ = base64Encode(nonce);

    MessageHeaders& head = request.headers();
    head.addField(HttpHeader::Connection, "Upgrade");
    head.addField(HttpHeader::Upgrade, "websocket");
    head.addField(HttpHeader::SecWebSocketKey, key_);
    head.addField(HttpHeader::SecWebSocketVersion, kProtocolVersion);

    // The connection becomes the WebSocket. And a peer that has gone dark holds the answer back for the whole response
    // time-out, which many streams trying again and again would otherwise spend on connections that others wait for.
    request.setOwnConnection();
    callback_ = callback;
    request.setResponseHandler(makeDelegate<&WebSocketConnector::onHandshakeResponse>(this));
    request.setCompletionHandler(makeDelegate<&WebSocketConnector::onHandshakeFailed>(this));
    request.send(nullptr, 0);
}

void WebSocketConnector::onHandshakeResponse(std::shared_ptr<WebClientResponse> response)
{
    finish(checkHandshake(response->headers()) ? takeWebSocket(*response) : nullptr);
}

void WebSocketConnector::onHandshakeFailed(WebClientError error)
{
    CORVA_LOG(logger, Notice, "Websocket connection to %s failed with error %s", loggedUrl(), error);
    finish(nullptr);
}

bool WebSocketConnector::checkHandshake(const MessageHeaders& response) const
{
    if (response.status() != HttpStatus::SwitchingProtocols) {
        CORVA_LOG(logger, Notice, "Websocket connection to %s failed with status %u %s", loggedUrl(), response.status(),
                  response.reason());
        return false;
    }
    if (!response.fieldEquals(HttpHeader::Upgrade, "websocket") || !response.hasConnectionUpgrade()) {
        CORVA_LOG(logger, Notice, "Websocket connection to %s failed; upgrade header not found", loggedUrl());
        return false;
    }
    const auto accept = response.findField(HttpHeader::SecWebSocketAccept);
    if (!accept) {
        CORVA_LOG(logger, Notice, "Websocket connection to %s failed; Web-Socket-Accept field not present",
                  loggedUrl());
        return false;
    }
    const std::string expected = acceptValue(key_);
    if (accept.value() != expected) {
        CORVA_LOG(logger, Notice, "Websocket connection to %s failed; Web-Socket-Accept wrong. Expected %s, got %s.",
                  loggedUrl(), expected, accept.value());
        return false;
    }
    return true;
}

std::shared_ptr<AsyncSocket> WebSocketConnector::takeWebSocket(WebClientResponse& response) const
{
    TakenSocket taken = response.takeSocket();
    if (!taken.socket) {
        CORVA_LOG(logger, Notice, "Websocket connection to %s failed; failed to obtain base socket", loggedUrl());
        return nullptr;
    }
    return std::make_shared<WebSocket>(reactor_, std::move(taken.socket), random_, WebSocket::Role::Client,
                                       taken.receivedBytes);
}

void WebSocketConnector::finish(std::shared_ptr<AsyncSocket> socket)
{
    // The body of a refusal is of no interest, and neither is a failure to read it.
    request_->cancel();
    reactor_->post(token_, [this] { reset(); });
    if (const Callback callback = std::exchange(callback_, {}))
        callback(std::move(socket));
}

void WebSocketConnector::reset()
{
    request_.reset();
    key_.clear();
}

} // namespace tervane
