#pragma once

#include "tvcore/net/name_resolver.h"
#include "tvcore/net/secure_socket.h"
#include "tvcore/web/connection/http_connector.h"
#include "tvcore/web/message/message_headers.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// Resolves, connects to one address (IPv4 if there is one) and, for "https", tunnels through the proxy if one is set
/// and negotiates TLS. It has no timeout of its own.
class NetHttpConnector final : public HttpConnector {
public:
    NetHttpConnector(std::shared_ptr<AsyncSocketFactory> socketFactory, std::shared_ptr<SecureSocketWrapper> tlsWrapper,
                     std::shared_ptr<NameResolver> nameResolver);
    ~NetHttpConnector() override;

    /// An empty host means no proxy.
    void setProxy(const std::string& host, int port);
    void setProxyAuthenticator(std::shared_ptr<WebClientAuthenticator> authenticator);

    void connect(LivenessGuard owner, const std::string& scheme, const std::string& destination,
                 Completion completion) override;
    bool isUsingProxy() const override { return usingProxy_; }
    std::shared_ptr<WebClientAuthenticator> getProxyAuthenticator() const override { return proxyAuthenticator_; }
    std::string getProxyUrl() const override;

private:
    struct Tunnel;

    void onResolved(const std::vector<SocketAddress>& addresses);
    void openSocket();
    void onConnected(bool ok);

    void sendTunnelRequest();
    void onTunnelRequestSent(std::size_t bytes, int error);
    void receiveTunnelReply();
    void onTunnelReplyBytes(std::size_t bytes, int error, bool endOfStream);
    void onTunnelReply(const MessageHeaders& reply);
    void answerProxyChallenge(const MessageHeaders& reply);
    void enterTunnelWhenReady();

    void startTls();
    void onHandshake(bool ok);

    void finish(WebClientError result);
    void releaseSocket();

    std::shared_ptr<AsyncSocketFactory> socketFactory_;
    std::shared_ptr<SecureSocketWrapper> tlsWrapper_;
    std::shared_ptr<NameResolver> nameResolver_;
    std::string proxyAuthority_;
    std::shared_ptr<WebClientAuthenticator> proxyAuthenticator_;

    bool secure_ = false;
    std::string destination_;
    /// Where the TCP connection goes: the proxy or the destination.
    std::string connectTarget_;
    SocketAddress address_;
    bool usingProxy_ = false;
    bool proxyAuthTried_ = false;
    std::shared_ptr<AsyncSocket> socket_;
    std::shared_ptr<Tunnel> tunnel_;
    Completion completion_;
    LivenessGuard owner_;
    LivenessToken token_;
};

} // namespace tervane
