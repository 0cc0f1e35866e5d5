#pragma once

#include <cstddef>

/// The field names and other fixed texts of HTTP heads.
namespace tervane::HttpHeader {

inline constexpr const char* Crlf = "\r\n";
inline constexpr std::size_t CrlfLength = 2;

inline constexpr const char* ClientProto = "X-TV-Client-Proto";
inline constexpr const char* ForwardedHost = "X-Forwarded-Host";
inline constexpr const char* ForwardedProto = "X-Forwarded-Proto";
inline constexpr const char* ForwardedFor = "X-Forwarded-For";
inline constexpr const char* SecWebSocketAccept = "Sec-WebSocket-Accept";
inline constexpr const char* SecWebSocketVersion = "Sec-WebSocket-Version";
inline constexpr const char* SecWebSocketProtocol = "Sec-WebSocket-Protocol";
inline constexpr const char* SecWebSocketKey = "Sec-WebSocket-Key";
inline constexpr const char* ProxyAuthorization = "Proxy-Authorization";
inline constexpr const char* ProxyAuthenticate = "Proxy-Authenticate";
inline constexpr const char* ProxyConnection = "Proxy-Connection";
inline constexpr const char* Referer = "Referer";
inline constexpr const char* Upgrade = "Upgrade";
inline constexpr const char* Cookie = "Cookie";
inline constexpr const char* SetCookie = "Set-Cookie";
inline constexpr const char* Pragma = "Pragma";
inline constexpr const char* CacheControl = "Cache-Control";
inline constexpr const char* Location = "Location";
inline constexpr const char* WwwAuthenticate = "WWW-Authenticate";
inline constexpr const char* Authorization = "Authorization";
inline constexpr const char* ContentSize = "Content-Size";
inline constexpr const char* ContentType = "Content-Type";
inline constexpr const char* Accept = "Accept";
inline constexpr const char* Connection = "Connection";
inline constexpr const char* TransferEncoding = "Transfer-Encoding";
inline constexpr const char* ContentLength = "Content-Length";
inline constexpr const char* Host = "Host";
inline constexpr const char* Http11 = "HTTP/1.1";
inline constexpr const char* Http10 = "HTTP/1.0";
inline constexpr const char* SessionId = "X-Session-ID";

} // namespace tervane::HttpHeader
