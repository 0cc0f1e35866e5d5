#pragma once

#include "tests/support/net/scripted_socket.h"
#include "tvcore/p2p/stun/message.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tervane::test {

inline SocketAddress ipv4(const std::string& host, std::uint16_t port)
{
    return {kFamilyIpv4, host, port};
}

inline constexpr Duration ms(std::int64_t count)
{
    return Duration::milliseconds(count);
}

inline std::string bytesOf(const stun::Message& message)
{
    return {message.bytes().begin(), message.bytes().end()};
}

inline stun::Message messageOf(const ScriptedSocket::Datagram& datagram)
{
    return stun::Message(datagram.bytes);
}

/// Signs with the key unless that is empty.
inline std::string seal(stun::Message message, std::string_view key)
{
    if (!key.empty())
        message.addMessageIntegrity(key);
    message.addFingerprint();
    return bytesOf(message);
}

inline std::string successTo(const stun::Message& request, const SocketAddress& mapped, std::string_view key)
{
    stun::Message response(stun::MessageClass::SuccessResponse, request.getMethod(), request.getTransactionId());
    response.addXorMappedAddress(mapped);
    return seal(response, key);
}

inline std::string errorTo(const stun::Message& request, std::string_view key)
{
    stun::Message response(stun::MessageClass::ErrorResponse, request.getMethod(), request.getTransactionId());
    response.setErrorCode(400, "Bad Request");
    return seal(response, key);
}

} // namespace tervane::test
