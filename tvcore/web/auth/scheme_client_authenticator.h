#pragma once

#include "tvcore/web/auth/web_client_authenticator.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// Offers each challenge to its schemes, in the order added, and remembers the sessions that they start.
class SchemeClientAuthenticator final : public WebClientAuthenticator {
public:
    void addScheme(std::shared_ptr<WebClientAuthScheme> scheme);

    bool challenge(const std::string& url, StringSection challenge) override;
    bool getAuthorization(const std::string& method, const std::string& url, std::string& authorization) override;

private:
    struct AuthState {
        std::string prefix;
        std::shared_ptr<WebClientAuthScheme::AuthSession> session;
    };

    void addSession(const std::string& prefix, const std::shared_ptr<WebClientAuthScheme::AuthSession>& session);

    std::vector<std::shared_ptr<WebClientAuthScheme>> schemes_;
    std::multimap<std::string, AuthState> statesByAuthority_;
};

} // namespace tervane
