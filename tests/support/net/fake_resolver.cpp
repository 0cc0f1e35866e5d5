/*
 * Answers name lookups from a table that the test fills, by way of the event loop and not inside
 * the call. Each request is recorded and put on a waiting list, which is either left alone or
 * emptied at once, so held and immediate answers take the same path. The table is read when a
 * request is released, so entries added while it was held still count.
 */
#include "tests/support/net/fake_resolver.h"

#include <charconv>
#include <optional>
#include <utility>

namespace tervane::test {

namespace {

std::optional<std::uint16_t> portOf(const std::string& service)
{
    static const std::map<std::string, std::uint16_t> kNamed = {
        {"", 0}, {"http", 80}, {"https", 443}, {"rtsp", 554}, {"stun", 3478}};
    for (const auto& [name, port] : kNamed) {
        if (equalsIgnoreCase(name, service))
            return port;
    }
    std::uint16_t port = 0;
    const char* const end = service.data() + service.size();
    // The whole text must be a number that fits a port: "80x" and "70000" both fail.
    const auto result = std::from_chars(service.data(), end, port);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return port;
}

} // namespace

FakeResolver::FakeResolver(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

void FakeResolver::add(const std::string& host, const SocketAddress& address)
{
    hosts_.emplace(host, address);
}

void FakeResolver::add(const std::string& host, const std::string& ipv4)
{
    add(host, SocketAddress(kFamilyIpv4, ipv4, 0));
}

void FakeResolver::hold(bool hold)
{
    held_ = hold;
    if (held_)
        return;
    // The list is emptied before the answers are posted, so each request is answered once.
    for (Waiting& waiting : std::exchange(waiting_, {})) {
        reactor_->post(waiting.guard, [callback = std::move(waiting.callback), addresses = lookUp(waiting.request)] {
            callback(addresses);
        });
    }
}

void FakeResolver::resolve(LivenessGuard guard, StringSection host, StringSection service, Callback callback)
{
    requests.push_back({host.toString(), service.toString()});
    waiting_.push_back({std::move(guard), requests.back(), std::move(callback)});
    // Applies the current state again: nothing happens while answers are held, otherwise the new
    // request is posted.
    hold(held_);
}

std::vector<SocketAddress> FakeResolver::lookUp(Request request) const
{
    // A port in the host replaces the service: "camera:8554" with "rtsp" looks up "camera" with
    // port 8554. `request` is a copy, so the recorded call keeps its text.
    const std::size_t colon = request.host.find(':');
    if (colon != std::string::npos && colon + 1 < request.host.size()) {
        request.service = request.host.substr(colon + 1);
        request.host.resize(colon);
    }
    const std::optional<std::uint16_t> port = portOf(request.service);
    if (!port)
        return {};

    std::vector<SocketAddress> addresses;
    for (auto [entry, end] = hosts_.equal_range(request.host); entry != end; ++entry)
        addresses.push_back(entry->second.port() != 0 ? entry->second : entry->second.withPort(*port));
    // The built-in answers apply only without an entry, so a test can give "localhost" another
    // address.
    if (addresses.empty() && equalsIgnoreCase(request.host, "localhost"))
        addresses.emplace_back(kFamilyIpv4, SpecialAddress::Loopback, *port);
    if (addresses.empty() && isValidAddressString(kFamilyIpv4, request.host))
        addresses.emplace_back(kFamilyIpv4, request.host, *port);
    return addresses;
}

} // namespace tervane::test
