#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/core/uri.h"
#include "tvcore/web/message/message_headers.h"

namespace tervane {

/// Keeps the cookies of an HTTP client. Event-loop thread only.
class CookieStore {
public:
    virtual ~CookieStore() = default;

    virtual void storeResponseCookies(const Uri& uri, const MessageHeaders& response) = 0;
    /// Stores a cookie for every path and scheme of the domain, without expiry. A port in the domain is ignored.
    virtual void storeSessionCookie(StringSection domain, StringSection name, StringSection value) = 0;
    /// Adds one Cookie field, if any cookie applies. `secure` says whether the request goes over TLS.
    virtual void addRequestCookies(const Uri& uri, MessageHeaders& request, bool secure) = 0;
};

} // namespace tervane
