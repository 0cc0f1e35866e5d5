/*
 * Lists interface addresses through getifaddrs, walking the system's linked list once per family
 * and copying each match into the caller's vector.
 */
#include "tvcore/net/local_network_info.h"
#include "tvcore/net/socket_api.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <bit>

namespace tervane {

namespace {

struct FreeInterfaceList {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

SocketAddress toAddress(const sockaddr* record)
{
    // Any family but AF_INET gets the IPv6 size, so callers must pass only these two.
    return SocketAddress(record, record->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
}

int prefixLength(const sockaddr* netmask)
{
    if (!netmask)
        return 0;
    const SocketAddress mask = toAddress(netmask);
    int bits = 0;
    for (const std::uint8_t* byte = mask.addressBytes(); byte != mask.addressBytesEnd(); ++byte)
        bits += std::popcount(*byte);
    return bits;
}

class PosixLocalNetworkInfo final : public LocalNetworkInfo {
public:
    void listAddresses(std::vector<LocalInterfaceAddress>& out) override
    {
        ifaddrs* first = nullptr;
        // On failure the caller's vector stays as it was, and nothing is reported.
        if (getifaddrs(&first) != 0)
            return;
        const std::unique_ptr<ifaddrs, FreeInterfaceList> list(first);

        constexpr unsigned kUpFlags = IFF_UP | IFF_RUNNING;
        // Two passes put IPv4 first, whatever order the system's list has.
        for (const int family : {AF_INET, AF_INET6}) {
            for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
                // An entry may have no address, or one of another family such as a link-layer
                // address.
                if (!entry->ifa_addr || entry->ifa_addr->sa_family != family)
                    continue;
                // Up needs both flags: an interface that is enabled but not running counts as
                // down.
                out.push_back({.name = entry->ifa_name,
                               .address = toAddress(entry->ifa_addr),
                               .prefixLength = prefixLength(entry->ifa_netmask),
                               .up = (entry->ifa_flags & kUpFlags) == kUpFlags,
                               .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
            }
        }
    }
};

} // namespace

std::shared_ptr<LocalNetworkInfo> createLocalNetworkInfo()
{
    return std::make_shared<PosixLocalNetworkInfo>();
}

} // namespace tervane
