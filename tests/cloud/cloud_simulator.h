#pragma once

#include "tests/support/simulator.h"

#include <string>
#include <vector>

namespace tervane::test {

/// The simulator with its cloud, whose account is the recorder's login.
class CloudSimulator : public Simulator {
public:
    static constexpr const char* kTenant = "T1";
    static constexpr const char* kDevice = "D1";
    /// Part of every password, token and cookie.
    static constexpr const char* kSecretMark = "-secret";

    explicit CloudSimulator(std::vector<std::string> options = {}, std::uint16_t port = freePort())
        : Simulator(withCloud(std::move(options), port)), port_(port)
    {}

    std::string serviceUrl(const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    std::size_t count(const std::string& part) { return journal(part).size(); }
    std::size_t deviceLogins() { return count("service GET /api/device/login/"); }

private:
    static std::vector<std::string> withCloud(std::vector<std::string> options, std::uint16_t port)
    {
        options.insert(options.end(), {"--cloud-port", std::to_string(port)});
        return options;
    }

    const std::uint16_t port_;
};

} // namespace tervane::test
