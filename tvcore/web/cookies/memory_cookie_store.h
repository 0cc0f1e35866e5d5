#pragma once

#include "tvcore/core/time.h"
#include "tvcore/web/cookies/cookie_store.h"

#include <map>
#include <memory>
#include <string>

namespace tervane {

/// Keeps cookies until they expire or the store goes.
///
/// Ports play no part, a cookie also goes to the subdomains of its domain, and one without a Path attribute is limited
/// to the whole path that set it. Hosts of a single label, such as "localhost", get no cookies.
class MemoryCookieStore final : public CookieStore {
public:
    explicit MemoryCookieStore(std::shared_ptr<TimeProvider> timeProvider);

    void storeResponseCookies(const Uri& uri, const MessageHeaders& response) override;
    void storeSessionCookie(StringSection domain, StringSection name, StringSection value) override;
    void addRequestCookies(const Uri& uri, MessageHeaders& request, bool secure) override;

private:
    struct Cookie {
        bool hasExpired(Time now) const { return expires != Time() && expires <= now; }

        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        /// 0 for never.
        Time expires;
        bool secure = false;
    };

    void purge();
    void parseAndStore(const Uri& uri, StringSection descriptor);
    bool readAttributes(const Uri& uri, StringSection attributes, Cookie& cookie) const;
    void store(Cookie cookie);

    std::shared_ptr<TimeProvider> timeProvider_;
    /// By the last two labels of the domain, and within those in the order first stored.
    std::multimap<std::string, Cookie> cookies_;
};

} // namespace tervane
