#include "tvcore/web/auth/basic_client_auth_scheme.h"

#include "tvcore/core/uri.h"

namespace tervane {

class BasicClientAuthScheme::BasicAuthSession final : public AuthSession {
public:
    BasicAuthSession(std::shared_ptr<CredentialsProvider> credentialsProvider, std::string prefix, std::string realm)
        : credentialsProvider_(std::move(credentialsProvider)), prefix_(std::move(prefix)), realm_(std::move(realm))
    {}

    bool getAuthorization(const std::string&, const std::string& url, std::string& authorization) override
    {
        Credentials credentials;
        if (!credentialsProvider_->getCredentials(url, realm_, credentials))
            return false;
        authorization = makeBasicAuthorization(credentials);
        return true;
    }

    void getProtectionSpaces(std::vector<std::string>& prefixes) const override { prefixes.assign(1, prefix_); }

private:
    std::shared_ptr<CredentialsProvider> credentialsProvider_;
    std::string prefix_;
    std::string realm_;
};

BasicClientAuthScheme::BasicClientAuthScheme(std::shared_ptr<CredentialsProvider> credentialsProvider)
    : credentialsProvider_(std::move(credentialsProvider))
{}

std::shared_ptr<WebClientAuthScheme::AuthSession> BasicClientAuthScheme::createSession(const std::string& url,
                                                                                       StringSection challenge)
{
    StringSection schemeName;
    challenge.splitOnce(schemeName, ' ', true);
    if (!equalsIgnoreCase(schemeName, "basic"))
        return nullptr;

    StringSection realm;
    for (StringSection name, value; challenge.nextParameter(name, value, ',', true);) {
        if (equalsIgnoreCase(name, "realm"))
            realm = value;
    }
    if (realm.empty())
        return nullptr;

    const Uri uri(url);
    const Uri origin = Uri::build(uri.scheme(), uri.authority(), "/");
    return std::make_shared<BasicAuthSession>(credentialsProvider_, origin.text(), realm.toString());
}

} // namespace tervane
