#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/net/name_resolver.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tervane::test {

/// Resolves from a table and never asks the network. Numeric IPv4 addresses and "localhost" need no entry; any other
/// host without one fails. Ports come from the service as with the real resolver, and answers are posted to the loop.
class FakeResolver : public NameResolver {
public:
    /// The arguments of a call, as given.
    struct Request {
        std::string host;
        std::string service;
    };

    explicit FakeResolver(std::shared_ptr<Reactor> reactor);

    /// Adds an answer for the host. An address with a port keeps it, whatever the service.
    void add(const std::string& host, const SocketAddress& address);
    /// Adds a numeric IPv4 address as an answer for the host.
    void add(const std::string& host, const std::string& ipv4);

    /// While set, answers are kept back.
    void hold(bool hold);

    void resolve(LivenessGuard guard, StringSection host, StringSection service, Callback callback) override;

    std::vector<Request> requests;

private:
    struct Waiting {
        LivenessGuard guard;
        Request request;
        Callback callback;
    };

    std::vector<SocketAddress> lookUp(Request request) const;

    std::shared_ptr<Reactor> reactor_;
    std::multimap<std::string, SocketAddress> hosts_;
    bool held_ = false;
    std::vector<Waiting> waiting_;
};

} // namespace tervane::test
