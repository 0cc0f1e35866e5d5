#pragma once

#include "tvcore/core/string_section.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane {

class MessageHeaders;

/// Learns from the challenges of servers or proxies how to authorise later requests. Event-loop thread only.
class WebClientAuthenticator {
public:
    virtual ~WebClientAuthenticator() = default;

    /// Takes the value of one challenge field. Returns whether it was understood.
    virtual bool challenge(const std::string& url, StringSection challenge) = 0;
    /// Gives the value of the Authorization or Proxy-Authorization field, if an earlier challenge covers the URL.
    virtual bool getAuthorization(const std::string& method, const std::string& url, std::string& authorization) = 0;

    /// Offers the fields of exactly that name in turn, until one is understood.
    bool challengeFrom(const MessageHeaders& response, StringSection fieldName, const std::string& url);
};

/// Understands the challenges of one authentication scheme.
class WebClientAuthScheme {
public:
    /// What one accepted challenge has established.
    class AuthSession {
    public:
        virtual ~AuthSession() = default;

        virtual bool getAuthorization(const std::string& method, const std::string& url,
                                      std::string& authorization) = 0;
        /// Replaces the list's contents with the URL prefixes that the session covers.
        virtual void getProtectionSpaces(std::vector<std::string>& prefixes) const = 0;
    };

    virtual ~WebClientAuthScheme() = default;

    /// Empty when the challenge is of another scheme or incomplete.
    virtual std::shared_ptr<AuthSession> createSession(const std::string& url, StringSection challenge) = 0;
};

} // namespace tervane
