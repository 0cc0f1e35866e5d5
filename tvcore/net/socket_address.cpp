#include "tvcore/net/socket_address.h"

#include "tvcore/core/buffers/byte_order.h"
#include "tvcore/net/socket_api.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace tervane {

namespace {

constexpr std::size_t kIpv4Size = sizeof(in_addr);
constexpr std::size_t kIpv6Size = sizeof(in6_addr);
constexpr std::size_t kPortOffset = offsetof(sockaddr_in, sin_port);
constexpr int kPortOnlyLength = 4;

static_assert(offsetof(sockaddr, sa_family) == 0 && sizeof(sockaddr::sa_family) == sizeof(std::uint16_t));
static_assert(kPortOffset == 2 && offsetof(sockaddr_in6, sin6_port) == kPortOffset);

[[noreturn]] void throwInvalidFamily()
{
    throw std::invalid_argument("Invalid SocketAddress family");
}

bool isIpFamily(int family)
{
    return family == AF_INET || family == AF_INET6;
}

bool isPortSuffix(std::string_view text)
{
    if (!text.starts_with(':'))
        return false;
    std::uint16_t port = 0;
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data() + 1, end, port);
    return result.ec == std::errc() && result.ptr == end;
}

/// Cuts "1.2.3.4:80" or "[fe80::1%2]:80" down to the address; nothing if what stands around it is malformed.
std::optional<std::string_view> bareAddress(int family, std::string_view text)
{
    std::string_view suffix;
    if (family == AF_INET) {
        const std::size_t colon = std::min(text.find(':'), text.size());
        suffix = text.substr(colon);
        text = text.substr(0, colon);
    } else {
        if (text.starts_with('[')) {
            const std::size_t bracket = text.find(']');
            if (bracket == std::string_view::npos)
                return std::nullopt;
            suffix = text.substr(bracket + 1);
            text = text.substr(1, bracket - 1);
        }
        text = text.substr(0, text.find('%'));
    }
    if (!suffix.empty() && !isPortSuffix(suffix))
        return std::nullopt;
    return text;
}

} // namespace

SocketAddress::SocketAddress(int family, const std::string& text, std::uint16_t port)
{
    std::array<std::uint8_t, kIpv6Size> bytes{};
    if (family != kFamilyPortOnly) {
        if (!isIpFamily(family))
            throwInvalidFamily();
        if (!stringToAddress(family, text.c_str(), bytes.data()))
            throw std::invalid_argument("Invalid SocketAddress string");
    }
    assign(family, bytes.data(), port);
}

SocketAddress::SocketAddress(int family, SpecialAddress special, std::uint16_t port)
{
    if (special != SpecialAddress::Any && special != SpecialAddress::Loopback)
        throw std::invalid_argument("Invalid special address");
    if (!isIpFamily(family))
        throwInvalidFamily();

    std::array<std::uint8_t, kIpv6Size> bytes{};
    if (special == SpecialAddress::Loopback) {
        if (family == AF_INET)
            bytes = {127, 0, 0, 1};
        else
            bytes.back() = 1;
    }
    assign(family, bytes.data(), port);
}

SocketAddress::SocketAddress(const sockaddr* raw, std::size_t size)
{
    if (size > kStorageSize)
        throw std::invalid_argument("Address length too long");
    std::copy_n(reinterpret_cast<const std::uint8_t*>(raw), size, storage_.begin());
    length_ = static_cast<int>(size);
}

SocketAddress::SocketAddress(int family, const std::uint8_t* bytes, std::size_t count, std::uint16_t port)
{
    if (!isIpFamily(family))
        throwInvalidFamily();
    if (family == AF_INET && count != kIpv4Size)
        throw std::invalid_argument("IPv4 address is wrong size");
    if (family == AF_INET6 && count != kIpv6Size)
        throw std::invalid_argument("IPv6 address is wrong size");
    assign(family, bytes, port);
}

SocketAddress::SocketAddress(const SocketAddress& host, std::uint16_t port)
    : SocketAddress(host.family(), host.addressBytes(), host.addressSize(), port)
{}

void SocketAddress::assign(int family, const std::uint8_t* bytes, std::uint16_t port)
{
    const auto familyField = static_cast<std::uint16_t>(family);
    std::memcpy(storage_.data(), &familyField, sizeof familyField);
    setPort(port);
    if (family == kFamilyPortOnly) {
        length_ = kPortOnlyLength;
    } else {
        length_ = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::copy_n(bytes, addressSize(), addressBytes());
    }
}

void SocketAddress::setPort(std::uint16_t port)
{
    storeBigEndian(&storage_[kPortOffset], port);
}

