#include "tvcore/web/connection/net_http_connector.h"

#include "tvcore/core/log.h"
#include "tvcore/web/auth/web_client_authenticator.h"
#include "tvcore/web/message/http_status.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("httpconnector");

constexpr std::size_t kReplyBufferSize = 8192;

} // namespace

/// One CONNECT exchange. It is shared so that the socket can keep the buffers of operations that are abandoned.
struct NetHttpConnector::Tunnel {
    MessageHeaders request;
    std::array<char, kReplyBufferSize> reply;
    std::size_t replyBytes = 0;
    bool requestSent = false;
    bool accepted = false;
};

NetHttpConnector::NetHttpConnector(std::shared_ptr<AsyncSocketFactory> socketFactory,
                                   std::shared_ptr<SecureSocketWrapper> tlsWrapper,
                                   std::shared_ptr<NameResolver> nameResolver)
    : socketFactory_(std::move(socketFactory)), tlsWrapper_(std::move(tlsWrapper)),
      nameResolver_(std::move(nameResolver))
{}

NetHttpConnector::~NetHttpConnector()
{
    releaseSocket();
}

void NetHttpConnector::setProxy(const std::string& host, int port)
{
    proxyAuthority_ = host.empty() ? "" : host + ":" + std::to_string(port);
}

void NetHttpConnector::setProxyAuthenticator(std::shared_ptr<WebClientAuthenticator> authenticator)
{
    proxyAuthenticator_ = std::move(authenticator);
}

std::string NetHttpConnector::getProxyUrl() const
{
    return proxyAuthority_.empty() ? "" : "http://" + proxyAuthority_ + "/";
}

void NetHttpConnector::connect(LivenessGuard owner, const std::string& scheme, const std::string& destination,
                               Completion completion)
{
    secure_ = scheme == "https";
    if (secure_ && !tlsWrapper_)
        throw std::runtime_error("HTTPS not supported");

    destination_ = destination;
    usingProxy_ = !proxyAuthority_.empty() && destination != "localhost";
    connectTarget_ = usingProxy_ ? proxyAuthority_ : destination;
    completion_ = completion;
    owner_ = std::move(owner);
    nameResolver_->resolve(token_, connectTarget_, usingProxy_ ? "http" : scheme.c_str(),
                           makeDelegate<&NetHttpConnector::onResolved>(this));
}

void NetHttpConnector::onResolved(const std::vector<SocketAddress>& addresses)
{
    if (owner_.expired())
        return;
    if (addresses.empty()) {
        CORVA_LOG(logger, Notice, "Failed to resolve host %s", connectTarget_);
        return finish(WebClientError::BadHostName);
    }
    const auto preferred = std::ranges::find_if(addresses, &SocketAddress::isIpv4);
    address_ = preferred != addresses.end() ? *preferred : addresses.front();
    CORVA_LOG(logger, Debug, "Host %s resolved to %s, connecting", connectTarget_, address_);
    openSocket();
}

void NetHttpConnector::openSocket()
{
    releaseSocket();
    try {
        socket_ = socketFactory_->createSocket(address_.family(), kSocketTypeStream, kProtocolTcp);
        socket_->connect(address_, makeDelegate<&NetHttpConnector::onConnected>(this));
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "Could not open a socket for %s: %s", connectTarget_, error.what());
        onConnected(false);
    }
}

void NetHttpConnector::onConnected(bool ok)
{
    if (!ok) {
        CORVA_LOG(logger, Info, "Connection to %s failed", connectTarget_);
        return finish(WebClientError::ConnectFailed);
    }
    CORVA_LOG(logger, Debug, "Connected to %s", connectTarget_);
    if (!secure_)
        finish(WebClientError::NoError);
    else if (usingProxy_)
        sendTunnelRequest();
    else
        startTls();
}

void NetHttpConnector::sendTunnelRequest()
{
    const std::string target = destination_.find(':') == std::string::npos ? destination_ + ":443" : destination_;
    tunnel_ = std::make_shared<Tunnel>();
    MessageHeaders& request = tunnel_->request;
    request = MessageHeaders("CONNECT", target, HttpHeader::Http11);
    request.addField(HttpHeader::Host, target);
    request.addField(HttpHeader::ProxyConnection, "Keep-Alive");
    std::string authorization;
    if (proxyAuthenticator_ && proxyAuthenticator_->getAuthorization("CONNECT", getProxyUrl(), authorization))
        request.addField(HttpHeader::ProxyAuthorization, authorization);

    CORVA_LOG(logger, Debug, "Sending CONNECT message to %s", connectTarget_);
    socket_->send(ConstBuffer(request.text()), makeDelegate<&NetHttpConnector::onTunnelRequestSent>(this));
    receiveTunnelReply();
}

