/*
 * Pins down SocketAddress as a value: which inputs it takes or refuses, its text and length, its
 * order, and when two addresses share a host. Small helpers build addresses of each form, among
 * them IPv6 with a scope and a family that the library does not know, and most tests run over
 * tables of them. Nothing here opens a socket.
 */
#include "tvcore/net/socket_address.h"

#include "tests/net/net_fixture.h"
#include "tvcore/net/socket_api.h"

namespace tervane::test {
namespace {

SocketAddress ipv4(const char* text, std::uint16_t port)
{
    return SocketAddress(kFamilyIpv4, text, port);
}

SocketAddress ipv6(const char* text, std::uint16_t port, std::uint32_t scope = 0)
{
    SocketAddress address(kFamilyIpv6, text, port);
    // The scope is written straight into the stored record, since this constructor takes only a
    // text and a port.
    reinterpret_cast<sockaddr_in6*>(address.storage())->sin6_scope_id = scope;
    return address;
}

SocketAddress portOnly(std::uint16_t port)
{
    // The text is no address, and its acceptance shows that this family does not parse it.
    return SocketAddress(kFamilyPortOnly, "ignored", port);
}

/// An address of a family that the library does not know.
SocketAddress foreign(std::size_t size, std::uint8_t fill)
{
    sockaddr_storage record;
    // Filled before the family is set, so the bytes behind the family are known and two such
    // addresses can be compared by content.
    std::fill_n(reinterpret_cast<std::uint8_t*>(&record), sizeof record, fill);
    record.ss_family = 300;
    return SocketAddress(reinterpret_cast<const sockaddr*>(&record), size);
}

TEST(SocketAddress, EachFormHasItsTextLengthAndLoopbackFlag)
{
    const std::uint8_t bytes[] = {192, 168, 1, 20};
    const struct {
        SocketAddress address;
        const char* text;
        int length;
        bool isLoopback;
    } cases[] = {
        {{}, "(invalid address)", 0, false},
        {ipv4("10.1.2.3", 443), "10.1.2.3:443", 16, false},
        {ipv4("127.200.1.1:99", 0), "127.200.1.1", 16, true},
        {ipv4("128.0.0.1", 65535), "128.0.0.1:65535", 16, false},
        {{kFamilyIpv4, bytes, sizeof bytes, 80}, "192.168.1.20:80", 16, false},
        {{kFamilyIpv4, SpecialAddress::Any, 1}, "0.0.0.0:1", 16, false},
        {loopback(2), "127.0.0.1:2", 16, true},
        {loopback(0, kFamilyIpv6), "[::1]", 28, true},
        {ipv6("::2", 0), "[::2]", 28, false},
        {ipv6("[fe80::1%3]:99", 3478), "[fe80::1]:3478", 28, false},
        {portOnly(8887), "pp:8887", 4, false},
        {foreign(128, 7), "unknown", 128, false},
    };
    for (const auto& c : cases) {
        // Goes through GoogleTest's own printing, so the text is also the one that failure
        // messages show.
        EXPECT_EQ(testing::PrintToString(c.address), c.text);
        EXPECT_EQ(c.address.length(), c.length) << c.text;
        EXPECT_EQ(c.address.isLoopback(), c.isLoopback) << c.text;
    }
}

TEST(SocketAddress, BadInputIsRefused)
{
    // Passes any list of arguments on to the constructor that fits and returns the text of its
    // exception.
    const auto failure = [](auto... arguments) {
        return thrownText<std::invalid_argument>([&] { SocketAddress address(arguments...); });
    };
    const std::uint8_t bytes[16] = {};
    const std::uint16_t port = 1;

    // "::1" is well formed but of the wrong family, and a colon with no port after it is refused
    // as well.
    for (const char* text : {"myhost", "", "1.2.3.256", "1.2.3.4:x", "1.2.3.4:", "::1"})
        EXPECT_EQ(failure(kFamilyIpv4, text, port), "Invalid SocketAddress string") << text;
    for (const char* text : {"1.2.3.4", "[::1", "[::1]x", "[]"})
        EXPECT_EQ(failure(kFamilyIpv6, text, port), "Invalid SocketAddress string") << text;
    EXPECT_EQ(failure(7, "1.2.3.4", port), "Invalid SocketAddress family");
    // Changing the port through this constructor is refused for an address that has only a port.
    EXPECT_EQ(failure(portOnly(1), port), "Invalid SocketAddress family");
    EXPECT_EQ(failure(kFamilyIpv4, SpecialAddress(3), port), "Invalid special address");
    // The byte count must match the family, 4 for IPv4 and 16 for IPv6.
    EXPECT_EQ(failure(kFamilyIpv4, bytes, 16u, port), "IPv4 address is wrong size");
    EXPECT_EQ(failure(kFamilyIpv6, bytes, 4u, port), "IPv6 address is wrong size");
    // One byte beyond the largest size; 128 is accepted in the table above.
    EXPECT_EQ(thrownText<std::invalid_argument>([] { foreign(129, 0); }), "Address length too long");
}

TEST(SocketAddress, OrderIsByFamilyThenHostThenPort)
{
    // Neighbours differ in one deciding respect. Ports 255 and 256 are stored as bytes 00 FF and
    // 01 00, which a little-endian machine would read as 65280 and 1, so comparing them
    // unconverted would reverse the order. The port outranks the scope: "::2" with port 1 and
    // scope 5 comes before port 2 with scope 0.
    const std::vector<SocketAddress> ascending = {
        {},
        ipv4("10.0.0.1", 255),
        ipv4("10.0.0.1", 256),
        ipv4("10.0.0.2", 80),
        ipv4("200.0.0.1", 1),
        ipv6("::1", 9),
        ipv6("::2", 1, 5),
        ipv6("::2", 2),
        ipv6("::2", 2, 1),
        portOnly(255),
        portOnly(256),
        foreign(4, 1),
        foreign(128, 1),
    };
    // Takes each pair in both directions, and each address with itself, so exactly one of less,
    // equal and greater must hold.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << ' ' << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << ' ' << j;
        }
    }
}

TEST(SocketAddress, SameHostIgnoresPortsButNotFamilies)
{
    EXPECT_TRUE(ipv4("10.0.0.1", 80).sameHost(ipv4("10.0.0.1", 9)));
    EXPECT_FALSE(ipv4("10.0.0.1", 80).sameHost(ipv4("10.0.0.2", 80)));
    // Both hosts are all zeros, so only the family tells them apart.
    EXPECT_FALSE(ipv4("0.0.0.0", 1).sameHost(ipv6("::", 1)));
    EXPECT_FALSE(ipv4("0.0.0.0", 1).sameHost(portOnly(1)));
    // These have no host part that could differ.
    EXPECT_TRUE(portOnly(1).sameHost(portOnly(2)));
}

TEST(SocketAddress, OnlyWithPortKeepsTheScope)
{
    EXPECT_EQ(ipv6("fe80::1", 1, 7).withPort(443), ipv6("fe80::1", 443, 7));
    // The constructor, unlike withPort, drops the scope: the result equals an address with scope
    // 0.
    EXPECT_EQ(SocketAddress(ipv6("fe80::1", 1, 7), 443), ipv6("fe80::1", 443));
}

} // namespace
} // namespace tervane::test
