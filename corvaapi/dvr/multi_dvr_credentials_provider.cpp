#include "corvaapi/dvr/multi_dvr_credentials_provider.h"

#include "tvcore/core/uri.h"

namespace tervane::corvaapi {

namespace {

std::string withExplicitPort(std::string authority, bool secure)
{
    if (authority.find(':') == std::string::npos)
        authority += secure ? ":443" : ":80";
    return authority;
}

} // namespace

void MultiDvrCredentialsProvider::setCredentials(const DvrAddress& address, const Credentials& credentials)
{
    logins_[withExplicitPort(address.apiAuthority(), true)] = credentials;
    logins_[withExplicitPort(address.streamAuthority(), false)] = credentials;
    logins_[address.host] = credentials;
}

bool MultiDvrCredentialsProvider::getCredentials(const std::string& url, const std::string&, Credentials& credentials)
{
    const Uri uri(url);
    const bool secure = uri.scheme() == "https" || uri.scheme() == "wss";
    auto login = logins_.find(withExplicitPort(uri.authority().toString(), secure));
    if (login == logins_.end())
        login = logins_.find(uri.host().toString());
    if (login == logins_.end())
        return false;
    credentials = login->second;
    return true;
}

} // namespace tervane::corvaapi
