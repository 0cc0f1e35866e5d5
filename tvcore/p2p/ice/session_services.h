#pragma once

#include <memory>
#include <string>

namespace tervane {

class AsyncSocketFactory;
class LocalNetworkInfo;
class NameResolver;
class RandomSource;
class Reactor;

namespace stun {
class StunAgent;
}

namespace ice {

/// What the sessions of one manager share.
struct SessionServices {
    std::shared_ptr<Reactor> reactor;
    std::shared_ptr<AsyncSocketFactory> socketFactory;
    std::shared_ptr<stun::StunAgent> stunAgent;
    std::shared_ptr<LocalNetworkInfo> localNetworkInfo;
    std::shared_ptr<NameResolver> nameResolver;
    std::shared_ptr<RandomSource> random;
    /// A name or an address, optionally with ":port".
    std::string stunServer;
};

} // namespace ice

} // namespace tervane
