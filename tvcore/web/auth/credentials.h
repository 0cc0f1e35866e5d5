#pragma once

#include <string>

namespace tervane {

struct Credentials {
    std::string userName;
    std::string password;

    bool operator==(const Credentials&) const = default;
};

/// The value of an Authorization field in the Basic scheme (RFC 7617).
std::string makeBasicAuthorization(const Credentials& credentials);

/// Knows user names and passwords. Called on the event-loop thread, anew for each request.
class CredentialsProvider {
public:
    virtual ~CredentialsProvider() = default;

    /// Returns false, and leaves `credentials` alone, when it has none for that URL and realm.
    virtual bool getCredentials(const std::string& url, const std::string& realm, Credentials& credentials) = 0;
};

/// Gives the same credentials to whoever asks, or none when the user name is empty.
class SingleUserCredentialsProvider final : public CredentialsProvider {
public:
    SingleUserCredentialsProvider(std::string userName, std::string password);

    bool getCredentials(const std::string& url, const std::string& realm, Credentials& credentials) override;

private:
    Credentials credentials_;
};

} // namespace tervane
