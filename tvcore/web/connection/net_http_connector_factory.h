#pragma once

#include "tvcore/web/connection/http_connector.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocketFactory;
class NameResolver;
class SecureSocketWrapper;

/// Makes connectors that go over the network, directly unless a proxy is set.
class NetHttpConnectorFactory final : public HttpConnectorFactory {
public:
    /// Without a TLS wrapper there is no "https".
    NetHttpConnectorFactory(std::shared_ptr<AsyncSocketFactory> socketFactory,
                            std::shared_ptr<SecureSocketWrapper> tlsWrapper,
                            std::shared_ptr<NameResolver> nameResolver);

    /// Applies to connectors made later. An empty host means no proxy.
    void setProxy(std::string host, int port, std::shared_ptr<WebClientAuthenticator> authenticator = nullptr);

    std::shared_ptr<HttpConnector> createConnector() override;

private:
    std::shared_ptr<AsyncSocketFactory> socketFactory_;
    std::shared_ptr<SecureSocketWrapper> tlsWrapper_;
    std::shared_ptr<NameResolver> nameResolver_;
    std::string proxyHost_;
    int proxyPort_ = 0;
    std::shared_ptr<WebClientAuthenticator> proxyAuthenticator_;
};

} // namespace tervane
