#pragma once

#include "tvcore/net/async_socket.h"

#include <memory>

namespace tervane {

class AsioReactor;

/// Makes the plain TCP and UDP sockets and TCP listeners of an event loop, open and unbound.
class AsioSocketFactory final : public AsyncSocketFactory {
public:
    explicit AsioSocketFactory(std::shared_ptr<AsioReactor> reactor);

    std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) override;
    std::shared_ptr<AsyncListener> createListener(int family, int type, int protocol) override;

private:
    std::shared_ptr<AsioReactor> reactor_;
};

} // namespace tervane
