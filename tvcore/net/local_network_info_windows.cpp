#include "tvcore/net/local_network_info.h"
#include "tvcore/net/socket_api.h"

#include <iphlpapi.h>

namespace tervane {

namespace {

class WindowsLocalNetworkInfo final : public LocalNetworkInfo {
public:
    void listAddresses(std::vector<LocalInterfaceAddress>& out) override
    {
        for (const ULONG family : {AF_INET, AF_INET6}) {
            for (const auto* adapter = queryAdapters(family); adapter; adapter = adapter->Next) {
                for (const auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
                    const SOCKET_ADDRESS& record = unicast->Address;
                    out.push_back({.name = adapter->AdapterName ? adapter->AdapterName : "",
                                   .address = SocketAddress(record.lpSockaddr, record.iSockaddrLength),
                                   .prefixLength = unicast->OnLinkPrefixLength,
                                   .up = adapter->OperStatus == IfOperStatusUp,
                                   .loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
                }
            }
        }
    }

private:
    /// Enough for most machines, so that the slow query seldom has to run twice.
    static constexpr std::size_t kInitialBufferSize = 15360;

    /// The list is valid until the next query; null if the query fails.
    const IP_ADAPTER_ADDRESSES* queryAdapters(ULONG family)
    {
        constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
        auto size = static_cast<ULONG>(buffer_.size());
        ULONG result = GetAdaptersAddresses(family, kFlags, nullptr, adapters(), &size);
        if (result == ERROR_BUFFER_OVERFLOW) {
            buffer_.resize(size);
            result = GetAdaptersAddresses(family, kFlags, nullptr, adapters(), &size);
        }
        return result == ERROR_SUCCESS ? adapters() : nullptr;
    }

    IP_ADAPTER_ADDRESSES* adapters() { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer_.data()); }

    std::vector<std::byte> buffer_ = std::vector<std::byte>(kInitialBufferSize);
};

} // namespace

std::shared_ptr<LocalNetworkInfo> createLocalNetworkInfo()
{
    return std::make_shared<WindowsLocalNetworkInfo>();
}

} // namespace tervane
