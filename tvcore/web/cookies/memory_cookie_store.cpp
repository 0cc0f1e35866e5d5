#include "tvcore/web/cookies/memory_cookie_store.h"

#include "tvcore/core/http_time.h"
#include "tvcore/core/log.h"
#include "tvcore/net/socket_address.h"
#include "tvcore/web/message/web_text.h"

#include <algorithm>
#include <limits>

namespace tervane {

namespace {

const Logger logger = getLogger("cookiestore");

StringSection withoutPort(StringSection authority)
{
    const std::size_t colon = authority.rfind(':');
    const bool hasPort = colon != StringSection::npos && isAllDigits(authority.substr(colon + 1));
    return hasPort ? authority.substr(0, colon) : authority;
}

bool isNumericHost(StringSection host)
{
    if (host.starts_with('[') && host.ends_with(']'))
        return isValidAddressString(kFamilyIpv6, host.substr(1, host.size() - 2).toString());
    return isValidAddressString(kFamilyIpv4, host.toString());
}

bool isAcceptedHost(StringSection host)
{
    const auto isNameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    return std::ranges::all_of(host, isNameCharacter) || isNumericHost(host);
}

/// The last two labels of a name, or a whole address. Empty for a single label.
std::string groupKey(StringSection domain)
{
    if (isNumericHost(domain))
        return domain.toString();
    StringSection secondToLast;
    StringSection last;
    for (const StringSection label : StringTokenizer(domain, '.'))
        secondToLast = std::exchange(last, label);
    return secondToLast.empty() ? std::string() : std::string(secondToLast.data(), domain.data() + domain.size());
}

Duration parseMaxAge(StringSection text)
{
    if (!isAllDigits(text))
        throw BadFormatError("Badly formatted number field");
    std::int64_t seconds = 0;
    for (const char digit : text)
        seconds = std::min<std::int64_t>(seconds * 10 + (digit - '0'), std::numeric_limits<std::int32_t>::max());
    return Duration::seconds(static_cast<std::int32_t>(seconds));
}

} // namespace

MemoryCookieStore::MemoryCookieStore(std::shared_ptr<TimeProvider> timeProvider)
    : timeProvider_(std::move(timeProvider))
{}

void MemoryCookieStore::storeResponseCookies(const Uri& uri, const MessageHeaders& response)
{
    purge();
    if (!isAcceptedHost(withoutPort(uri.authority())))
        return;
    for (const auto& field : response.fields()) {
        if (field.name() == HttpHeader::SetCookie)
            parseAndStore(uri, field.value());
    }
}

void MemoryCookieStore::storeSessionCookie(StringSection domain, StringSection name, StringSection value)
{
    Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = withoutPort(domain);
    store(std::move(cookie));
}

void MemoryCookieStore::addRequestCookies(const Uri& uri, MessageHeaders& request, bool secure)
{
    purge();
    const StringSection host = withoutPort(uri.authority());
    std::string text;
    for (auto [entry, end] = cookies_.equal_range(groupKey(host)); entry != end; ++entry) {
        const Cookie& cookie = entry->second;
        if ((secure || !cookie.secure) && uri.path().hasTokenPrefix(cookie.path, '/') &&
            host.hasTokenSuffix(cookie.domain, '.'))
            text += (text.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
    }
    if (!text.empty())
        request.addField(HttpHeader::Cookie, text);
}

void MemoryCookieStore::purge()
{
    std::erase_if(cookies_, [now = timeProvider_->now()](const auto& entry) { return entry.second.hasExpired(now); });
}

void MemoryCookieStore::parseAndStore(const Uri& uri, StringSection descriptor)
{
    StringSection name;
    StringSection value;
    descriptor.splitOnce(value, ';', true);
    value.splitOnce(name, '=', true);
    if (name.empty() || value.empty())
        return;

    Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = withoutPort(uri.authority());
    cookie.path = uri.path();
    try {
        if (!readAttributes(uri, descriptor, cookie))
            return;
    } catch (const std::exception& error) {
        // Not the descriptor itself, which holds the cookie's value.
        CORVA_LOG(logger, Notice, "Failed to parse cookie descriptor: %s", error.what());
        return;
    }
    store(std::move(cookie));
}

bool MemoryCookieStore::readAttributes(const Uri& uri, StringSection attributes, Cookie& cookie) const
{
    for (StringSection value : StringTokenizer(attributes, ';')) {
        StringSection name;
        value.trim().splitOnce(name, '=', true);
        if (equalsIgnoreCase(name, "Domain")) {
            if (!withoutPort(uri.authority()).hasTokenSuffix(value, '.')) {
                CORVA_LOG(logger, Notice, "Attempt to set cookie on domain %s from URL %s", value,
                          withoutQuery(uri.text()));
                return false;
            }
            cookie.domain = value;
        } else if (equalsIgnoreCase(name, "Path")) {
            cookie.path = value;
        } else if (equalsIgnoreCase(name, "Expires")) {
            cookie.expires = parseHttpTime(value);
        } else if (equalsIgnoreCase(name, "Max-Age")) {
            cookie.expires = timeProvider_->now() + parseMaxAge(value);
        } else if (equalsIgnoreCase(name, "Secure")) {
            cookie.secure = true;
        }
    }
    return true;
}

// A cookie that has expired replaces its namesake like any other, and goes with the purge that precedes each use.
void MemoryCookieStore::store(Cookie cookie)
{
    const std::string key = groupKey(cookie.domain);
    if (key.empty()) {
        CORVA_LOG(logger, Notice, "Failed to parse domain %s", cookie.domain);
        return;
    }
    for (auto [entry, end] = cookies_.equal_range(key); entry != end; ++entry) {
        Cookie& known = entry->second;
        if (known.name == cookie.name && known.domain == cookie.domain && known.path == cookie.path) {
            known = std::move(cookie);
            return;
        }
    }
    cookies_.emplace(key, std::move(cookie));
}

} // namespace tervane
