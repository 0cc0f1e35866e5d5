#pragma once

#include "tvcore/web/auth/credentials.h"
#include "tvcore/web/auth/web_client_authenticator.h"

#include <memory>

namespace tervane {

/// The Basic scheme. A challenge has to name a realm, and covers everything on its scheme, host and port.
class BasicClientAuthScheme final : public WebClientAuthScheme {
public:
    explicit BasicClientAuthScheme(std::shared_ptr<CredentialsProvider> credentialsProvider);

    std::shared_ptr<AuthSession> createSession(const std::string& url, StringSection challenge) override;

private:
    class BasicAuthSession;

    std::shared_ptr<CredentialsProvider> credentialsProvider_;
};

} // namespace tervane