void NetHttpConnector::onTunnelRequestSent(std::size_t, int error)
{
    if (error != 0)
        return finish(WebClientError::ProxyConnectFailed);
    tunnel_->requestSent = true;
    enterTunnelWhenReady();
}

void NetHttpConnector::receiveTunnelReply()
{
    const MutableBuffer room(tunnel_->reply.data() + tunnel_->replyBytes, kReplyBufferSize - tunnel_->replyBytes);
    socket_->receive(room, false, makeDelegate<&NetHttpConnector::onTunnelReplyBytes>(this));
}

void NetHttpConnector::onTunnelReplyBytes(std::size_t bytes, int error, bool endOfStream)
{
    tunnel_->replyBytes += bytes;
    const StringSection received(tunnel_->reply.data(), tunnel_->replyBytes);
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd != StringSection::npos)
        onTunnelReply(MessageHeaders::parse(received.data(), headEnd + HttpHeader::CrlfLength, true));
    else if (error != 0 || endOfStream || received.size() == kReplyBufferSize)
        finish(WebClientError::ProxyConnectFailed);
    else
        receiveTunnelReply();
}

void NetHttpConnector::onTunnelReply(const MessageHeaders& reply)
{
    if (!reply.isValid()) {
        CORVA_LOG(logger, Notice, "Got invalid CONNECT reply from %s", connectTarget_);
        return finish(WebClientError::ProxyConnectFailed);
    }
    CORVA_LOG(logger, Debug, "Got reply from %s: %u %s", connectTarget_, reply.status(), reply.reason());
    if (reply.status() == kProxyAuthenticationRequired)
        return answerProxyChallenge(reply);
    if (reply.status() != HttpStatus::Ok)
        return finish(WebClientError::ProxyConnectFailed);
    tunnel_->accepted = true;
    enterTunnelWhenReady();
}

void NetHttpConnector::answerProxyChallenge(const MessageHeaders& reply)
{
    if (proxyAuthTried_ || !proxyAuthenticator_ ||
        !proxyAuthenticator_->challengeFrom(reply, HttpHeader::ProxyAuthenticate, getProxyUrl()))
        return finish(WebClientError::ProxyAuthFailed);
    proxyAuthTried_ = true;
    openSocket();
}

// The reply can be reported before the request's send is, and TLS must not start a send beside that one.
void NetHttpConnector::enterTunnelWhenReady()
{
    if (!tunnel_->requestSent || !tunnel_->accepted)
        return;
    tunnel_.reset();
    usingProxy_ = false;
    proxyAuthenticator_.reset();
    startTls();
}

void NetHttpConnector::startTls()
{
    try {
        const std::shared_ptr<SecureSocket> secureSocket = tlsWrapper_->wrapSocket(socket_);
        socket_ = secureSocket;
        secureSocket->setPeerHostName(destination_.substr(0, destination_.find(':')));
        CORVA_LOG(logger, Debug, "Starting TLS negotiation with %s", connectTarget_);
        secureSocket->startHandshake(makeDelegate<&NetHttpConnector::onHandshake>(this));
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "Could not start TLS with %s: %s", connectTarget_, error.what());
        onHandshake(false);
    }
}

void NetHttpConnector::onHandshake(bool ok)
{
    if (!ok) {
        CORVA_LOG(logger, Info, "TLS negotiation with %s failed", connectTarget_);
        return finish(WebClientError::NegotiationFailed);
    }
    CORVA_LOG(logger, Debug, "TLS negotiation with %s succeeded", connectTarget_);
    finish(WebClientError::NoError);
}

void NetHttpConnector::finish(WebClientError result)
{
    if (result != WebClientError::NoError)
        releaseSocket();
    const Completion completion = std::exchange(completion_, {});
    if (completion && !owner_.expired())
        completion(result, std::move(socket_));
}

void NetHttpConnector::releaseSocket()
{
    if (const auto tunnel = std::exchange(tunnel_, nullptr))
        socket_->holdReference(tunnel);
    cancelAndRelease(socket_);
}

} // namespace tervane
