/*
 * Picks a family's first non-loopback address by listing all addresses afresh and moving the match
 * out of that temporary list.
 */
#include "tvcore/net/local_network_info.h"

#include <utility>

namespace tervane {

LocalInterfaceAddress LocalNetworkInfo::primaryAddress(int family)
{
    std::vector<LocalInterfaceAddress> entries;
    listAddresses(entries);
    for (LocalInterfaceAddress& entry : entries) {
        if (entry.address.family() == family && !entry.loopback)
            return std::move(entry);
    }
    return {};
}

} // namespace tervane
