#pragma once

#include "corvaapi/dvr/dvr_address.h"
#include "tvcore/web/auth/credentials.h"

#include <map>
#include <string>

namespace tervane::corvaapi {

/// The logins of a context's direct recorders. Several recorders may stand behind one address, so they are told apart
/// by port; a port that nobody has named gets the host's latest login. Used under the loop's lock.
class MultiDvrCredentialsProvider final : public CredentialsProvider {
public:
    /// Replaces the login of both ports, also for connections that exist already.
    void setCredentials(const DvrAddress& address, const Credentials& credentials);

    bool getCredentials(const std::string& url, const std::string& realm, Credentials& credentials) override;

private:
    /// By "host:port" and by "host", compared byte by byte.
    std::map<std::string, Credentials> logins_;
};

} // namespace tervane::corvaapi
