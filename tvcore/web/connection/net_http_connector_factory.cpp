#include "tvcore/web/connection/net_http_connector_factory.h"

#include "tvcore/web/connection/net_http_connector.h"

namespace tervane {

NetHttpConnectorFactory::NetHttpConnectorFactory(std::shared_ptr<AsyncSocketFactory> socketFactory,
                                                 std::shared_ptr<SecureSocketWrapper> tlsWrapper,
                                                 std::shared_ptr<NameResolver> nameResolver)
    : socketFactory_(std::move(socketFactory)), tlsWrapper_(std::move(tlsWrapper)),
      nameResolver_(std::move(nameResolver))
{}

void NetHttpConnectorFactory::setProxy(std::string host, int port,
                                       std::shared_ptr<WebClientAuthenticator> authenticator)
{
    proxyHost_ = std::move(host);
    proxyPort_ = port;
    proxyAuthenticator_ = std::move(authenticator);
}

std::shared_ptr<HttpConnector> NetHttpConnectorFactory::createConnector()
{
    auto connector = std::make_shared<NetHttpConnector>(socketFactory_, tlsWrapper_, nameResolver_);
    if (!proxyHost_.empty()) {
        connector->setProxy(proxyHost_, proxyPort_);
        connector->setProxyAuthenticator(proxyAuthenticator_);
    }
    return connector;
}

} // namespace tervane
