#include "tvcore/web/auth/scheme_client_authenticator.h"

#include "tvcore/core/log.h"
#include "tvcore/core/uri.h"
#include "tvcore/web/message/web_text.h"

namespace tervane {

namespace {

const Logger logger = getLogger("schemeauthenticator");

std::string authorityOf(const std::string& url)
{
    return Uri(url).authority().toString();
}

} // namespace

void SchemeClientAuthenticator::addScheme(std::shared_ptr<WebClientAuthScheme> scheme)
{
    schemes_.push_back(std::move(scheme));
}

bool SchemeClientAuthenticator::challenge(const std::string& url, StringSection challenge)
{
    for (const auto& scheme : schemes_) {
        CORVA_LOG(logger, Debug, "Challenging %s - %s", withoutQuery(url), challenge);
        if (const auto session = scheme->createSession(url, challenge)) {
            std::vector<std::string> prefixes;
            session->getProtectionSpaces(prefixes);
            for (const std::string& prefix : prefixes)
                addSession(prefix, session);
            return true;
        }
    }
    CORVA_LOG(logger, Debug, "No session found");
    return false;
}

void SchemeClientAuthenticator::addSession(const std::string& prefix,
                                           const std::shared_ptr<WebClientAuthScheme::AuthSession>& session)
{
    CORVA_LOG(logger, Debug, "Adding session %s", prefix);
    const std::string authority = authorityOf(prefix);
    for (auto [entry, end] = statesByAuthority_.equal_range(authority); entry != end; ++entry) {
        if (entry->second.prefix == prefix) {
            CORVA_LOG(logger, Debug, "Updating existing entry");
            entry->second.session = session;
            return;
        }
    }
    CORVA_LOG(logger, Debug, "No auth state found");
    statesByAuthority_.emplace(authority, AuthState{prefix, session});
}

bool SchemeClientAuthenticator::getAuthorization(const std::string& method, const std::string& url,
                                                 std::string& authorization)
{
    CORVA_LOG(logger, Debug, "Finding session");
    for (auto [entry, end] = statesByAuthority_.equal_range(authorityOf(url)); entry != end; ++entry) {
        if (url.starts_with(entry->second.prefix))
            return entry->second.session->getAuthorization(method, url, authorization);
    }
    CORVA_LOG(logger, Debug, "No session found");
    return false;
}

} // namespace tervane
