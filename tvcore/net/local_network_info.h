#pragma once

#include "tvcore/net/socket_address.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// One address of one network interface.
struct LocalInterfaceAddress {
    std::string name;
    /// With port 0.
    SocketAddress address;
    int prefixLength = 0;
    bool up = false;
    bool loopback = false;
};

/// Lists the machine's own addresses. One thread at a time.
class LocalNetworkInfo {
public:
    virtual ~LocalNetworkInfo() = default;

    /// Appends every IPv4 address and then every IPv6 address, also those of loopback interfaces and of interfaces
    /// that are down.
    virtual void listAddresses(std::vector<LocalInterfaceAddress>& out) = 0;

    /// The first address of that family that is not on a loopback interface; an empty entry if there is none.
    virtual LocalInterfaceAddress primaryAddress(int family);
};

std::shared_ptr<LocalNetworkInfo> createLocalNetworkInfo();

} // namespace tervane
