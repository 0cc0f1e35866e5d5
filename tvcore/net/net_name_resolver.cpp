#include "tvcore/net/net_name_resolver.h"

#include "tvcore/core/log.h"
#include "tvcore/net/socket_api.h"
#include "tvcore/net/work_runner.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace tervane {

namespace {

const Logger logger = getLogger("resolver");

struct KnownService {
    std::string_view name;
    std::uint16_t port;
};

constexpr KnownService kKnownServices[] = {{"http", 80}, {"https", 443}, {"rtsp", 554}, {"stun", 3478}};

struct FreeAddressList {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::optional<std::uint16_t> knownPort(std::string_view service)
{
    for (const KnownService& known : kKnownServices) {
        if (equalsIgnoreCase(known.name, service))
            return known.port;
    }
    return std::nullopt;
}

/// The system would wrap such a number around to some other port.
bool isPortOutOfRange(const std::string& service)
{
    char* end = nullptr;
    const unsigned long long number = std::strtoull(service.c_str(), &end, 10);
    return *end == '\0' && number > std::numeric_limits<std::uint16_t>::max();
}

} // namespace

struct NetNameResolver::WorkItem {
    LivenessGuard guard;
    std::string host;
    std::string service;
    std::vector<SocketAddress> results;
    Callback callback;
};

NetNameResolver::NetNameResolver(const std::shared_ptr<Reactor>& reactor, Lookup lookup)
{
    const auto work = [lookup = std::move(lookup)](WorkItem& item) { lookup(item.host, item.service, item.results); };
    general_ = std::make_unique<WorkRunner<WorkItem>>(reactor, work);
    sprinter_ = std::make_unique<WorkRunner<WorkItem>>(reactor, work);
    general_->start();
    sprinter_->start();
}

NetNameResolver::~NetNameResolver() = default;

void NetNameResolver::resolve(LivenessGuard guard, StringSection host, StringSection service, Callback callback)
{
    CORVA_LOG(logger, Debug, "Resolving host %s, service %s", host, service);

    StringSection beforeColon;
    StringSection afterColon = host;
    if (afterColon.splitOnce(beforeColon, ':') && !afterColon.empty()) {
        host = beforeColon;
        service = afterColon;
    }

    WorkItem item{std::move(guard), host.toString(), service.toString(), {}, std::move(callback)};
    const bool needsNoNetwork = isLiteralOrLocalHost(item.host);
    if (needsNoNetwork)
        CORVA_LOG(logger, Debug, "Host %s is IPV4, IPV6 or 'localhost', using sprinter", host);
    (needsNoNetwork ? sprinter_ : general_)->post(token_, std::move(item), &deliver);
}

void NetNameResolver::deliver(const WorkItem& item, bool ok)
{
    if (item.guard.expired())
        return;
    if (ok)
        item.callback(item.results);
    else
        item.callback({});
}

void NetNameResolver::resolveNow(const std::string& host, const std::string& service,
                                 std::vector<SocketAddress>& results)
{
    ensureSocketLibrary();
    const std::optional<std::uint16_t> port = knownPort(service);
    const char* const systemService = port || service.empty() ? nullptr : service.c_str();

    addrinfo* first = nullptr;
    int error = 0;
    if (host.empty())
        error = EAI_NONAME; // Windows would answer with this machine's own addresses.
    else if (isPortOutOfRange(service))
        error = EAI_SERVICE;
    else
        error = getaddrinfo(host.c_str(), systemService, nullptr, &first);
    if (error != 0) {
        CORVA_LOG(logger, Notice, "Failed to resolve host %s, service %s: error code %d", host, service, error);
        return;
    }

    const std::unique_ptr<addrinfo, FreeAddressList> list(first);
    for (const addrinfo* entry = first; entry; entry = entry->ai_next) {
        const SocketAddress address(entry->ai_addr, entry->ai_addrlen);
        results.push_back(port ? address.withPort(*port) : address);
        CORVA_LOG(logger, Debug, "%s -> %s", host, results.back());
    }
}

bool isLiteralOrLocalHost(const std::string& host)
{
    return isValidAddressString(kFamilyIpv4, host) || isValidAddressString(kFamilyIpv6, host) ||
           equalsIgnoreCase(host, "localhost");
}

} // namespace tervane
