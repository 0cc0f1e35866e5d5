#pragma once

#include <cstdint>

namespace tervane {

/// A status code with its reason phrase. It compares with a bare code: `headers.status() == HttpStatus::Ok`.
struct HttpStatus {
    std::uint32_t code;
    const char* reason;

    constexpr bool operator==(std::uint32_t other) const { return code == other; }

    static const HttpStatus SwitchingProtocols;
    static const HttpStatus Ok;
    static const HttpStatus Created;
    static const HttpStatus Accepted;
    static const HttpStatus MovedPermanently;
    static const HttpStatus Found;
    static const HttpStatus BadRequest;
    static const HttpStatus Unauthorized;
    static const HttpStatus Forbidden;
    static const HttpStatus NotFound;
    static const HttpStatus MethodNotAllowed;
    static const HttpStatus Conflict;
    static const HttpStatus UpgradeRequired;
    static const HttpStatus InternalServerError;
    static const HttpStatus NotImplemented;
    static const HttpStatus BadGateway;
    static const HttpStatus ServiceUnavailable;
};

inline constexpr HttpStatus HttpStatus::SwitchingProtocols{101, "Switching Protocols"};
inline constexpr HttpStatus HttpStatus::Ok{200, "OK"};
inline constexpr HttpStatus HttpStatus::Created{201, "Created"};
inline constexpr HttpStatus HttpStatus::Accepted{202, "Accepted"};
inline constexpr HttpStatus HttpStatus::MovedPermanently{301, "Moved Permanently"};
inline constexpr HttpStatus HttpStatus::Found{302, "Found"};
inline constexpr HttpStatus HttpStatus::BadRequest{400, "Bad Request"};
inline constexpr HttpStatus HttpStatus::Unauthorized{401, "Unauthorized"};
inline constexpr HttpStatus HttpStatus::Forbidden{403, "Forbidden"};
inline constexpr HttpStatus HttpStatus::NotFound{404, "Not Found"};
inline constexpr HttpStatus HttpStatus::MethodNotAllowed{405, "Method Not Allowed"};
inline constexpr HttpStatus HttpStatus::Conflict{409, "Conflict"};
inline constexpr HttpStatus HttpStatus::UpgradeRequired{426, "Upgrade Required"};
inline constexpr HttpStatus HttpStatus::InternalServerError{500, "Internal Server Error"};
inline constexpr HttpStatus HttpStatus::NotImplemented{501, "Not Implemented"};
inline constexpr HttpStatus HttpStatus::BadGateway{502, "Bad Gateway"};
inline constexpr HttpStatus HttpStatus::ServiceUnavailable{503, "Service Unavailable"};

inline constexpr std::uint32_t kTemporaryRedirect = 307;
inline constexpr std::uint32_t kProxyAuthenticationRequired = 407;

constexpr bool isSuccessStatus(std::uint32_t code)
{
    return code >= 200 && code < 300;
}

} // namespace tervane