SocketAddress SocketAddress::withPort(std::uint16_t port) const
{
    if (!isIpFamily(family()))
        throwInvalidFamily();
    SocketAddress result = *this;
    result.setPort(port);
    return result;
}

int SocketAddress::family() const
{
    std::uint16_t familyField = 0;
    std::memcpy(&familyField, storage_.data(), sizeof familyField);
    return familyField;
}

std::uint16_t SocketAddress::port() const
{
    if (!isIpFamily(family()) && family() != kFamilyPortOnly)
        return 0;
    return loadBigEndian<std::uint16_t>(&storage_[kPortOffset]);
}

void SocketAddress::setLength(int length)
{
    if (static_cast<std::size_t>(length) > kStorageSize)
        throw std::invalid_argument("Address length too long");
    length_ = length;
    std::fill(storage_.begin() + length, storage_.end(), 0);
}

const std::uint8_t* SocketAddress::addressBytes() const
{
    if (isIpv4())
        return storage_.data() + offsetof(sockaddr_in, sin_addr);
    if (isIpv6())
        return storage_.data() + offsetof(sockaddr_in6, sin6_addr);
    return nullptr;
}

std::uint8_t* SocketAddress::addressBytes()
{
    return const_cast<std::uint8_t*>(static_cast<const SocketAddress*>(this)->addressBytes());
}

std::size_t SocketAddress::addressSize() const
{
    return isIpv4() ? kIpv4Size : isIpv6() ? kIpv6Size : 0;
}

std::string SocketAddress::hostText() const
{
    char buffer[INET6_ADDRSTRLEN];
    const char* const text = addressToString(family(), addressBytes(), buffer, sizeof buffer);
    return text ? text : "";
}

std::string SocketAddress::toString() const
{
    if (!isValid())
        return "(invalid address)";

    std::string text;
    if (isIpv4())
        text = hostText();
    else if (isIpv6())
        text.append("[").append(hostText()).append("]");
    else
        text = family() == kFamilyPortOnly ? "pp" : "unknown";

    if (port() != 0)
        text.append(":").append(std::to_string(port()));
    return text;
}

bool SocketAddress::isLoopback() const
{
    if (isIpv4())
        return addressBytes()[0] == 127;
    return isIpv6() && sameHost(SocketAddress(AF_INET6, SpecialAddress::Loopback, 0));
}

bool SocketAddress::sameHost(const SocketAddress& other) const
{
    return std::equal(addressBytes(), addressBytesEnd(), other.addressBytes(), other.addressBytesEnd());
}

bool SocketAddress::operator==(const SocketAddress& other) const
{
    return length_ == other.length_ && std::equal(storage_.begin(), storage_.begin() + length_, other.storage_.begin());
}

std::weak_ordering SocketAddress::operator<=>(const SocketAddress& other) const
{
    const auto compareBytes = [&](std::size_t offset, std::size_t size) {
        return std::memcmp(storage_.data() + offset, other.storage_.data() + offset, size) <=> 0;
    };

    if (family() != other.family())
        return family() <=> other.family();
    if (family() == kFamilyPortOnly)
        return port() <=> other.port();
    if (!isIpFamily(family()))
        return compareBytes(kPortOffset, kStorageSize - kPortOffset);

    if (const auto hosts = compareBytes(addressBytes() - storage_.data(), addressSize()); hosts != 0)
        return hosts;
    if (isIpv4() || port() != other.port())
        return port() <=> other.port();
    if (const auto flows = compareBytes(offsetof(sockaddr_in6, sin6_flowinfo), sizeof(std::uint32_t)); flows != 0)
        return flows;
    return compareBytes(offsetof(sockaddr_in6, sin6_scope_id), sizeof(std::uint32_t));
}

std::ostream& operator<<(std::ostream& out, const SocketAddress& address)
{
    return out << address.toString();
}

bool isValidAddressString(int family, const std::string& text)
{
    std::array<std::uint8_t, kIpv6Size> bytes{};
    return stringToAddress(family, text.c_str(), bytes.data()) != 0;
}

int stringToAddress(int family, const char* text, void* bytes)
{
    if (!isIpFamily(family))
        return 0;
    const auto address = bareAddress(family, text);
    if (!address)
        return 0;

    ensureSocketLibrary();
    in6_addr parsed{};
    if (inet_pton(family, std::string(*address).c_str(), &parsed) != 1)
        return 0;
    std::memcpy(bytes, &parsed, family == AF_INET ? kIpv4Size : kIpv6Size);
    return 1;
}

const char* addressToString(int family, const void* bytes, char* buffer, std::size_t bufferSize)
{
    if (!isIpFamily(family))
        return nullptr;
    ensureSocketLibrary();
    return inet_ntop(family, bytes, buffer, static_cast<socklen_t>(bufferSize));
}

} // namespace tervane
