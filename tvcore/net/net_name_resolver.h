#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/net/name_resolver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

class Reactor;
template <class Item>
class WorkRunner;

/// Runs the system's blocking look-up on two threads of its own: one for host names, and the "sprinter" for hosts that
/// need no network, so that these never wait behind a slow DNS query.
class NetNameResolver final : public NameResolver, private SocketInit {
public:
    /// A blocking look-up, called on the worker threads.
    using Lookup =
        std::function<void(const std::string& host, const std::string& service, std::vector<SocketAddress>& results)>;

    explicit NetNameResolver(const std::shared_ptr<Reactor>& reactor, Lookup lookup = resolveNow);
    /// Waits for a look-up in progress: it cannot be interrupted, and a detached thread would outlive the library.
    ~NetNameResolver() override;

    void resolve(LivenessGuard guard, StringSection host, StringSection service, Callback callback) override;

    /// Asks the system and appends its answers in order, duplicates included; nothing if the look-up fails.
    static void resolveNow(const std::string& host, const std::string& service, std::vector<SocketAddress>& results);

private:
    struct WorkItem;

    static void deliver(const WorkItem& item, bool ok);

    LivenessToken token_;
    std::unique_ptr<WorkRunner<WorkItem>> general_;
    std::unique_ptr<WorkRunner<WorkItem>> sprinter_;
};

/// Whether the host is a numeric address or "localhost".
bool isLiteralOrLocalHost(const std::string& host);

} // namespace tervane
