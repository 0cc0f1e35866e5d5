#pragma once

#include "tvcore/net/socket_constants.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

struct sockaddr;

namespace tervane {

/// Starts the platform's socket library, once per process. Any thread.
void ensureSocketLibrary();

/// Base of the classes that need the socket library to be running.
struct SocketInit {
    SocketInit() { ensureSocketLibrary(); }
};

enum class SpecialAddress { Any = 0, Loopback = 1 };

/// A network endpoint: IPv4, IPv6 or a bare port. It is a plain value, kept in the socket library's own layout so that
/// it can be handed over unchanged. The constructors throw std::invalid_argument for input that makes no address.
class SocketAddress : private SocketInit {
public:
    static constexpr std::size_t kStorageSize = 128;

    /// The invalid address.
    SocketAddress() = default;
    /// From a numeric host text. A port or scope inside the text is not used; the port-only family ignores the text.
    SocketAddress(int family, const std::string& text, std::uint16_t port);
    SocketAddress(int family, SpecialAddress special, std::uint16_t port);
    /// From a record of the socket library.
    SocketAddress(const sockaddr* raw, std::size_t size);
    /// From the 4 or 16 address bytes in network order.
    SocketAddress(int family, const std::uint8_t* bytes, std::size_t count, std::uint16_t port);
    /// From the address bytes of an IP address, without its flow information and scope id.
    SocketAddress(const SocketAddress& host, std::uint16_t port);

    /// The same IP address with another port. Unlike the constructor above it keeps the scope id, without which a
    /// link-local address cannot be reached.
    SocketAddress withPort(std::uint16_t port) const;

    bool isValid() const { return family() != 0; }
    int family() const;
    bool isIpv4() const { return family() == kFamilyIpv4; }
    bool isIpv6() const { return family() == kFamilyIpv6; }
    /// In host order; 0 for a family without ports.
    std::uint16_t port() const;

    const sockaddr* storage() const { return reinterpret_cast<const sockaddr*>(storage_.data()); }
    sockaddr* storage() { return reinterpret_cast<sockaddr*>(storage_.data()); }
    int length() const { return length_; }
    /// For use after the storage was filled directly.
    void setLength(int length);

    /// The bytes of an IP address; null and empty for other families.
    const std::uint8_t* addressBytes() const;
    std::uint8_t* addressBytes();
    const std::uint8_t* addressBytesEnd() const { return addressBytes() + addressSize(); }
    std::size_t addressSize() const;

    /// The numeric host without port or brackets; empty unless this is an IP address.
    std::string hostText() const;
    /// "10.1.2.3:443", "[fe80::1]:3478" or "pp:8887"; port 0 is left out.
    std::string toString() const;

    bool isLoopback() const;
    /// Compares without ports. Addresses that are not IP addresses all count as one host.
    bool sameHost(const SocketAddress& other) const;

    bool operator==(const SocketAddress& other) const;
    /// Orders by family, then host, then port.
    std::weak_ordering operator<=>(const SocketAddress& other) const;

private:
    void assign(int family, const std::uint8_t* bytes, std::uint16_t port);
    void setPort(std::uint16_t port);

    alignas(8) std::array<std::uint8_t, kStorageSize> storage_{};
    int length_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SocketAddress& address);

/// Whether the text is a numeric address of that family.
bool isValidAddressString(int family, const std::string& text);

/// Parses a numeric address into its 4 or 16 bytes, ignoring brackets, a scope and a port. Gives 1, or 0 on failure.
int stringToAddress(int family, const char* text, void* bytes);

/// Writes the numeric text of 4 or 16 address bytes. Gives the buffer, or null on failure.
const char* addressToString(int family, const void* bytes, char* buffer, std::size_t bufferSize);

} // namespace tervane
